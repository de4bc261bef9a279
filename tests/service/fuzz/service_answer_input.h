// What the service-answer fuzz target and its seed writer share: the input format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::tui::fuzzing {

// One answer of the service, and one endpoint text, taken from an input: a flags byte, the HTTP
// status (two bytes, little-endian), then three texts, each a two-byte little-endian length and
// that many bytes: the header lines, the endpoint text and the body. A length longer than what
// remains takes the rest; missing parts are empty.
struct ServiceAnswerInput {
  // Bit 0: an account answer is expected with 201 (account creation) instead of 200 (login).
  // Bit 7: the body limit is half the body, so that the body overflows. Bits 1-6: the size of
  // the pieces the body arrives in, less one.
  std::uint8_t flags = 0;
  std::int64_t http_status = 0;
  std::string_view headers;
  std::string_view endpoint;
  std::string_view body;
};

inline ServiceAnswerInput ReadServiceAnswerInput(const std::uint8_t* data, std::size_t size) {
  ServiceAnswerInput input;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto take_byte = [&rest]() -> std::uint8_t {
    if (rest.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return byte;
  };
  const auto take_number = [&take_byte]() {
    const std::size_t low = take_byte();
    return low | (static_cast<std::size_t>(take_byte()) << 8);
  };
  const auto take_text = [&rest, &take_number]() {
    const std::size_t length = take_number();
    const std::string_view text = rest.substr(0, length);
    rest.remove_prefix(text.size());
    return text;
  };
  input.flags = take_byte();
  input.http_status = static_cast<std::int64_t>(take_number());
  input.headers = take_text();
  input.endpoint = take_text();
  input.body = take_text();
  return input;
}

inline std::string WriteServiceAnswerInput(std::uint8_t flags, std::uint16_t http_status,
                                           std::string_view headers, std::string_view endpoint,
                                           std::string_view body) {
  std::string input(1, static_cast<char>(flags));
  const auto put_number = [&input](std::size_t value) {
    input += static_cast<char>(value & 0xFF);
    input += static_cast<char>((value >> 8) & 0xFF);
  };
  put_number(http_status);
  for (const std::string_view text : {headers, endpoint, body}) {
    put_number(text.size());
    input += text;
  }
  return input;
}

}  // namespace zelk::tui::fuzzing
