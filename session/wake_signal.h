// A wake-up that the screen thread gives the session worker while the worker blocks on its
// connection: an event descriptor that stays readable from the first Notify until the next Drain.
#pragma once

namespace zelk::tui {

class WakeSignal {
 public:
  // Without an event descriptor (the system refused one) Descriptor is -1 and the worker simply
  // waits out its receive slices.
  WakeSignal() noexcept;
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  int Descriptor() const noexcept { return descriptor_; }
  // Any thread: makes the descriptor readable.
  void Notify() noexcept;
  // The waiting thread: makes it quiet again; true when it had been notified since the last drain.
  bool Drain() noexcept;

 private:
  int descriptor_ = -1;
};

}  // namespace zelk::tui
