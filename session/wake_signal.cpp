#include "session/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zelk::tui {

WakeSignal::WakeSignal() noexcept : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void WakeSignal::Notify() noexcept {
  if (descriptor_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (never reached in practice) is still readable, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(descriptor_, &one, sizeof one);
}

bool WakeSignal::Drain() noexcept {
  if (descriptor_ < 0) return false;
  std::uint64_t count = 0;
  return ::read(descriptor_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace zelk::tui
