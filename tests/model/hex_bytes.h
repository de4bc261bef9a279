// Hex-escaped form of a byte string ("41 FF 00 "), so that a failing case says which bytes it held.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zelk::tui {

inline std::string HexBytes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

}  // namespace zelk::tui
