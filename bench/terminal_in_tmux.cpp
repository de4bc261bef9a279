// A scripted run of the demo in tmux at 200 x 60 that measures what a user on a slow link or a
// busy machine notices:
// - bytes the program writes per character typed into the message input;
// - key to screen: from tmux taking a key (send-keys) to tmux having read the whole frame the
//   program wrote for it, against the same for a raw echo program in the same server (the floor);
// - processor time and wake-ups of the idle program.
// tmux's control mode reports every byte a pane writes as it reads it (%output), which gives the
// times without sampling the screen.
// Usage: terminal_in_tmux PATH_TO_ZELK_TUI [KEYS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/capture_output.h"
#include "testing/process_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_tmux;  // the tmux command with its private server

std::string Run(const std::string& command) {
  std::string out = zelk::testing::CaptureOutput(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A control-mode client: commands go in, notifications come out one line at a time.
class ControlClient {
 public:
  bool Start(const std::string& session) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      // exec: the signal that ends the client must reach tmux, not a shell waiting for it.
      const std::string command = "exec " + g_tmux + "-C attach -t " + session;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = fdopen(from_child[0], "r");
    return pid_ > 0 && out_ != nullptr;
  }
  ~ControlClient() { Stop(); }
  void Stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (out_ != nullptr) fclose(out_);
    out_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("control client");
  }
  bool ReadLine(std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

// The bytes of one %output notification of a pane, or false for another line.
bool OutputOf(const std::string& line, const std::string& pane, std::string& bytes) {
  const std::string prefix = "%output " + pane + " ";
  if (line.rfind(prefix, 0) != 0) return false;
  bytes.clear();
  for (std::size_t i = prefix.size(); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 3 < line.size() + 1) {
      bytes += static_cast<char>(std::stoi(line.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      bytes += line[i];
    }
  }
  return true;
}

struct KeyTimes {
  std::vector<double> microseconds;
  std::vector<std::size_t> bytes;
};

// Types `count` letters into a pane, one at a time, and times each until the pane has written the
// byte that ends its answer.
KeyTimes TypeAndTime(ControlClient& client, const std::string& pane, int count, char answer_end) {
  KeyTimes times;
  std::string line;
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const auto sent = Clock::now();
    client.Send("send-keys -t " + pane + " " + std::string(1, key));
    std::size_t written = 0;
    bool done = false;
    while (!done && client.ReadLine(line)) {
      if (!OutputOf(line, pane, bytes)) continue;
      written += bytes.size();
      done = bytes.find(answer_end == 0 ? '\0' : key) != std::string::npos;
    }
    const auto answered = Clock::now();
    times.microseconds.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
    times.bytes.push_back(written);
    // Let both sides settle so that keys are timed one by one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return times;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: terminal_in_tmux PATH_TO_ZELK_TUI [KEYS]\n";
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).string();
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  g_tmux = "env -u TMUX tmux -u -L zelk-measure-" + std::to_string(getpid()) + " -f /dev/null ";

  Run(g_tmux + "new-session -d -s m -x 200 -y 60 -n demo \"exec '" + program + "' --demo\"");
  Run(g_tmux + "new-window -d -t m -n echo \"stty raw -echo; exec cat\"");
  const std::string demo_pane = Run(g_tmux + "display-message -p -t m:demo '#{pane_id}'");
  const std::string echo_pane = Run(g_tmux + "display-message -p -t m:echo '#{pane_id}'");
  const std::string demo_pid = Run(g_tmux + "display-message -p -t m:demo '#{pane_pid}'");
  // tmux leaves its socket behind when the server is killed.
  const std::string socket_path = Run(g_tmux + "display-message -p '#{socket_path}'");
  if (demo_pane.empty() || echo_pane.empty() || demo_pid.empty()) {
    std::cerr << "the demo did not start in tmux\n";
    Run(g_tmux + "kill-server 2>/dev/null");
    return 1;
  }
  // Wait for the first frame, then focus the message input.
  for (int i = 0; i < 500 && Run(g_tmux + "capture-pane -p -t m:demo").find("Message:") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Run(g_tmux + "send-keys -t m:demo Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ControlClient client;
  if (!client.Start("m")) {
    std::cerr << "could not start a tmux control client\n";
    return 1;
  }
  client.Send("refresh-client -C 200x60");
  client.Send("resize-window -t m:demo -x 200 -y 60");
  client.Send("resize-window -t m:echo -x 200 -y 60");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const KeyTimes echo = TypeAndTime(client, echo_pane, keys, 1);
  const KeyTimes demo = TypeAndTime(client, demo_pane, keys, 0);
  client.Stop();
  std::vector<double> demo_bytes(demo.bytes.begin(), demo.bytes.end());
  double total_bytes = 0;
  for (double b : demo_bytes) total_bytes += b;

  // Idle: nothing typed, nothing posted.
  const auto idle_seconds = 10;
  const zelk::testing::ProcessUsage before = zelk::testing::UsageOf(demo_pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const zelk::testing::ProcessUsage after = zelk::testing::UsageOf(demo_pid);

  Run(g_tmux + "kill-server");
  std::error_code ignored;
  if (!socket_path.empty()) std::filesystem::remove(socket_path, ignored);

  std::printf("terminal 200x60 in tmux, %d keys each\n", keys);
  std::printf("bytes per typed character: mean %.1f, median %.0f\n", total_bytes / keys, Median(demo_bytes));
  std::printf("key to screen, raw echo (floor): median %.0f us\n", Median(echo.microseconds));
  std::printf("key to screen, demo: median %.0f us, above the floor %.0f us\n", Median(demo.microseconds),
              Median(demo.microseconds) - Median(echo.microseconds));
  std::printf("idle over %d s: %.3f ms of processor time per second, %.1f wake-ups per second\n", idle_seconds,
              (after.cpu_ns - before.cpu_ns) / 1e6 / idle_seconds,
              static_cast<double>(after.wakeups - before.wakeups) / idle_seconds);
  return 0;
}
