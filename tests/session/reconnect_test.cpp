/*
 * Tests three parts of reconnecting: the default-route decision read from the IPv4 and IPv6 route
 * table files, the ReconnectBackoff delay sequence, and SessionCoordinator::WaitForReconnect. The
 * route cases write both tables into a temporary folder for each test, or leave one out, and
 * compare HasDefaultRouteInTables with the expected answer. A further test rewrites the files
 * under one open RouteTables to show that each check reads the current contents. The back-off
 * cases feed a fixed list of randoms to NextDelay. The wait tests drive a coordinator whose route
 * check is a ScriptedRoute, and end waits through a shared stop_source.
 */
#include "session/reconnect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "session/session_coordinator.h"
#include "testing/session_doubles.h"
#include "tests/session/session_test_config.h"

namespace zelk::tui {
namespace {

using namespace std::chrono_literals;

// Shared by ScriptedRoute::WaitForChecks and the future waits below; a passing test returns long
// before it runs out.
constexpr auto kGenerous = 10s;  // only bounds a hang; the conditions end the waits

// ---- Route tables ----

constexpr const char* kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// The up and down variants differ only in the flags column, and Ipv4DefaultDownIgnored expects
// false, so the flags alone turn this line's answer.
constexpr const char* kIpv4DefaultUp = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
constexpr const char* kIpv4DefaultDown = "eth0\t00000000\t0102A8C0\t0000\t0\t0\t100\t00000000\t0\t0\t0\n";
// A non-default line: on its own it gives false, as Ipv4NonDefaultIgnored shows.
constexpr const char* kIpv4Subnet = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
// Same destination as kIpv4Subnet, yet the cases expect true: flags that are not hex, or that
// overflow, make the line count as a route.
constexpr const char* kIpv4BadFlags = "eth0\t0002A8C0\t00000000\tzz\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
constexpr const char* kIpv4HugeFlags = "eth0\t0002A8C0\t00000000\t10000000000000000\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
// Too few columns for a route line; the Ipv4ShortLinesSkipped case expects it to be skipped.
constexpr const char* kIpv4Short = "eth0 00000000 0102A8C0\n";

// Differs from kIpv6DefaultPrefix40 only in the second column, which Ipv6Prefix40Ignored expects
// to turn the answer to false.
constexpr const char* kIpv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";
constexpr const char* kIpv6DefaultPrefix40 =
    "00000000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";
// The kernel's unreachable default on the loopback device: flags without the up bit.
constexpr const char* kIpv6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
// Its first column is not all zeros, so it is never a default route.
constexpr const char* kIpv6Local =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n";
// kIpv6Local with the flags column replaced by "zz"; like the IPv4 case, unreadable flags give
// true.
constexpr const char* kIpv6BadFlags =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 zz eth0\n";
// Fewer columns than a route line; expected to be skipped.
constexpr const char* kIpv6Short = "00000000000000000000000000000000 00 00000001\n";

// One table scenario; name also becomes the test name through the lambda at the end of
// INSTANTIATE_TEST_SUITE_P.
struct RouteCase {
  const char* name;
  std::optional<std::string> ipv4;  // none: the file does not exist
  std::optional<std::string> ipv6;
  bool expected;
};

// Gives each test its own empty folder, so the table files of different tests never meet.
class RouteTableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds "/": it must not turn into nested folders that
    // TearDown would leave behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process ID keeps test runs that happen at the same time apart, and the remove_all first
    // clears anything left by an earlier run that did not reach TearDown.
    directory_ = std::filesystem::temp_directory_path() / ("zelk_route_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Returns the path even when content is empty, so the code under test gets a path to a file that
  // does not exist. The temporary ofstream is closed at the end of its statement, so the file is
  // complete before any check reads it.
  std::string Write(const char* name, const std::optional<std::string>& content) {
    const std::filesystem::path path = directory_ / name;
    if (content) {
      std::ofstream(path) << *content;
    }
    return path.string();
  }

  std::filesystem::path directory_;
};

class RouteTableTest : public RouteTableFiles, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTableTest, DecidesFromTheTables) {
  const RouteCase& route_case = GetParam();
  const std::string ipv4 = Write("route", route_case.ipv4);
  const std::string ipv6 = Write("ipv6_route", route_case.ipv6);
  EXPECT_EQ(HasDefaultRouteInTables(ipv4, ipv6), route_case.expected);
}

// Joins the line constants into one table text.
std::string Cat(std::initializer_list<const char*> parts) {
  std::string text;
  for (const char* part : parts) text += part;
  return text;
}

// Builds long tables, such as the 200 subnet lines that push the default route past one read.
std::string Repeat(const char* line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// NeitherTableReadable expects true, while one present table decides on its own:
// OnlyIpv6WithoutDefault gives false even with no IPv4 file.
INSTANTIATE_TEST_SUITE_P(
    Tables, RouteTableTest,
    ::testing::Values(
        RouteCase{"Ipv4DefaultUp", Cat({kIpv4Header, kIpv4Subnet, kIpv4DefaultUp}), "", true},
        // A table longer than one read: the default route comes after 200 other routes.
        RouteCase{"Ipv4DefaultAfterManyRoutes", kIpv4Header + Repeat(kIpv4Subnet, 200) + kIpv4DefaultUp, "", true},
        RouteCase{"Ipv4DefaultDownIgnored", Cat({kIpv4Header, kIpv4DefaultDown}), "", false},
        RouteCase{"Ipv4NonDefaultIgnored", Cat({kIpv4Header, kIpv4Subnet}), Cat({kIpv6Local}), false},
        RouteCase{"HeaderAloneAndNoIpv6Default", Cat({kIpv4Header}), Cat({kIpv6Unreachable, kIpv6Local}), false},
        // The header line is never read as a route, even one that looks like a default route.
        RouteCase{"FirstLineIsAlwaysTheHeader", Cat({kIpv4DefaultUp}), "", false},
        RouteCase{"Ipv4ShortLinesSkipped", Cat({kIpv4Header, kIpv4Short}), "", false},
        RouteCase{"Ipv4BadFlagsCountAsRoute", Cat({kIpv4Header, kIpv4BadFlags}), "", true},
        RouteCase{"Ipv4OverflowingFlagsCountAsRoute", Cat({kIpv4Header, kIpv4HugeFlags}), "", true},
        // A default route in the first table decides before the second is read.
        RouteCase{"Ipv4DefaultBeforeIpv6", Cat({kIpv4Header, kIpv4DefaultUp}), Cat({kIpv6Local}), true},
        RouteCase{"Ipv6Default", Cat({kIpv4Header}), Cat({kIpv6Local, kIpv6Default}), true},
        RouteCase{"Ipv6Prefix40Ignored", Cat({kIpv4Header}), Cat({kIpv6DefaultPrefix40}), false},
        RouteCase{"Ipv6UnreachableDefaultIgnored", Cat({kIpv4Header}), Cat({kIpv6Unreachable}), false},
        RouteCase{"Ipv6BadFlagsCountAsRoute", Cat({kIpv4Header}), Cat({kIpv6BadFlags}), true},
        RouteCase{"Ipv6ShortLinesSkipped", Cat({kIpv4Header}), Cat({kIpv6Short}), false},
        RouteCase{"NeitherTableReadable", std::nullopt, std::nullopt, true},
        RouteCase{"OnlyIpv6WithoutDefault", std::nullopt, Cat({kIpv6Local}), false},
        RouteCase{"OnlyIpv6WithDefault", std::nullopt, Cat({kIpv6Default}), true},
        RouteCase{"OnlyIpv4WithoutDefault", Cat({kIpv4Header, kIpv4Subnet}), std::nullopt, false},
        RouteCase{"OnlyIpv4WithDefault", Cat({kIpv4Header, kIpv4DefaultUp}), std::nullopt, true}),
    [](const ::testing::TestParamInfo<RouteCase>& param_info) { return std::string(param_info.param.name); });

// The worker keeps its tables open: every check must still see what the tables hold now.
TEST_F(RouteTableFiles, KeptTablesAreReadAfreshAtEveryCheck) {
  const std::string ipv4 = Write("route", Cat({kIpv4Header, kIpv4DefaultUp}));
  const std::string ipv6 = Write("ipv6_route", std::nullopt);
  // Built after the IPv6 file was left out, so at this point only the IPv4 table exists.
  RouteTables tables(ipv4, ipv6);
  EXPECT_TRUE(tables.HasDefaultRoute());

  // Rewritten in place, shorter than before: no trace of the old default route may remain.
  std::ofstream(ipv4, std::ios::trunc) << kIpv4Header;
  // The trunc rewrite leaves only the header, which is never read as a route.
  EXPECT_FALSE(tables.HasDefaultRoute());

  // A table that could not be opened at the last check is opened at the next one.
  Write("ipv6_route", Cat({kIpv6Default}));
  // The IPv6 file now exists although it was missing when tables was built.
  EXPECT_TRUE(tables.HasDefaultRoute());
  std::ofstream(ipv6, std::ios::trunc) << kIpv6Local;
  EXPECT_FALSE(tables.HasDefaultRoute());

  // The default route now follows a non-default line, so the whole table must be scanned again.
  std::ofstream(ipv4, std::ios::trunc) << kIpv4Header << kIpv4Subnet << kIpv4DefaultUp;
  EXPECT_TRUE(tables.HasDefaultRoute());
}

// ---- Back-off ----

struct BackoffCase {
  // Each BackoffCase holds constructor arguments plus paired lists: randoms[i] is passed to the
  // i-th NextDelay call, and delays[i] is its expected result.
  const char* name;
  std::int64_t initial;
  std::int64_t maximum;
  std::int64_t jitter;
  std::vector<std::uint32_t> randoms;
  std::vector<std::int64_t> delays;
};

class BackoffTest : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffTest, YieldsTheSequence) {
  const BackoffCase& backoff_case = GetParam();
  ReconnectBackoff backoff(backoff_case.initial, backoff_case.maximum, backoff_case.jitter);
  // A length mismatch would silently skip expectations, so the test stops on it.
  ASSERT_EQ(backoff_case.randoms.size(), backoff_case.delays.size());
  for (std::size_t i = 0; i < backoff_case.randoms.size(); ++i) {
    EXPECT_EQ(backoff.NextDelay(backoff_case.randoms[i]), backoff_case.delays[i]) << "attempt " << i;
  }
}

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kLargestRandom = std::numeric_limits<std::uint32_t>::max();

// No jitter: 1000 doubles to 16000, then 32000 is capped at 30000. CorrectedValues: out-of-range
// settings still give 1 for any random. MaximumBelowInitial: 700 stays 700. DoublingSaturates:
// doubling kLargest / 2 + 1 would pass the int64 maximum, so it clamps to kLargest.
// LargestJitterKeepsTheRandom: a jitter of kLargest is larger than any uint32, so the random is
// added whole, giving 10 + 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BackoffTest,
    ::testing::Values(
        BackoffCase{"InterfaceValuesNoJitter", 1000, 30000, 500, {0, 0, 0, 0, 0, 0, 0},
                    {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        // random modulo 501: 500 -> 500, 501 -> 0, 1001 -> 500, 4294967295 -> 4294967295 % 501.
        BackoffCase{"InterfaceValuesWithJitter", 1000, 30000, 500, {500, 501, 1001, kLargestRandom},
                    {1500, 2000, 4500, 8000 + static_cast<std::int64_t>(kLargestRandom % 501)}},
        BackoffCase{"CorrectedValues", 0, -5, -1, {0, 7, kLargestRandom}, {1, 1, 1}},
        BackoffCase{"MaximumBelowInitial", 700, 100, 0, {0, 0}, {700, 700}},
        BackoffCase{"DoublingSaturates", kLargest / 2 + 1, kLargest, 0, {0, 0, 0},
                    {kLargest / 2 + 1, kLargest, kLargest}},
        BackoffCase{"JitterAdditionSaturates", kLargest - 1, kLargest, kLargest, {kLargestRandom, 1},
                    {kLargest, kLargest}},
        BackoffCase{"LargestJitterKeepsTheRandom", 10, 10, kLargest, {kLargestRandom},
                    {10 + static_cast<std::int64_t>(kLargestRandom)}}),
    [](const ::testing::TestParamInfo<BackoffCase>& param_info) { return std::string(param_info.param.name); });

// Three calls reach 1000, 2000 and 4000; after Reset the sequence restarts at 1000 and doubles
// again.
TEST(BackoffReset, StartsAgainAtTheInitialDelay) {
  ReconnectBackoff backoff(1000, 30000, 500);
  backoff.NextDelay(0);
  backoff.NextDelay(0);
  backoff.NextDelay(0);
  backoff.Reset();
  EXPECT_EQ(backoff.NextDelay(0), 1000);
  EXPECT_EQ(backoff.NextDelay(0), 2000);
}

// ---- Reconnect wait ----

// A route whose state the test sets, counting the checks and announcing each one.
class ScriptedRoute {
 public:
  // The check answers the front of the script and then the last value for ever.
  explicit ScriptedRoute(std::vector<bool> answers) : answers_(std::move(answers)) {}

  // The index is clamped to the last answer, so answers must not be empty. The notify happens
  // under the lock, so WaitForChecks sees the new count.
  bool Check() {
    std::lock_guard lock(mutex_);
    const bool answer = answers_[std::min(checks_, answers_.size() - 1)];
    ++checks_;
    changed_.notify_all();
    return answer;
  }

  // Returns false if kGenerous passes before count checks have happened.
  bool WaitForChecks(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return checks_ >= count; });
  }

