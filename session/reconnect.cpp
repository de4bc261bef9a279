#include "session/reconnect.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "session/session_coordinator.h"

namespace zelk::tui {
namespace {

constexpr std::uint64_t kRouteUpFlag = 0x1;

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (stream >> field) {
    fields.push_back(std::move(field));
  }
  return fields;
}

// Reads the leading hexadecimal digits of a field. False when the field does not begin with one
// or the number does not fit 64 bits; trailing characters after the digits are ignored.
bool ParseHexFlags(std::string_view field, std::uint64_t& value) {
  value = 0;
  std::size_t digits = 0;
  for (const char c : field) {
    std::uint64_t nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      return false;
    }
    value = (value << 4) | nibble;
    ++digits;
  }
  return digits > 0;
}

enum class TableVerdict { kRoute, kNoRoute, kUnreadable };

// IPv4 table: a header line, then one route per line; destination is field 2, flags field 4.
TableVerdict ScanIpv4Table(const std::string& path) {
  std::ifstream table(path);
  if (!table.is_open()) {
    return TableVerdict::kUnreadable;
  }
  std::string line;
  std::getline(table, line);  // column header
  while (std::getline(table, line)) {
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 4) {
      continue;
    }
    std::uint64_t flags = 0;
    if (!ParseHexFlags(fields[3], flags)) {
      return TableVerdict::kRoute;  // a table we cannot read must not keep the session offline
    }
    if (fields[1] == "00000000" && (flags & kRouteUpFlag) != 0) {
      return TableVerdict::kRoute;
    }
  }
  return TableVerdict::kNoRoute;
}

// IPv6 table: no header; destination is field 1, prefix length field 2, flags field 9.
TableVerdict ScanIpv6Table(const std::string& path) {
  std::ifstream table(path);
  if (!table.is_open()) {
    return TableVerdict::kUnreadable;
  }
  static const std::string kAnyDestination(32, '0');
  std::string line;
  while (std::getline(table, line)) {
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 10) {
      continue;
    }
    std::uint64_t flags = 0;
    if (!ParseHexFlags(fields[8], flags)) {
      return TableVerdict::kRoute;
    }
    if (fields[0] == kAnyDestination && fields[1] == "00" && (flags & kRouteUpFlag) != 0) {
      return TableVerdict::kRoute;
    }
  }
  return TableVerdict::kNoRoute;
}

}  // namespace

bool HasDefaultRouteInTables(const std::string& ipv4_table_path, const std::string& ipv6_table_path) {
  const TableVerdict ipv4 = ScanIpv4Table(ipv4_table_path);
  if (ipv4 == TableVerdict::kRoute) {
    return true;
  }
  const bool provisional = ipv4 == TableVerdict::kUnreadable;
  switch (ScanIpv6Table(ipv6_table_path)) {
    case TableVerdict::kRoute:
      return true;
    case TableVerdict::kNoRoute:
      return false;
    case TableVerdict::kUnreadable:
      break;
  }
  return provisional;
}

bool HasDefaultRoute() { return HasDefaultRouteInTables("/proc/net/route", "/proc/net/ipv6_route"); }

ReconnectBackoff::ReconnectBackoff(std::int64_t initial, std::int64_t maximum, std::int64_t jitter)
    : initial_ms(initial > 0 ? initial : 1),
      max_ms(maximum >= initial_ms ? maximum : initial_ms),
      jitter_ms(jitter >= 0 ? jitter : 0),
      current_ms(initial_ms) {}

std::int64_t ReconnectBackoff::NextDelay(std::uint32_t random) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // jitter_ms + 1 fits an unsigned 64-bit value for every non-negative jitter.
  const auto span = static_cast<std::uint64_t>(std::max<std::int64_t>(jitter_ms, 0)) + 1;
  const auto addition = static_cast<std::int64_t>(static_cast<std::uint64_t>(random) % span);
  const std::int64_t base = std::max<std::int64_t>(current_ms, 1);
  const std::int64_t delay = base > kLargest - addition ? kLargest : base + addition;
  const std::int64_t doubled = base > kLargest / 2 ? kLargest : base * 2;
  current_ms = std::min(max_ms, doubled);
  return delay;
}

void ReconnectBackoff::Reset() { current_ms = initial_ms; }

bool SessionCoordinator::WaitForReconnect(std::stop_token stop, std::uint64_t delay_ms,
                                          bool route_was_down) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Saturate: a delay too long for the clock waits until a stop or a returning route.
  const auto room_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      delay_ms >= static_cast<std::uint64_t>(room_ms.count())
          ? Clock::time_point::max()
          : start + std::chrono::milliseconds(static_cast<std::int64_t>(delay_ms));

  bool down = route_was_down || !CheckRoute();
  const std::int64_t poll_ms = std::max<std::int64_t>(config.route_poll_interval_ms, 1);
  while (true) {
    if (stop.stop_requested()) {
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return true;
    }
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // A wait shorter than a millisecond would spin; the deadline check above ends the loop.
    const std::int64_t slice_ms = std::max<std::int64_t>(std::min<std::int64_t>(poll_ms, left_ms), 1);
    {
      std::unique_lock lock(state_mutex);
      // Only a stop ends the slice early: the screen thread's notifications wake the condition,
      // which then finds no stop and waits on.
      wake_cv.wait_until(lock, stop, now + std::chrono::milliseconds(slice_ms), [] { return false; });
    }
    if (stop.stop_requested()) {
      return false;
    }
    const bool ok = CheckRoute();
    if (down && ok) {
      return true;
    }
    down = down || !ok;
  }
}

}  // namespace zelk::tui
