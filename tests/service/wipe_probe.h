// Remembers where a secret string keeps its bytes, so a test can check after a call that the
// string was emptied in place and that every byte of its buffer is zero.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace zelk::tui {

class WipeProbe {
 public:
  explicit WipeProbe(const std::string& secret)
      : secret_(secret), buffer_(secret.data()), capacity_(secret.capacity()) {}

  // Empty, same buffer, and all bytes of the buffer zero (the terminator slot included).
  ::testing::AssertionResult Wiped() const {
    if (!secret_.empty()) return ::testing::AssertionFailure() << "the string is not empty";
    if (secret_.data() != buffer_) {
      return ::testing::AssertionFailure() << "the string was given another buffer";
    }
    for (std::size_t i = 0; i <= capacity_; ++i) {
      if (buffer_[i] != '\0') {
        return ::testing::AssertionFailure() << "byte " << i << " of the buffer is not zero";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const std::string& secret_;
  const char* buffer_;
  std::size_t capacity_;
};

}  // namespace zelk::tui
