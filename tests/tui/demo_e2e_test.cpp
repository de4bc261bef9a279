// The built zelk-tui --demo in a real terminal: a private tmux server with a fixed-size window
// runs it, the test types keys and reads the screen back, then checks the exit status and that
// the terminal's modes were restored. Also: without a terminal the demo refuses to start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "testing/capture_output.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(30);  // generous for sanitizer builds

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using zelk::testing::CaptureOutput;

int ExitStatusOf(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Polls until the condition holds or the patience runs out; returns whether it held.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DemoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelk-demo-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The server's socket lives in the test's folder, which TearDown removes.
    tmux_ = "env -u TMUX tmux -u -S '" + (dir_ / "tmux.socket").string() + "' -f /dev/null ";

    // The shell in the pane records the terminal's modes before and after the demo, and its exit
    // status; the status file appears last, in one rename.
    std::ofstream script(dir_ / "run.sh");
    script << "stty -g > '" << (dir_ / "before").string() << "'\n"
           << "ZELK2_UPDATE_HEALTH_FILE='" << (dir_ / "health").string() << "' '" << ZELK_TUI_EXECUTABLE
           << "' --demo\n"
           << "code=$?\n"
           << "stty -g > '" << (dir_ / "after").string() << "'\n"
           << "echo \"$code\" > '" << (dir_ / "status.tmp").string() << "'\n"
           << "mv '" << (dir_ / "status.tmp").string() << "' '" << (dir_ / "status").string() << "'\n"
           << "echo DEMO-FINISHED\n"
           << "exec sleep 600\n";
    script.close();
    const std::string start = tmux_ + "new-session -d -s demo -x 100 -y 30 \"sh '" + (dir_ / "run.sh").string() + "'\"";
    ASSERT_EQ(ExitStatusOf(std::system(start.c_str())), 0) << start;
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      [[maybe_unused]] const int status = std::system((tmux_ + "kill-server 2>/dev/null").c_str());
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Screen() { return CaptureOutput(tmux_ + "capture-pane -p -t demo"); }
  bool ScreenShows(const std::string& text) {
    return Eventually([&] { return Screen().find(text) != std::string::npos; });
  }
  void Keys(const std::string& keys) {
    ASSERT_EQ(ExitStatusOf(std::system((tmux_ + "send-keys -t demo " + keys).c_str())), 0) << keys;
  }

  // Where the cursor stands: column,row,visible.
  std::string Cursor() {
    std::string cursor = CaptureOutput(tmux_ + "display-message -p -t demo '#{cursor_x},#{cursor_y},#{cursor_flag}'");
    while (!cursor.empty() && cursor.back() == '\n') cursor.pop_back();
    return cursor;
  }
  // What the pane shows: its cells with their styles, then the cursor.
  std::string Picture() { return CaptureOutput(tmux_ + "capture-pane -p -e -t demo") + Cursor() + "\n"; }
  void ResizeTo(int width) {
    ASSERT_EQ(ExitStatusOf(std::system((tmux_ + "resize-window -t demo -x " + std::to_string(width) + " -y 30").c_str())), 0);
  }
  // Frames after the first are written as updates of the one before. A resize makes the program
  // write one whole frame; resizing away and back must bring back exactly the picture the updates
  // left.
  void ExpectSameAsWrittenWhole(const std::string& step) {
    const std::string updated = Picture();
    const std::string first_row = Screen().substr(0, Screen().find('\n'));
    ResizeTo(101);
    ASSERT_TRUE(Eventually([&] { return Screen().substr(0, Screen().find('\n')) != first_row; })) << step;
    ResizeTo(100);
    EXPECT_TRUE(Eventually([&] { return Picture() == updated; }))
        << step << "\nupdated:\n" << updated << "\nwritten whole:\n" << Picture();
  }

  fs::path dir_;
  std::string tmux_;
  bool started_ = false;
};

TEST_F(DemoInTmux, ScreenUpdatedKeyByKeyEqualsTheScreenWrittenWhole) {
  ASSERT_TRUE(ScreenShows("Alice: Welcome to the portable Unix TUI prototype.")) << Screen();
  // A step is done once its text shows and the cursor stands where its keys leave it: a text the
  // screen showed before the keys (a prefix of the input, say) must not pass for their effect.
  struct Step {
    const char* keys;
    const char* shows;
    const char* cursor;  // column,row,visible
  };
  const Step steps[] = {
      {"Down", "Bob: The same model is compiled and tested on Windows first.", "2,5,0"},
      {"Up Enter", "[+] Alice [birthday]", "11,26,0"},
      {"-l 'hi 中文 there'", " Message: hi 中文 there", "24,26,1"},
      {"BSpace Left Left", " Message: hi 中文 ther ", "21,26,1"},
      {"Enter", "You: hi 中文 th er", "11,26,0"},  // Enter breaks the line at the cursor, drawn as a space
      {"C-s", "Status: Away", "11,26,0"},
  };
  for (const Step& step : steps) {
    Keys(step.keys);
    ASSERT_TRUE(ScreenShows(step.shows)) << step.keys << "\n" << Screen();
    ASSERT_TRUE(Eventually([&] { return Cursor() == step.cursor; })) << step.keys << "\n" << Picture();
    ExpectSameAsWrittenWhole(step.keys);
  }
  Keys("C-q");
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "status"); })) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "status"), "0\n");
}

TEST_F(DemoInTmux, RunsTakesKeysQuitsWithCtrlQAndRestoresTheTerminal) {
  ASSERT_TRUE(ScreenShows("Alice: Welcome to the portable Unix TUI prototype.")) << Screen();
  EXPECT_TRUE(ScreenShows("Demo mode: no network access and no persistent storage.")) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "health"), "0.2.02a\n");

  Keys("Down");
  ASSERT_TRUE(ScreenShows("Bob: The same model is compiled and tested on Windows first.")) << Screen();

  Keys("Up Enter");
  Keys("-l 'hello from tmux'");
  Keys("Enter");
  ASSERT_TRUE(ScreenShows("Simulated delivery only; the message was not sent to a server.")) << Screen();
  const std::string after_send = Screen();
  EXPECT_NE(after_send.find("You: hello from tmux"), std::string::npos) << after_send;
  EXPECT_NE(after_send.find("[delivered]"), std::string::npos) << after_send;

  // Ctrl-S and Ctrl-Q are the terminal's flow-control bytes: they only arrive with it switched off.
  Keys("C-s");
  ASSERT_TRUE(ScreenShows("Status: Away")) << Screen();
  Keys("C-q");
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "status"); })) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "status"), "0\n");

  const std::string before = ReadFile(dir_ / "before");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(ReadFile(dir_ / "after"), before) << "terminal modes restored";
  ASSERT_TRUE(ScreenShows("DEMO-FINISHED")) << Screen();
  EXPECT_EQ(Screen().find("DEMO - NETWORK DISABLED"), std::string::npos) << "the full screen was left";
}

TEST(DemoWithoutTerminal, RefusesWithOneSentenceAndStatusTwo) {
  const std::string command = std::string("'") + ZELK_TUI_EXECUTABLE + "' --demo </dev/null 2>&1; echo \"exit=$?\"";
  const std::string output = CaptureOutput(command);
  EXPECT_EQ(output,
            "zelk-tui needs an interactive terminal on standard input and standard output.\n"
            "exit=2\n");
}

}  // namespace
