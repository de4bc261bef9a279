// zelk_e2e_latency: how long the live client takes, in a real terminal against the stand-in
// service on loopback, from a message the service pushes to its row on the screen, and from
// Enter on a typed message to its row showing "delivered" (the service confirms deliveries to
// the contact at once); and, for comparison, from Enter to the "delivered" row in the demo,
// which never leaves the process. Run it through testing/with-keyring.sh. The screen is read
// with tmux capture-pane in a tight loop, so each figure includes up to one screen read, whose
// cost is printed too. Then the processor time and wake-ups of the signed-in live client while
// nothing happens, over a stretch that holds one heartbeat.
//
// Last, the live client at 200 x 60 signed in with a long conversation open: the service pushes
// MESSAGES messages (50,000 unless given: zelk_e2e_latency [MESSAGES]) from the contact, which
// the session stores in the history and keeps in its model; then, through a tmux control client
// that reports every byte the pane writes as tmux reads it, letters are typed into the message
// input and erased again, key by key: key to screen against a raw echo program in the same tmux
// server (the floor), the bytes written per key and the client's processor time per key; then
// its idle cost over a stretch that holds one heartbeat, and its peak memory; last, the same
// conversation in the history view, walked up from its newest message key by key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "testing/process_usage.h"
#include "testing/tmux_control.h"

namespace {

using namespace zelk::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr std::uint64_t kAnn = 200001;
constexpr std::uint64_t kBob = 200002;
constexpr std::uint64_t kCleo = 200003;
// Longer than the heartbeat interval the service negotiates (30 s).
constexpr int kIdleSeconds = 35;

Json World() {
  return {{"accounts", {{{"email", "ann@example.org"}, {"password", "ann-password-1"}, {"uin", kAnn},
                         {"display_name", "Ann"}}}},
          {"contacts", {{std::to_string(kAnn), {{{"uin", kBob}, {"display_name", "Bob"}},
                                                {{"uin", kCleo}, {"display_name", "Cleo"}}}}}},
          {"profiles", {{std::to_string(kAnn), {{"nickname", "Ann"}}}}},
          {"confirm_deliveries_for", {kCleo}}};
}

// Milliseconds until some screen line holds every text, reading the screen without pause.
double MillisecondsUntil(const Terminal& terminal, Clock::time_point start, const std::vector<std::string>& texts) {
  const auto deadline = start + kPatience;
  while (Clock::now() < deadline) {
    const std::string screen = terminal.Screen();
    std::size_t line_start = 0;
    while (line_start < screen.size()) {
      std::size_t line_end = screen.find('\n', line_start);
      if (line_end == std::string::npos) line_end = screen.size();
      const std::string line = screen.substr(line_start, line_end - line_start);
      if (std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return line.find(t) != std::string::npos; })) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      line_start = line_end + 1;
    }
  }
  return -1;
}

void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty() || samples.front() < 0) {
    std::printf("%-44s did not complete\n", what);
    return;
  }
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  std::printf("%-44s min %7.1f  median %7.1f  p90 %7.1f  max %7.1f ms  (%zu rounds)\n", what, samples.front(),
              at(0.5), at(0.9), samples.back(), samples.size());
}

