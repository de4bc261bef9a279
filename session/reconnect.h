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
