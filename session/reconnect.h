// When the session worker tries to connect again: the local default-route check and the doubling,
// capped and randomized delay between attempts. The wait that spends the delay is
// SessionCoordinator::WaitForReconnect (session/session_coordinator.h).
#pragma once

#include <cstdint>
#include <string>

namespace zelk::tui {

// True when the kernel's routing tables (/proc/net/route, then /proc/net/ipv6_route) hold an
// active default route, or when neither table can be read (the check cannot tell). Reads files
// only; keeps no state.
bool HasDefaultRoute();

// HasDefaultRoute on the given table files instead of the kernel's.
bool HasDefaultRouteInTables(const std::string& ipv4_table_path, const std::string& ipv6_table_path);

// The same check on tables kept open: each check reads them afresh from their start, without
// looking their paths up again. The session worker checks the route at every turn, four times a
// second while nothing happens, and the path lookup under /proc was most of an idle turn's cost.
// A table that cannot be opened is tried again at the next check. For one thread at a time.
class RouteTables {
 public:
  RouteTables();  // the kernel's tables
  RouteTables(std::string ipv4_table_path, std::string ipv6_table_path);
  ~RouteTables();
  RouteTables(const RouteTables&) = delete;
  RouteTables& operator=(const RouteTables&) = delete;

  bool HasDefaultRoute();

 private:
  struct Table {
    std::string path;
    int descriptor = -1;
  };
  // The whole table into content_; false when it cannot be opened or read.
  bool Read(Table& table);

  Table ipv4_;
  Table ipv6_;
  std::string content_;  // kept between checks so that a check allocates nothing
};

// The delay before the next connection attempt: starts at initial_ms, doubles after each attempt
// up to max_ms, and gets up to jitter_ms of random addition. The arithmetic saturates, so no
// configured value can overflow it.
class ReconnectBackoff {
 public:
  // A non-positive initial counts as 1, a maximum below the initial as the initial, a negative
  // jitter as 0.
  ReconnectBackoff(std::int64_t initial, std::int64_t maximum, std::int64_t jitter);

  // The current base delay plus (random modulo (jitter_ms + 1)); then the base doubles, capped.
  std::int64_t NextDelay(std::uint32_t random);
  // The next base delay is the initial one again (after each online event).
  void Reset();

  std::int64_t initial_ms = 1;
  std::int64_t max_ms = 1;
  std::int64_t jitter_ms = 0;
  std::int64_t current_ms = 1;  // the next base delay
};

}  // namespace zelk::tui
