#include "session/reconnect.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "session/session_coordinator.h"

namespace zelk::tui {
namespace {

constexpr std::uint64_t kRouteUpFlag = 0x1;

constexpr const char* kKernelIpv4Table = "/proc/net/route";
constexpr const char* kKernelIpv6Table = "/proc/net/ipv6_route";

// Calls visit with the white-space separated fields of each line until it returns a verdict.
template <typename Visit>
std::optional<bool> ForEachLine(std::string_view text, bool skip_header, Visit visit) {
  std::array<std::string_view, 10> fields;
  bool header = skip_header;
  while (!text.empty()) {
    const std::size_t line_end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, line_end);
    text.remove_prefix(std::min(line_end + 1, text.size()));
    if (std::exchange(header, false)) {
      continue;
    }
    std::size_t count = 0;
    while (count < fields.size()) {
      const std::size_t begin = line.find_first_not_of(" \t\r\v\f");
      if (begin == std::string_view::npos) {
        break;
      }
      line.remove_prefix(begin);
      const std::size_t end = std::min(line.find_first_of(" \t\r\v\f"), line.size());
      fields[count++] = line.substr(0, end);
      line.remove_prefix(end);
    }
    if (const std::optional<bool> verdict = visit(fields, count)) {
      return verdict;
    }
  }
  return std::nullopt;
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

// IPv4 table: a header line, then one route per line; destination is field 2, flags field 4.
// True when it holds an active default route or a line whose flags cannot be read (a table we
// cannot read must not keep the session offline).
bool Ipv4TableHasRoute(std::string_view table) {
  return ForEachLine(table, /*skip_header=*/true,
                     [](const std::array<std::string_view, 10>& fields, std::size_t count) -> std::optional<bool> {
                       if (count < 4) {
                         return std::nullopt;
                       }
                       std::uint64_t flags = 0;
                       if (!ParseHexFlags(fields[3], flags) ||
                           (fields[1] == "00000000" && (flags & kRouteUpFlag) != 0)) {
                         return true;
                       }
                       return std::nullopt;
                     })
      .value_or(false);
}

// IPv6 table: no header; destination is field 1, prefix length field 2, flags field 9.
bool Ipv6TableHasRoute(std::string_view table) {
  constexpr std::string_view kAnyDestination = "00000000000000000000000000000000";
  return ForEachLine(table, /*skip_header=*/false,
                     [&](const std::array<std::string_view, 10>& fields, std::size_t count) -> std::optional<bool> {
                       if (count < 10) {
                         return std::nullopt;
                       }
                       std::uint64_t flags = 0;
                       if (!ParseHexFlags(fields[8], flags) ||
                           (fields[0] == kAnyDestination && fields[1] == "00" && (flags & kRouteUpFlag) != 0)) {
                         return true;
                       }
                       return std::nullopt;
                     })
      .value_or(false);
}

void CloseTable(int& descriptor) {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
}

}  // namespace

bool HasDefaultRouteInTables(const std::string& ipv4_table_path, const std::string& ipv6_table_path) {
  return RouteTables(ipv4_table_path, ipv6_table_path).HasDefaultRoute();
}

bool HasDefaultRoute() { return RouteTables().HasDefaultRoute(); }

RouteTables::RouteTables() : RouteTables(kKernelIpv4Table, kKernelIpv6Table) {}

RouteTables::RouteTables(std::string ipv4_table_path, std::string ipv6_table_path)
    : ipv4_{std::move(ipv4_table_path)}, ipv6_{std::move(ipv6_table_path)} {}

RouteTables::~RouteTables() {
  CloseTable(ipv4_.descriptor);
  CloseTable(ipv6_.descriptor);
}

bool RouteTables::Read(Table& table) {
  // A kept descriptor that fails is opened again once: the table may have been replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (table.descriptor < 0) {
      table.descriptor = ::open(table.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (table.descriptor < 0) {
        return false;
      }
    }
    content_.clear();
    // Reading from offset 0 makes the kernel produce the table anew.
    std::array<char, 4096> chunk;
    off_t offset = 0;
    ssize_t got = 0;
    while ((got = ::pread(table.descriptor, chunk.data(), chunk.size(), offset)) > 0 ||
           (got < 0 && errno == EINTR)) {
      if (got > 0) {
        content_.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
      }
    }
    if (got == 0) {
      return true;
    }
    CloseTable(table.descriptor);
  }
  return false;
}

bool RouteTables::HasDefaultRoute() {
  const bool ipv4_readable = Read(ipv4_);
  if (ipv4_readable && Ipv4TableHasRoute(content_)) {
    return true;
  }
  if (!Read(ipv6_)) {
    return !ipv4_readable;  // neither table readable: the check cannot tell
  }
  return Ipv6TableHasRoute(content_);
}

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
