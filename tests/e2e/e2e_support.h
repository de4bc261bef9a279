// What the end-to-end scenarios drive: the stand-in service as a child process (steered through
// its control port), the client in a private tmux server (keys in, screen text out, exit status
// recorded by the pane's shell), and the two things the client leaves behind, read with the
// standard tools: the keyring items (secret-tool) and the encrypted history (the sqlcipher shell
// with the key from the keyring).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/capture_output.h"

namespace zelk::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Generous: sanitizer builds on a loaded machine. The conditions end the waits.
inline constexpr auto kPatience = std::chrono::seconds(60);

// Polls the condition every few milliseconds until it holds or the patience runs out.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience);

// A new folder below the temporary directory for one scenario's files, made once the keyring the
// client needs is known to be there (the scenarios run through testing/with-keyring.sh). Empty,
// with the reason in |error|, when the scenario cannot start.
fs::path NewScenarioFolder(std::string& error);

// The text as one single-quoted shell word.
std::string ShellQuote(std::string_view text);
using testing::CaptureOutput;
std::string ReadFile(const fs::path& path);

// The stand-in service on the fixed loopback port the client under test was built for.
class StandIn {
 public:
  StandIn() = default;
  ~StandIn();  // SIGTERM, then waits for it
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Writes the world into dir and starts the service; false with a sentence when it did not
  // come up (a taken port is named). With a TLS authority file the service speaks TLS, with a
  // certificate issued by an authority made up for the run, whose certificate (PEM) it leaves in
  // that file.
  bool Start(const fs::path& dir, const Json& world, std::uint16_t port, std::string& error,
             const fs::path& tls_authority = {});
  // A control request (see testing/stand_in/stand_in_control.h); null when it failed.
  Json Post(std::string_view path, const Json& body = Json::object()) const;
  Json State() const { return Post("/control/state"); }
  // Waits until the condition holds over the service's report.
  bool WaitUntil(const std::function<bool(const Json& state)>& condition) const;

 private:
  pid_t pid_ = -1;
  std::uint16_t control_port_ = 0;
};

// The client frames of one payload in a report.
std::vector<Json> FramesOf(const Json& state, std::string_view payload);
// The stored messages with this text.
std::vector<Json> MessagesWithText(const Json& state, std::string_view text);

// One run of zelk-tui (`--live` unless told otherwise) in a window of a private tmux server.
class Terminal {
 public:
  static constexpr int kWidth = 100;
  static constexpr int kHeight = 32;

  // Runs the program from this build with the environment of the test (its keyring and data
  // folder) in a terminal of width x height cells; the run's files (exit status, terminal modes,
  // sanitizer logs) go into dir.
  Terminal(fs::path program, fs::path dir, std::string mode = "--live", int width = kWidth, int height = kHeight);
  ~Terminal();  // ends the tmux server
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // An option for the program's AddressSanitizer runtime (before Launch), e.g. "detect_leaks=0".
  void AddAddressSanitizerOption(const std::string& option);
  // A variable of the program's environment (before Launch).
  void AddEnvironment(const std::string& name, const std::string& value);
  bool Launch(std::string& error);
  std::string Screen() const;
  // Waits until the screen shows the text; false on time-out.
  bool Shows(std::string_view text) const;
  // Waits until one screen line holds every one of the texts.
  bool ShowsLineWith(const std::vector<std::string>& texts) const;
  // Keys by tmux name ("Enter", "Down", "C-s", "F5"), each one a separate argument.
  void Keys(const std::vector<std::string>& keys) const;
  void Type(std::string_view text) const;  // literal text
  // Pastes the text as tmux pastes a buffer: line feeds become CRs, and the text is bracketed
  // by the paste markers when the program has turned bracketed paste on.
  void Paste(std::string_view text) const;
  // Moves the cursor of the focused input to the end of its line: tmux's own End key.
  void End() const;
  // The same for Home (to the start of the line, or the top of a scrolling pane).
  void Home() const;
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Whether the program still shows its full screen (the terminal's alternate screen).
  bool FullScreen() const;
  // Resizes the window; the program then draws its whole screen anew.
  void Resize(int width, int height) const;
  // Waits until the program has read every key sent so far from its terminal, then a moment more
  // for it to handle them: for keys that change nothing on the screen. False on time-out.
  bool KeysTaken() const;
  // The screen with the style of every cell (capture-pane -e).
  std::string StyledScreen() const;
  bool ProgramAlive() const;
  pid_t ProgramPid() const;
  // Waits for the program to end; its exit status (-1 when it did not end in time).
  int WaitForExit() const;
  std::optional<int> ExitStatus() const;
  // The sanitizer reports the run left; empty when there are none.
  std::string SanitizerReports() const;
  // The tmux command of the terminal's private server (its session is "run"), for what the
  // methods above do not do.
  std::string Tmux() const;
  // The terminal modes before and after the program (as stty -g prints them).
  std::string ModesBefore() const { return ReadFile(dir_ / "modes-before"); }
  std::string ModesAfter() const { return ReadFile(dir_ / "modes-after"); }

 private:
  fs::path program_;
  fs::path dir_;
  std::string mode_;
  int width_;
  int height_;
  std::string asan_options_;  // ":option" each
  std::vector<std::pair<std::string, std::string>> environment_;
  bool started_ = false;
};

// Ends a scenario: its terminals end, then its folder is removed. Gives what the sanitizers
// reported in the clients, empty when they reported nothing.
std::string EndScenario(std::vector<std::unique_ptr<Terminal>>& terminals, const fs::path& dir);
std::string EndScenario(std::unique_ptr<Terminal>& terminal, const fs::path& dir);

// A keyring item of the client, as secret-tool lists it (its label names the UIN).
struct KeyringItem {
  std::string schema;
  std::string label;
  bool operator==(const KeyringItem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const KeyringItem& item);
inline constexpr std::string_view kSessionSchema = "net.zelk2.unix-tui.session";
inline constexpr std::string_view kHistoryKeySchema = "net.zelk2.unix-tui.history-key";
// Every item of the client's two schemas in the test's keyring, sorted.
std::vector<KeyringItem> ClientKeyringItems();
// The secret stored under the schema for the UIN attribute, or empty.
std::string KeyringSecret(std::string_view schema, std::uint64_t uin);

// The history of an account, read with the sqlcipher shell and the key from the keyring.
struct HistoryRow {
  std::string client_message_id;
  std::string server_message_id;
  std::uint64_t sender = 0;
  std::uint64_t recipient = 0;
  std::string body;
  int delivery_state = -1;
};
fs::path HistoryFile(std::uint64_t uin);
// False with the shell's output when the file did not open with the key.
bool ReadHistory(std::uint64_t uin, std::vector<HistoryRow>& rows, std::string& error);
// The files below the client's data folder that contain the text as plain bytes.
std::vector<fs::path> FilesContaining(std::string_view text);

}  // namespace zelk::e2e
