// What the account flow tests share: a gate that holds an account request until the test lets it
// go, typing into the focused input, and applying the outcome of a finished request the way the
// screen loop does (the worker's wake-up, then Event::Custom through the key handler).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>

#include "tests/tui/live_test_support.h"

namespace zelk::tui::testing {

// 43 base64url characters: the form of every token the service hands out.
inline const std::string kSessionToken = "sessionTokenABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
inline const std::string kVerificationToken = "verificationTokenABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline const std::string kRegistrationToken = "registrationTokenABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Holds a request on the auth worker until Open; a test waits for the request to have arrived.
class Gate {
 public:
  // Called by the double on the worker: marks the request as arrived and waits to be let go.
  void Pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitArrived() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// Types the text into the focused component, one key at a time.
inline void Type(LiveUiState& state, const std::string& text) {
  for (const char c : text) state.root->OnEvent(ftxui::Event::Character(c));
}

// Waits for the worker's wake-up number `wake` (counted from the start of the test), then hands
// the screen loop's Event::Custom to the key handler, which applies the outcome.
inline void ApplyAfterWake(LiveDoubles& doubles, LiveUiState& state, int wake) {
  ASSERT_TRUE(doubles.wakes.WaitFor(wake)) << "the auth worker never woke the screen";
  EXPECT_TRUE(state.root->OnEvent(ftxui::Event::Custom));
  EXPECT_FALSE(state.busy);
}

}  // namespace zelk::tui::testing
