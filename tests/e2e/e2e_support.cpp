/*
 * Sets up and drives the end-to-end scenarios. The service runs as a spawned child process; Start
 * waits for a ready file that holds its ports, and Post then talks HTTP to the control port. The
 * client runs inside a private tmux server. A generated run.sh records the client's pid, exit
 * status and terminal modes, and all of these land as files in the run's folder. Keyring items and
 * the encrypted history are read by shelling out to secret-tool and sqlcipher. AddEnvironment and
 * AddAddressSanitizerOption must be called before Launch, and EndScenario collects the sanitizer
 * logs before it removes the folder.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

// environ is handed to posix_spawn so that the service inherits the test's whole environment.
extern char** environ;

namespace zelk::e2e {
namespace {

// With the default 60 s patience, a condition that never holds is checked about 6000 times.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A child ended by a signal has no exit code and reads as -1, which keeps it apart from the exit
// status 3 that Start looks for.
int ExitStatusOf(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// When the variable is unset the path is empty, so HistoryFile and FilesContaining resolve
// relative to the current directory.
fs::path DataHome() { return EnvironmentValue("XDG_DATA_HOME"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n'. A last line without one is still kept, and a trailing newline adds no
  // empty element.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The condition is evaluated first, so one that already holds returns true without sleeping. The
// deadline is checked only after a failed evaluation, so the last attempt can fall just past it.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

fs::path NewScenarioFolder(std::string& error) {
  // Without a bus address the scenario is refused before any folder is made.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    error = "run through testing/with-keyring.sh";
    return {};
  }
  // mkdtemp rewrites the six trailing X's in place, which is why the writable data() is passed. On
  // success, pattern names the folder it created.
  std::string pattern = (fs::temp_directory_path() / "zelk-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "no scenario folder could be made below " + fs::temp_directory_path().string();
    return {};
  }
  return pattern;
}

// Each single quote closes the word, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'. Empty text gives '', which is still one word.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadFile(const fs::path& path) {
  // A missing or unreadable file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The stand-in service ----

StandIn::~StandIn() {
  // pid_ is -1 when the service was never spawned or was already reaped in Start. Only a child not
  // yet reaped gets SIGTERM and is waited for, so no zombie is left behind.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool StandIn::Start(const fs::path& dir, const Json& world, std::uint16_t port, std::string& error,
                    const fs::path& tls_authority) {
  const fs::path data = dir / "world.json";
  const fs::path ready = dir / "stand-in.ready";
  const fs::path log = dir / "stand-in.log";
  const fs::path errors = dir / "stand-in.err";
  // The world is written before the spawn because the service is pointed at it with --data.
  std::ofstream(data) << world.dump(2);

  const std::string program = ZELK_STAND_IN_EXECUTABLE;
  const std::string port_text = std::to_string(port);
  std::vector<std::string> arguments = {program, "--data", data.string(), "--ready", ready.string(),
                                        "--port", port_text, "--log", log.string()};
  if (!tls_authority.empty()) {
    arguments.push_back("--tls-authority");
    arguments.push_back(tls_authority.string());
  }
  // argv points into the strings of arguments, so arguments must stay unchanged and alive until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    error = "The stand-in service " + program + " could not be started.";
    return false;
  }
  int status = 0;
  bool ended = false;
  // Both outcomes are polled. The child may exit before writing the ready file; reaping it with
  // WNOHANG sets ended and stops the wait at once instead of after the whole patience.
  const bool came_up = Eventually([&] {
    if (waitpid(pid_, &status, WNOHANG) == pid_) ended = true;
    return ended || fs::exists(ready);
  });
  if (ended || !came_up) {
    // A reaped pid must not be signalled by the destructor. A child that merely timed out keeps
    // its pid and is terminated there.
    if (ended) pid_ = -1;
    error = "The stand-in service did not come up on 127.0.0.1 port " + port_text + ": " + ReadFile(errors) +
            (ended && ExitStatusOf(status) == 3 ? " Configure the build with another -DZELK_E2E_PORT." : "");
    return false;
  }
  // The ready file holds two whitespace-separated numbers: the service port, then the control
  // port.
  std::istringstream ports(ReadFile(ready));
  unsigned service_port = 0;
  unsigned control_port = 0;
  ports >> service_port >> control_port;
  control_port_ = static_cast<std::uint16_t>(control_port);
  // Success needs the reported service port to equal the requested one and a nonzero control port.
  // A short or unparsable file leaves zeros and fails.
  return service_port == port && control_port_ != 0;
}

// Each call opens a fresh connection and exchanges one request for one response. A failed connect,
// write or read, or any status but 200, gives a null Json.
Json StandIn::Post(std::string_view path, const Json& body) const {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code failure;
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), control_port_), failure);
  if (failure) return Json();
  // 11 means HTTP/1.1.
  http::request<http::string_body> request(http::verb::post, std::string(path), 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body.dump();
  // prepare_payload sets Content-Length from the body.
  request.prepare_payload();
  http::write(stream, request, failure);
  if (failure) return Json();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, failure);
  if (failure || response.result_int() != 200) return Json();
  // With exceptions off, a malformed body gives a discarded value instead of throwing. That value
  // is not an object, so WaitUntil skips it.
  return Json::parse(response.body(), nullptr, false);
}

bool StandIn::WaitUntil(const std::function<bool(const Json& state)>& condition) const {
  return Eventually([&] {
    // Null and discarded reports never reach the condition, so a condition may treat state as an
    // object.
    const Json state = State();
    return state.is_object() && condition(state);
  });
}

std::vector<Json> FramesOf(const Json& state, std::string_view payload) {
  std::vector<Json> found;
  // A report without "frames" matches nothing, and a frame without "payload" compares as "".
  for (const Json& frame : state.value("frames", Json::array())) {
    if (frame.value("payload", "") == payload) found.push_back(frame);
  }
  return found;
}

std::vector<Json> MessagesWithText(const Json& state, std::string_view text) {
  std::vector<Json> found;
  for (const Json& message : state.value("messages", Json::array())) {
    if (message.value("text", "") == text) found.push_back(message);
  }
  return found;
}

// ---- The terminal ----

Terminal::Terminal(fs::path program, fs::path dir, std::string mode, int width, int height)
    : program_(std::move(program)), dir_(std::move(dir)), mode_(std::move(mode)), width_(width), height_(height) {}

Terminal::~Terminal() {
  // kill-server goes to the run's own socket, and only once Launch got tmux running.
  if (started_) [[maybe_unused]] const int ignored = std::system((Tmux() + " kill-server 2>/dev/null").c_str());
}

// The server's socket lives in the run's folder, so that nothing of the run stays behind in the
// shared tmux folder.
std::string Terminal::Tmux() const {
  // Unsetting TMUX lets the commands run even when the test itself runs inside tmux. -u makes tmux
  // treat the terminal as UTF-8, and -f /dev/null skips any user configuration.
  return "env -u TMUX tmux -u -S " + ShellQuote((dir_ / "tmux.socket").string()) + " -f /dev/null";
}

bool Terminal::Launch(std::string& error) {
  fs::create_directories(dir_);
  const std::string dir = ShellQuote(dir_.string());
  const std::string sanitizer_log = ShellQuote("log_path=" + (dir_ / "sanitizer").string());
  // The whole script is written and closed before tmux starts the shell that runs it.
  std::ofstream script(dir_ / "run.sh");
  script << "cd " << dir << "\n";
  // The pane's shell gets the test's keyring, bus and folders explicitly, whatever tmux keeps.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    script << "export " << name << "=" << ShellQuote(EnvironmentValue(name)) << "\n";
  }
  // These exports follow the fixed ones, so a variable added under the same name wins.
  for (const auto& [name, value] : environment_) script << "export " << name << "=" << ShellQuote(value) << "\n";
  const std::string tsan_options =
      ShellQuote("log_path=" + (dir_ / "sanitizer").string() + " suppressions=" + ZELK_E2E_TSAN_SUPPRESSIONS);
  // Every sanitizer log goes to files whose names start with dir_/sanitizer, which is the prefix
  // SanitizerReports collects. Options from AddAddressSanitizerOption follow the log path, each
  // after ':'.
  script << "export LANG=C.UTF-8\n"
         << "export ASAN_OPTIONS=" << ShellQuote("log_path=" + (dir_ / "sanitizer").string() + asan_options_)
         << " UBSAN_OPTIONS=" << sanitizer_log
         << " TSAN_OPTIONS=" << tsan_options << "\n"
         << "stty -g > modes-before\n"
         // The inner shell leaves its process ID, then becomes the program.
         << "sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec \"$0\" \"$1\"' " << ShellQuote(program_.string())
         << " " << ShellQuote(mode_) << "\n"
         << "code=$?\n"
         << "stty -g > modes-after\n"
         << "echo \"$code\" > status.tmp && mv status.tmp status\n"
         << "exec sleep 600\n";
  // The closing exec sleep 600 keeps the pane open after the program ends, so its last screen and
  // the recorded files stay readable.
  script.close();
  // The session is named "run", which every later command targets, and the window starts at width_
  // by height_ cells.
  const std::string start = Tmux() + " new-session -d -s run -x " + std::to_string(width_) + " -y " +
                            std::to_string(height_) + " " + ShellQuote("sh " + (dir_ / "run.sh").string());
  if (std::system(start.c_str()) != 0) {
    error = "tmux could not start: " + start;
    return false;
  }
  started_ = true;
  // pid appears through a rename, so once it exists the whole number is in it. The number belongs
  // to the inner shell, which exec turns into the program.
  if (!Eventually([&] { return fs::exists(dir_ / "pid"); })) {
    error = "The program did not start in the terminal: " + Screen();
    return false;
  }
  return true;
}

// For example, "detect_leaks=0" gives ASAN_OPTIONS of log_path=…/sanitizer:detect_leaks=0. The
// option only takes effect when added before Launch writes the script.
void Terminal::AddAddressSanitizerOption(const std::string& option) { asan_options_ += ":" + option; }

void Terminal::AddEnvironment(const std::string& name, const std::string& value) {
  environment_.emplace_back(name, value);
}

std::string Terminal::Screen() const { return CaptureOutput(Tmux() + " capture-pane -p -t run"); }

bool Terminal::Shows(std::string_view text) const {
  return Eventually([&] { return Screen().find(text) != std::string::npos; });
}

// A match needs every text on the same captured line; texts split over two lines do not count. An
// empty list matches any line.
bool Terminal::ShowsLineWith(const std::vector<std::string>& texts) const {
  return Eventually([&] {
    for (const std::string& line : Lines(Screen())) {
      if (std::all_of(texts.begin(), texts.end(),
                      [&](const std::string& text) { return line.find(text) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  });
}

void Terminal::Keys(const std::vector<std::string>& keys) const {
  std::string command = Tmux() + " send-keys -t run";
  // Keys are appended unquoted, so each reaches tmux as a separate key name.
  for (const std::string& key : keys) command += " " + key;
  [[maybe_unused]] const int ignored = std::system(command.c_str());
}

void Terminal::Type(std::string_view text) const {
  // -l sends the text as literal characters, not key names, and -- keeps a text starting with '-'
  // from being read as an option.
  [[maybe_unused]] const int ignored =
      std::system((Tmux() + " send-keys -t run -l -- " + ShellQuote(text)).c_str());
}

void Terminal::Paste(std::string_view text) const {
  // The named buffer is deleted by -d after pasting. -p adds the paste markers only if the program
  // turned bracketed paste on.
  [[maybe_unused]] const int ignored = std::system((Tmux() + " set-buffer -b paste -- " + ShellQuote(text) + " && " +
                                                    Tmux() + " paste-buffer -p -d -b paste -t run")
                                                       .c_str());
}

void Terminal::End() const { Keys({"End"}); }

void Terminal::Resize(int width, int height) const {
  // width_ and height_ stay as constructed, so Width and Height keep reporting the launch size.
  [[maybe_unused]] const int ignored = std::system(
      (Tmux() + " resize-window -t run -x " + std::to_string(width) + " -y " + std::to_string(height)).c_str());
}

bool Terminal::KeysTaken() const {
  std::string tty = CaptureOutput(Tmux() + " display-message -p -t run '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // FIONREAD on the pane's terminal counts input bytes not yet read. Zero means the program has
  // consumed every byte sent so far.
  const bool read = Eventually([fd] {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
  });
  ::close(fd);
  // The bytes are read; the screen thread handles the keys they make in well under this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return read;
}

std::string Terminal::StyledScreen() const { return CaptureOutput(Tmux() + " capture-pane -p -e -t run"); }

void Terminal::Home() const { Keys({"Home"}); }

bool Terminal::FullScreen() const {
  // alternate_on reads "1" while the pane shows the alternate screen.
  return CaptureOutput(Tmux() + " display-message -p -t run '#{alternate_on}'") == "1\n";
}

// Without a pid file, atoi of an empty string gives 0.
pid_t Terminal::ProgramPid() const { return static_cast<pid_t>(std::atoi(ReadFile(dir_ / "pid").c_str())); }

bool Terminal::ProgramAlive() const {
  // Running, sleeping or stopped; a zombie has ended.
  const std::string stat = ReadFile(fs::path("/proc") / std::to_string(ProgramPid()) / "stat");
  // The name in stat sits in parentheses and may itself hold ')' or spaces, so the last ')' is
  // used, and the state letter is two characters after it. For "1234 (zelk-tui) S …" that gives
  // 'S'. An unreadable file gives false.
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

std::optional<int> Terminal::ExitStatus() const {
  if (!fs::exists(dir_ / "status")) return std::nullopt;
  // status is also written through a rename, so its existence means the number is complete.
  return std::atoi(ReadFile(dir_ / "status").c_str());
}

int Terminal::WaitForExit() const {
  if (!Eventually([&] { return ExitStatus().has_value(); })) return -1;
  return *ExitStatus();
}

std::string Terminal::SanitizerReports() const {
  std::string reports;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // rfind at position 0 is a prefix test. The logs of every process are concatenated in
    // directory order.
    if (entry.path().filename().string().rfind("sanitizer", 0) == 0) reports += ReadFile(entry.path());
  }
  return reports;
}

// ---- What the client leaves behind ----

std::ostream& operator<<(std::ostream& out, const KeyringItem& item) {
  return out << "{" << item.schema << ", \"" << item.label << "\"}";
}

std::vector<KeyringItem> ClientKeyringItems() {
  std::vector<KeyringItem> items;
  for (std::string_view schema : {kSessionSchema, kHistoryKeySchema}) {
    // secret-tool writes the labels to standard output (the attributes go to standard error).
    const std::string listing =
        CaptureOutput("secret-tool search --all xdg:schema " + std::string(schema) + " 2>/dev/null");
    for (const std::string& line : Lines(listing)) {
      // "label = " is 8 characters long, so substr(8) is the label itself.
      if (line.rfind("label = ", 0) == 0) items.push_back({std::string(schema), line.substr(8)});
    }
  }
  // Sorting by schema, then label, makes comparisons independent of the order in which the keyring
  // lists items.
  std::sort(items.begin(), items.end(), [](const KeyringItem& a, const KeyringItem& b) {
    return std::tie(a.schema, a.label) < std::tie(b.schema, b.label);
  });
  return items;
}

std::string KeyringSecret(std::string_view schema, std::uint64_t uin) {
  return CaptureOutput("secret-tool lookup xdg:schema " + std::string(schema) + " uin " + std::to_string(uin) +
                       " 2>/dev/null");
}

fs::path HistoryFile(std::uint64_t uin) { return DataHome() / "zelk2" / std::to_string(uin) / "history.sqlite3"; }

bool ReadHistory(std::uint64_t uin, std::vector<HistoryRow>& rows, std::string& error) {
  rows.clear();
  // The key goes from secret-tool to the shell through pipes only.
  const std::string command =
      "secret-tool lookup xdg:schema " + std::string(kHistoryKeySchema) + " uin " + std::to_string(uin) +
      " 2>/dev/null | { IFS= read -r key; [ -n \"$key\" ] || exit 3; printf \"PRAGMA key = '%s';\\n.headers off\\n.mode list\\n"
      ".separator '|'\\nSELECT client_message_id, ifnull(server_message_id, ''), sender_uin, recipient_uin, body, "
      "delivery_state FROM messages ORDER BY row_id;\\nSELECT 'end of history';\\n\" \"$key\"; } | sqlcipher -batch " +
      ShellQuote(HistoryFile(uin).string()) + " 2>&1";
  const std::string output = CaptureOutput(command);
  for (const std::string& line : Lines(output)) {
    // Only lines with exactly five '|' are taken as rows, so a body that itself holds '|' leaves
    // its row out.
    if (std::count(line.begin(), line.end(), '|') != 5) continue;
    std::istringstream fields(line);
    HistoryRow row;
    std::string sender;
    std::string recipient;
    std::string state;
    std::getline(fields, row.client_message_id, '|');
    std::getline(fields, row.server_message_id, '|');
    std::getline(fields, sender, '|');
    std::getline(fields, recipient, '|');
    std::getline(fields, row.body, '|');
    std::getline(fields, state, '|');
    row.sender = std::stoull(sender);
    row.recipient = std::stoull(recipient);
    row.delivery_state = std::stoi(state);
    rows.push_back(std::move(row));
  }
  // The sentinel is only printed after every statement before it has run with the key, and it must
  // stand on a line of its own.
  if (output.find("\nend of history\n") == std::string::npos) {
    error = output;
    return false;
  }
  return true;
}

std::vector<fs::path> FilesContaining(std::string_view text) {
  std::vector<fs::path> found;
  // recursive_directory_iterator throws when the zelk2 folder does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(DataHome() / "zelk2")) {
    if (entry.is_regular_file() && ReadFile(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::string EndScenario(std::vector<std::unique_ptr<Terminal>>& terminals, const fs::path& dir) {
  std::string reports;
  // Reports are read first because clearing destroys the terminals and their tmux servers, and
  // removing the folder deletes the logs.
  for (const auto& terminal : terminals) {
    if (terminal) reports += terminal->SanitizerReports();
  }
  terminals.clear();
  if (!dir.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a missing or partly removed folder from throwing.
    fs::remove_all(dir, ignored);
  }
  return reports;
}

std::string EndScenario(std::unique_ptr<Terminal>& terminal, const fs::path& dir) {
  std::vector<std::unique_ptr<Terminal>> terminals;
  // The caller's pointer is moved out, so afterwards it is null and its Terminal has ended.
  terminals.push_back(std::move(terminal));
  return EndScenario(terminals, dir);
}

}  // namespace zelk::e2e
