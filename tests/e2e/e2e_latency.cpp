// zelk_e2e_latency: how long the live client takes, in a real terminal against the stand-in
// service on loopback, from a message the service pushes to its row on the screen, and from
// Enter on a typed message to its row showing "delivered" (the service confirms deliveries to
// the contact at once); and, for comparison, from Enter to the "delivered" row in the demo,
// which never leaves the process. Run it through testing/with-keyring.sh. The screen is read
// with tmux capture-pane in a tight loop, so each figure includes up to one screen read, whose
// cost is printed too. Last, the processor time and wake-ups of the signed-in live client while
// nothing happens, over a stretch that holds one heartbeat.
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

namespace {

using namespace zelk::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr std::uint64_t kAnn = 200001;
constexpr std::uint64_t kCleo = 200003;
// Longer than the heartbeat interval the service negotiates (30 s).
constexpr int kIdleSeconds = 35;

Json World() {
  return {{"accounts", {{{"email", "ann@example.org"}, {"password", "ann-password-1"}, {"uin", kAnn},
                         {"display_name", "Ann"}}}},
          {"contacts", {{std::to_string(kAnn), {{{"uin", 200002}, {"display_name", "Bob"}},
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

bool Measure(const fs::path& dir) {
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
    if (!live.Shows("Sign in to the official service or resume a saved UIN.")) return Fail("no sign-in view", &live);
    live.Type("ann@example.org");
    live.Keys({"Down"});
    live.Type("ann-password-1");
    live.Keys({"Down", "Enter"});
    if (!live.Shows(" online ") || !live.Shows("Cleo")) return Fail("not online", &live);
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
  return true;
}

}  // namespace

int main() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "usage: testing/with-keyring.sh unlocked zelk_e2e_latency\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "zelk-e2e-latency-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const bool measured = Measure(pattern);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return measured ? 0 : 1;
}
