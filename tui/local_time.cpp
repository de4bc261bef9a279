/*
 * Turns a Unix time in milliseconds into local wall-clock text, with one fixed phrase when the
 * time is not positive or the C library cannot convert it.
 */
#include "tui/local_time.h"

#include <ctime>

namespace zelk::tui {

std::string FormatLocalTime(std::int64_t unix_milliseconds) {
  static constexpr char kUnknown[] = "unknown time";
  if (unix_milliseconds <= 0) return kUnknown;
  // Whole seconds only: 90061999 ms becomes 90061 s, and the minute format drops seconds anyway.
  const std::time_t seconds = static_cast<std::time_t>(unix_milliseconds / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return kUnknown;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  if (length == 0) return kUnknown;
  return std::string(text, length);
}

}  // namespace zelk::tui