  std::size_t Checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> answers_;
  std::size_t checks_ = 0;
};

class ReconnectWaitTest : public ::testing::Test {
 protected:
  // The lambda holds route by reference; each test declares the route before the coordinator, so
  // the route is destroyed after it.
  std::unique_ptr<SessionCoordinator> MakeCoordinator(ScriptedRoute& route) {
    SessionCoordinatorConfig config =
        TestCoordinatorConfig(123456, std::make_shared<MemoryHistory>(123456, nullptr), nullptr);
    config.route_check = [&route] { return route.Check(); };
    return std::make_unique<SessionCoordinator>(std::move(config), nullptr);
  }

  // Runs the wait on another thread, as the worker would.
  std::future<bool> Wait(SessionCoordinator& coordinator, std::uint64_t delay_ms, bool route_was_down) {
    // The token is a copy taken from stop_, so stop_.request_stop() in the test thread reaches the
    // waiting thread.
    return std::async(std::launch::async, [&coordinator, token = stop_.get_token(), delay_ms, route_was_down] {
      return coordinator.WaitForReconnect(token, delay_ms, route_was_down);
    });
  }

  // Shared by every wait a test starts; once stopped it stays stopped for that test.
  std::stop_source stop_;
};

// Runs on the test thread with the route always present, so only the 60 ms delay can end the wait.
TEST_F(ReconnectWaitTest, WaitsOutTheDelayWhileTheRouteStaysAndCheckItOnTheWay) {
  ScriptedRoute route({true});
  auto coordinator = MakeCoordinator(route);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(coordinator->WaitForReconnect(stop_.get_token(), 60, false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  // Once at the start and after every slice; a loaded machine may oversleep the first slice past
  // the deadline, so only two checks are certain.
  EXPECT_GE(route.Checks(), 2u);
}

// Another thread keeps calling SetPresence and SendMessage all through the wait; the wait must
// still last the full 80 ms.
TEST_F(ReconnectWaitTest, ScreenThreadNotificationsDoNotShortenIt) {
  ScriptedRoute route({true});
  auto coordinator = MakeCoordinator(route);
  std::atomic<bool> done = false;
  std::thread screen([&] {
    std::string error;
    std::string client_message_id;
    while (!done) {
      coordinator->SetPresence(2, error);
      coordinator->SendMessage(200000, "hello", client_message_id, error);
      std::this_thread::yield();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const bool result = coordinator->WaitForReconnect(stop_.get_token(), 80, false);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Set only after the wait has been timed, and the thread is joined before any expectation, so it
  // never outlives the coordinator.
  done = true;
  screen.join();
  EXPECT_TRUE(result);
  EXPECT_GE(waited, 80ms);
}

TEST_F(ReconnectWaitTest, StopRequestEndsTheLongestWaitAtOnce) {
  ScriptedRoute route({true});
  auto coordinator = MakeCoordinator(route);
  // The largest delay must neither overflow into the past nor keep a stop waiting.
  auto waiting = Wait(*coordinator, std::numeric_limits<std::uint64_t>::max(), false);
  // Three checks mean the wait is already running its slices, so the stop below ends a wait in
  // progress.
  ASSERT_TRUE(route.WaitForChecks(3));
  // The largest delay has not ended the wait on its own.
  EXPECT_NE(waiting.wait_for(0ms), std::future_status::ready);
  stop_.request_stop();
  ASSERT_EQ(waiting.wait_for(kGenerous), std::future_status::ready);
  // A wait ended by a stop reports false.
  EXPECT_FALSE(waiting.get());
}

// The stop is requested before the wait begins; route_was_down is true, so no check has to run
// first.
TEST_F(ReconnectWaitTest, StopRequestedBeforehandEndsItWithoutWaiting) {
  ScriptedRoute route({true});
  auto coordinator = MakeCoordinator(route);
  stop_.request_stop();
  auto waiting = Wait(*coordinator, std::numeric_limits<std::uint64_t>::max(), true);
  ASSERT_EQ(waiting.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

// A wait that a returning route ends; the delay is always the largest, so only the route can end
// it.
struct RouteReturnCase {
  const char* name;
  bool route_was_down;
  std::vector<bool> answers;   // the route check's answers, in order
  std::size_t checks_to_end;   // the check after which the wait ends
};

class RouteReturnTest : public ReconnectWaitTest, public ::testing::WithParamInterface<RouteReturnCase> {};

TEST_P(RouteReturnTest, EndsWhenALostRouteComesBack) {
  const RouteReturnCase& route_case = GetParam();
  ScriptedRoute route(route_case.answers);
  auto coordinator = MakeCoordinator(route);
  // The maximum delay means a true result can only come from the route coming back.
  auto waiting = Wait(*coordinator, std::numeric_limits<std::uint64_t>::max(), route_case.route_was_down);
  ASSERT_EQ(waiting.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(route.Checks(), route_case.checks_to_end);
}

// LostAndBackDuringTheWait: the start check and the first slice see the route, the third check
// finds it lost, and the fourth finds it back, so the wait ends after 4 checks. FoundDownAtStart:
// false, false, then true ends it after 3 checks.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteReturnTest,
    ::testing::Values(
        // Entered with the route down: no check at the start, the first slice's check ends it.
        RouteReturnCase{"DownOnEntryBackAtFirstSlice", true, {true}, 1},
        RouteReturnCase{"DownOnEntryBackLater", true, {false, false, true}, 3},
        // Found down by the check at the start.
        RouteReturnCase{"FoundDownAtStart", false, {false, false, true}, 3},
        // Present at the start, lost during the wait, then back.
        RouteReturnCase{"LostAndBackDuringTheWait", false, {true, true, false, true}, 4}),
    [](const ::testing::TestParamInfo<RouteReturnCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::tui
