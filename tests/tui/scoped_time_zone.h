// Sets the process's time zone for the lifetime of the guard and restores the one it found.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zelk::tui::testing {

class ScopedTimeZone {
 public:
  // tz is a POSIX TZ value, for example "UTC0" or "<+02>-2" (two hours ahead of UTC).
  explicit ScopedTimeZone(const char* tz) {
    if (const char* found = std::getenv("TZ")) saved_ = found;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace zelk::tui::testing