bool Fail(const std::string& sentence, const Terminal* terminal = nullptr) {
  std::fprintf(stderr, "zelk_e2e_latency: %s\n%s", sentence.c_str(), terminal ? terminal->Screen().c_str() : "");
  return false;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The peak resident memory of a process so far (VmHWM), in MiB.
double PeakMemoryMiB(pid_t pid) {
  const std::string status = ReadFile(fs::path("/proc") / std::to_string(pid) / "status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atof(status.c_str() + at + 6) / 1024;
}

bool SignIn(const Terminal& terminal) {
  if (!terminal.Shows("Sign in to the official service or resume a saved UIN.")) return false;
  terminal.Type("ann@example.org");
  terminal.Keys({"Down"});
  terminal.Type("ann-password-1");
  terminal.Keys({"Down", "Enter"});
  return terminal.Shows(" online ") && terminal.Shows("Cleo");
}

// The live client at 200 x 60 with `messages` messages from Bob in the open conversation.
bool MeasureLongConversation(const StandIn& stand_in, const fs::path& dir, int messages) {
  constexpr int kKeys = 200;
  constexpr int kWidth = 200;
  constexpr int kHeight = 60;
  Terminal live(ZELK_TUI_STAND_IN_EXECUTABLE, dir / "long", "--live", kWidth, kHeight);
  std::string error;
  // The history of this run is kept in memory (tmpfs) where there is one, so that filling it does
  // not wait for the disk once per message; nothing measured afterwards writes to it.
  const char* data_home_value = std::getenv("XDG_DATA_HOME");
  const std::string data_home = data_home_value != nullptr ? data_home_value : "";
  const fs::path memory_data = fs::path("/dev/shm") / (dir.filename().string() + "-history");
  std::error_code ignored_error;
  const bool in_memory = fs::is_directory("/dev/shm") && fs::create_directories(memory_data, ignored_error);
  struct Removal {
    fs::path path;
    ~Removal() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } removal{in_memory ? memory_data : fs::path()};
  if (in_memory) setenv("XDG_DATA_HOME", memory_data.c_str(), 1);
  const bool launched = live.Launch(error);
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  if (!launched) return Fail(error);
  if (!SignIn(live)) return Fail("not online", &live);
  live.Keys({"Enter"});  // Bob's conversation, into the message input

  const auto fill_start = Clock::now();
  std::string last;
  for (int i = 0; i < messages; ++i) {
    last = "fill " + std::to_string(i) + " of a long conversation, a line as long as a chat line";
    if (!stand_in.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", last}}).is_object()) {
      return Fail("the push was refused");
    }
  }
  // The session takes them in order: the last one on the screen means all are in.
  const bool filled = Eventually([&] { return live.Screen().find("Bob: " + last) != std::string::npos; },
                                 std::chrono::minutes(30));
  if (!filled) return Fail("the conversation did not fill", &live);
  const double fill_seconds = std::chrono::duration<double>(Clock::now() - fill_start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // A raw echo program in a second window of the same tmux server gives the floor.
  const std::string tmux = live.Tmux();
  const std::string live_pane = FirstLine(CaptureOutput(tmux + " display-message -p -t run '#{pane_id}'"));
  [[maybe_unused]] const int ignored =
      std::system((tmux + " new-window -d -t run -n echo 'stty raw -echo; exec cat'").c_str());
  const std::string echo_pane = FirstLine(CaptureOutput(tmux + " display-message -p -t run:echo '#{pane_id}'"));
  if (live_pane.empty() || echo_pane.empty()) return Fail("no panes in tmux");
  // A control client would otherwise shrink the windows to its own default size.
  const auto attach = [&](zelk::testing::TmuxControlClient& client) {
    if (!client.Start(tmux, "run")) return false;
    client.Send("refresh-client -C " + std::to_string(kWidth) + "x" + std::to_string(kHeight));
    for (const std::string& pane : {live_pane, echo_pane}) {
      client.Send("resize-window -t " + pane + " -x " + std::to_string(kWidth) + " -y " + std::to_string(kHeight));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  };
  zelk::testing::TmuxControlClient client;
  if (!attach(client)) return Fail("no tmux control client");

  const zelk::testing::KeyTimes echo = TimeKeys(client, echo_pane, zelk::testing::Letters(kKeys), 1);
  std::vector<std::string> keys = zelk::testing::Letters(kKeys);
  keys.insert(keys.end(), kKeys, "BSpace");
  const pid_t pid = live.ProgramPid();
  const zelk::testing::ProcessUsage typing_before = zelk::testing::UsageOf(std::to_string(pid));
  const zelk::testing::KeyTimes typed = TimeKeys(client, live_pane, keys, 0);
  const zelk::testing::ProcessUsage typing_after = zelk::testing::UsageOf(std::to_string(pid));
  client.Stop();

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const zelk::testing::ProcessUsage idle_before = zelk::testing::UsageOf(std::to_string(pid));
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const zelk::testing::ProcessUsage idle_after = zelk::testing::UsageOf(std::to_string(pid));
  const double peak = PeakMemoryMiB(pid);

  using zelk::testing::Mean;
  using zelk::testing::Median;
  std::printf("\nlive at %dx%d, %d messages in the open conversation (pushed and stored in %.0f s, history %s)\n",
              kWidth, kHeight, messages, fill_seconds, in_memory ? "in memory" : "on disk");
  std::printf("%-44s median %.0f us (raw echo %.0f us, the client %.0f us)\n", "key to screen above the floor",
              Median(typed.microseconds) - Median(echo.microseconds), Median(echo.microseconds),
              Median(typed.microseconds));
  std::printf("%-44s %.2f ms (%d letters typed, then erased)\n", "processor time per key",
              (typing_after.cpu_ns - typing_before.cpu_ns) / 1e6 / static_cast<double>(keys.size()), kKeys);
  std::printf("%-44s mean %.1f, median %.0f\n", "bytes written per key", Mean(typed.bytes), Median(typed.bytes));
  std::printf("%-44s %.3f ms of processor time per second, %.2f wake-ups per second (over %d s)\n",
              "idle, signed in", (idle_after.cpu_ns - idle_before.cpu_ns) / 1e6 / kIdleSeconds,
              static_cast<double>(idle_after.wakeups - idle_before.wakeups) / kIdleSeconds, kIdleSeconds);
  std::printf("%-44s %.1f MiB\n", "peak memory", peak);
  std::fflush(stdout);

  // The history view of the same conversation, from its newest message up.
  live.Keys({"F4"});
  if (!live.Shows(" Contact actions ")) return Fail("no contact actions", &live);
  live.Keys({"Down", "Down", "Down", "Enter"});
  if (!live.Shows(" Protected history ")) return Fail("no history view", &live);
  live.End();
  if (!live.ShowsLineWith({"> ", "Bob: fill " + std::to_string(messages - 1) + " of a"})) {
    return Fail("the history view did not go to its end", &live);
  }
  zelk::testing::TmuxControlClient history_client;
  if (!attach(history_client)) return Fail("no tmux control client");
  const std::vector<std::string> up(kKeys / 2, "Up");
  const zelk::testing::ProcessUsage history_before = zelk::testing::UsageOf(std::to_string(pid));
  const zelk::testing::KeyTimes history = TimeKeys(history_client, live_pane, up, 0);
  const zelk::testing::ProcessUsage history_after = zelk::testing::UsageOf(std::to_string(pid));
  history_client.Stop();
  std::printf("%-44s median %.0f us above the floor\n", "history view: Up, key to screen",
              Median(history.microseconds) - Median(echo.microseconds));
  std::printf("%-44s %.2f ms (%zu keys)\n", "history view: processor time per Up",
              (history_after.cpu_ns - history_before.cpu_ns) / 1e6 / static_cast<double>(up.size()), up.size());
  std::printf("%-44s %.1f MiB\n", "peak memory with the history view open", PeakMemoryMiB(pid));
  live.Keys({"C-q"});
  live.WaitForExit();
  return true;
}

bool Measure(const fs::path& dir, int long_conversation) {
  StandIn stand_in;
  std::string error;
  if (!stand_in.Start(dir, World(), ZELK_E2E_PORT, error)) return Fail(error);

  std::vector<double> pushed_to_row;
  std::vector<double> enter_to_delivered;
  double idle_cpu_ms_per_second = 0;
  double idle_wakeups_per_second = 0;
  {
    Terminal live(ZELK_TUI_STAND_IN_EXECUTABLE, dir / "live");
    if (!live.Launch(error)) return Fail(error);
    if (!SignIn(live)) return Fail("not online", &live);
    live.Keys({"Down", "Enter"});  // Cleo's conversation, into the message input
    for (int i = 0; i < kRounds; ++i) {
      const std::string pushed = "ping " + std::to_string(i);
      const auto push = Clock::now();
      if (!stand_in.Post("/control/deliver", {{"from", kCleo}, {"to", kAnn}, {"text", pushed}}).is_object()) {
        return Fail("the push was refused");
      }
      pushed_to_row.push_back(MillisecondsUntil(live, push, {"Cleo: " + pushed}));

      const std::string typed = "pong " + std::to_string(i);
      live.Type(typed);
      const auto enter = Clock::now();
      live.Keys({"Enter"});
      enter_to_delivered.push_back(MillisecondsUntil(live, enter, {"You: " + typed, "[delivered]"}));
    }
    // Idle: let the last round settle, then type nothing and push nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string pid = std::to_string(live.ProgramPid());
    const zelk::testing::ProcessUsage before = zelk::testing::UsageOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const zelk::testing::ProcessUsage after = zelk::testing::UsageOf(pid);
    idle_cpu_ms_per_second = (after.cpu_ns - before.cpu_ns) / 1e6 / kIdleSeconds;
    idle_wakeups_per_second = static_cast<double>(after.wakeups - before.wakeups) / kIdleSeconds;
    live.Keys({"C-q"});
    live.WaitForExit();
  }

  std::vector<double> demo_enter_to_delivered;
  std::vector<double> screen_read;
  {
    Terminal demo(ZELK_TUI_EXECUTABLE, dir / "demo", "--demo");
    if (!demo.Launch(error)) return Fail(error);
    if (!demo.Shows("Alice: Welcome")) return Fail("no demo screen", &demo);
    demo.Keys({"Enter"});  // into the message input
    for (int i = 0; i < kRounds; ++i) {
      const std::string typed = "local " + std::to_string(i);
      demo.Type(typed);
      const auto enter = Clock::now();
      demo.Keys({"Enter"});
      demo_enter_to_delivered.push_back(MillisecondsUntil(demo, enter, {"You: " + typed, "[delivered]"}));
    }
    for (int i = 0; i < kRounds; ++i) {
      const auto start = Clock::now();
      demo.Screen();
      screen_read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    demo.Keys({"C-q"});
    demo.WaitForExit();
  }

  Report("live: pushed by the service -> row on screen", pushed_to_row);
  Report("live: Enter -> row shows delivered", enter_to_delivered);
  Report("demo: Enter -> row shows delivered", demo_enter_to_delivered);
  Report("one screen read (resolution)", screen_read);
  std::printf("%-44s %.3f ms of processor time per second, %.2f wake-ups per second (over %d s)\n",
              "live: signed in, idle", idle_cpu_ms_per_second, idle_wakeups_per_second, kIdleSeconds);
  std::fflush(stdout);
  return long_conversation <= 0 || MeasureLongConversation(stand_in, dir, long_conversation);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || argc > 2) {
    std::fprintf(stderr, "usage: testing/with-keyring.sh unlocked zelk_e2e_latency [MESSAGES]\n");
    return 2;
  }
  const int long_conversation = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::string error;
  const fs::path dir = NewScenarioFolder(error);
  if (dir.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const bool measured = Measure(dir, long_conversation);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return measured ? 0 : 1;
}
