#pragma once

// Small helpers for looking at protocol bytes in tests: hexadecimal text in both
// directions and a list of the top-level records of an encoded message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::protocol::v1::testing {

// "08 01 62 00" for the bytes 0x08 0x01 0x62 0x00; an empty text for no bytes.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!text.empty()) {
      text += ' ';
    }
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// The bytes written as "08 01 62 00" (spaces ignored); the digits must be valid.
inline std::string Bytes(std::string_view hex) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    return c - 'a' + 10;
  };
  std::string bytes;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') {
      continue;
    }
    if (high < 0) {
      high = value(c);
    } else {
      bytes += static_cast<char>((high << 4) | value(c));
      high = -1;
    }
  }
  return bytes;
}

// The top-level records of a well-formed encoding as "number:wiretype" joined by spaces,
// e.g. "1:0 2:2" for a varint field 1 followed by a length-delimited field 2. Returns
// "malformed" when the bytes cannot be walked.
inline std::string Records(std::string_view bytes) {
  std::size_t pos = 0;
  const auto read_varint = [&](std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= bytes.size()) {
        return false;
      }
      const auto byte = static_cast<unsigned char>(bytes[pos++]);
      out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        return true;
      }
    }
    return false;
  };
  std::string text;
  while (pos < bytes.size()) {
    std::uint64_t tag = 0;
    if (!read_varint(tag)) {
      return "malformed";
    }
    const auto wire_type = static_cast<unsigned>(tag & 7);
    std::uint64_t skip = 0;
    switch (wire_type) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!read_varint(ignored)) {
          return "malformed";
        }
        break;
      }
      case 1:
        skip = 8;
        break;
      case 2:
        if (!read_varint(skip)) {
          return "malformed";
        }
        break;
      case 5:
        skip = 4;
        break;
      default:
        return "malformed";
    }
    if (skip > bytes.size() - pos) {
      return "malformed";
    }
    pos += static_cast<std::size_t>(skip);
    if (!text.empty()) {
      text += ' ';
    }
    text += std::to_string(tag >> 3) + ':' + std::to_string(wire_type);
  }
  return text;
}

}  // namespace zelk::protocol::v1::testing
