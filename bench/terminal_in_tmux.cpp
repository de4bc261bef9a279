// A scripted run of the demo in tmux at 200 x 60 that measures what a user on a slow link or a
// busy machine notices:
// - bytes the program writes per character typed into the message input;
// - key to screen: from tmux taking a key (send-keys) to tmux having read the whole frame the
//   program wrote for it, against the same for a raw echo program in the same server (the floor);
// - processor time and wake-ups of the idle program.
// tmux's control mode reports every byte a pane writes as it reads it (%output), which gives the
// times without sampling the screen.
// Usage: terminal_in_tmux PATH_TO_ZELK_TUI [KEYS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "testing/capture_output.h"
#include "testing/process_usage.h"
#include "testing/tmux_control.h"

namespace {

using zelk::testing::Mean;
using zelk::testing::Median;

std::string g_tmux;  // the tmux command with its private server

std::string Run(const std::string& command) {
  std::string out = zelk::testing::CaptureOutput(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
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

  zelk::testing::TmuxControlClient client;
  if (!client.Start(g_tmux, "m")) {
    std::cerr << "could not start a tmux control client\n";
    return 1;
  }
  client.Send("refresh-client -C 200x60");
  client.Send("resize-window -t m:demo -x 200 -y 60");
  client.Send("resize-window -t m:echo -x 200 -y 60");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const zelk::testing::KeyTimes echo = TimeKeys(client, echo_pane, zelk::testing::Letters(keys), 1);
  const zelk::testing::KeyTimes demo = TimeKeys(client, demo_pane, zelk::testing::Letters(keys), 0);
  client.Stop();

  // Idle: nothing typed, nothing posted.
  const auto idle_seconds = 10;
  const zelk::testing::ProcessUsage before = zelk::testing::UsageOf(demo_pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const zelk::testing::ProcessUsage after = zelk::testing::UsageOf(demo_pid);

  Run(g_tmux + "kill-server");
  std::error_code ignored;
  if (!socket_path.empty()) std::filesystem::remove(socket_path, ignored);

  std::printf("terminal 200x60 in tmux, %d keys each\n", keys);
  std::printf("bytes per typed character: mean %.1f, median %.0f\n", Mean(demo.bytes), Median(demo.bytes));
  std::printf("key to screen, raw echo (floor): median %.0f us\n", Median(echo.microseconds));
  std::printf("key to screen, demo: median %.0f us, above the floor %.0f us\n", Median(demo.microseconds),
              Median(demo.microseconds) - Median(echo.microseconds));
  std::printf("idle over %d s: %.3f ms of processor time per second, %.1f wake-ups per second\n", idle_seconds,
              (after.cpu_ns - before.cpu_ns) / 1e6 / idle_seconds,
              static_cast<double>(after.wakeups - before.wakeups) / idle_seconds);
  return 0;
}
