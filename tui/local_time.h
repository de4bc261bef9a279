// The local wall-clock form of a Unix time, shared by the views that show when something happened.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::tui {

// unix_milliseconds in the process's time zone as "YYYY-MM-DD HH:MM" (24-hour clock, no seconds);
// "unknown time" for a time of 0 or less or one the C library cannot convert.
std::string FormatLocalTime(std::int64_t unix_milliseconds);

}  // namespace zelk::tui
