/*
 * Gives the text checks and parsers used by the validation code: strict UTF-8 decoding of one
 * sequence at a time, code point counting, e-mail, language tag, UUID and birth date checks, and
 * overflow-checked decimal parsing. Each works on a string_view without allocating and reports
 * failure by its result. The birth date check has an as-of form that takes today's date as days
 * since 1970-01-01 UTC, which IsValidBirthDate fills from the system clock.
 */
#include "model/validators.h"

#include <chrono>
#include <cstring>

namespace zelk::tui {

namespace {

// A continuation byte has the bit pattern 10xxxxxx.
constexpr bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0U) == 0x80U; }

constexpr bool InRange(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

constexpr bool IsLowerAscii(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool IsUpperAscii(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) noexcept {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsAsciiWhite(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool IsLeapYear(std::int32_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1..12; the only caller checks this before calling.
constexpr std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) noexcept {
  constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
constexpr std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
  // Treats March as the first month so that the leap day falls at the end of the year; for
  // 1970-01-01 the year becomes 1969, the era 4, day_of_year 306, and the result 584388 + 135080 -
  // 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::int64_t TodayDaysSinceEpochUtc() noexcept {
  const auto now = std::chrono::system_clock::now();
  // system_clock counts from the Unix epoch in UTC, so flooring to whole days gives the UTC
  // calendar day.
  return std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
}

}  // namespace

std::size_t Utf8SequenceLengthAt(std::string_view text, std::size_t position) noexcept {
  if (position >= text.size()) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + position;
  const std::size_t available = text.size() - position;
  const unsigned char lead = bytes[0];
  if (lead <= 0x7F) return 1;
  // The well-formed sequences of the Unicode Standard (Table 3-7): the lead byte fixes the length
  // and the range of the second byte; later bytes are 80..BF.
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // C0, C1 and F5..FF never start a well-formed sequence, so they reach the final else and give 0.
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    second_low = 0xA0;
  } else if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    second_high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4;
    second_low = 0x90;
  } else if (InRange(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    second_high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected rather than read past the end.
  if (available < length) return 0;
  if (!InRange(bytes[1], second_low, second_high)) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(bytes[k])) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8SequenceLengthAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::uint64_t CountCodePoints(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint64_t count = 0;
  std::size_t i = 0;
  // Sixteen bytes at a time: a byte is a continuation byte when bit 7 is set and bit 6 is clear.
  for (; size - i >= 16; i += 16) {
    std::uint64_t words[2];
    // memcpy reads the bytes without alignment or aliasing assumptions; byte order does not matter
    // because only the number of set bits is used.
    std::memcpy(words, bytes + i, sizeof words);
    for (const std::uint64_t word : words) {
      // Shifting left by one moves each byte's bit 6 to its bit 7, so the mask keeps bit 7 only
      // where bit 6 is clear; bits carried into the next byte's bit 0 are masked off.
      const std::uint64_t continuation = word & ~(word << 1) & 0x8080808080808080ULL;
      count += 8 - static_cast<std::uint64_t>(__builtin_popcountll(continuation));
    }
  }
  for (; i < size; ++i) {
    if (!IsContinuation(bytes[i])) ++count;
  }
  return count;
}

bool IsUtf8WithinCodePoints(std::string_view text, std::uint64_t max_code_points) noexcept {
  if (!IsValidUtf8(text)) return false;
  // Every code point takes at least one byte, so a short text needs no count.
  if (text.size() <= max_code_points) return true;
  return CountCodePoints(text) <= max_code_points;
}

bool IsUtf8Within256CodePoints(std::string_view text) noexcept {
  return IsUtf8WithinCodePoints(text, kDefaultCodePointLimit);
}

bool IsValidPublicEmail(std::string_view text) noexcept {
  // An empty address is allowed; otherwise exactly one '@' with text on both sides, so "a@b"
  // passes and "@b", "a@" and "a@b@c" fail.
  if (text.empty()) return true;
  if (text.size() > kMaxPublicEmailBytes) return false;
  if (!IsValidUtf8(text)) return false;
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at == text.size() - 1) return false;
  return text.find('@', at + 1) == std::string_view::npos;
}

std::string_view TrimAsciiView(std::string_view text) noexcept {
  while (!text.empty() && IsAsciiWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool IsValidLanguageTag(std::string_view text) noexcept {
  if (text.empty()) return false;
  const std::size_t hyphen = text.find('-');
  // "en", "haw" and "pt-BR" pass; "EN", "en-us" and "en-BR-x" fail, the last because everything
  // after the first hyphen is the region.
  const std::string_view language = hyphen == std::string_view::npos ? text : text.substr(0, hyphen);
  if (language.size() != 2 && language.size() != 3) return false;
  for (const char c : language) {
    if (!IsLowerAscii(c)) return false;
  }
  if (hyphen == std::string_view::npos) return true;
  const std::string_view region = text.substr(hyphen + 1);
  return region.size() == 2 && IsUpperAscii(region[0]) && IsUpperAscii(region[1]);
}

bool ParseDecimalField(std::string_view text, std::size_t start, std::size_t length,
                       std::int32_t& value) noexcept {
  // The whole field must lie inside the text; written so that start + length cannot wrap.
  if (start > text.size() || length > text.size() - start) return false;
  std::string_view field = text.substr(start, length);
  bool negative = false;
  if (!field.empty() && field.front() == '-') {
    negative = true;
    field.remove_prefix(1);
  }
  if (field.empty()) return false;
  std::uint32_t magnitude = 0;
  for (const char c : field) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Rejects a digit that would carry magnitude past UINT32_MAX before the multiplication
    // happens.
    if (magnitude > (UINT32_MAX - digit) / 10U) return false;
    magnitude = magnitude * 10U + digit;
  }
  if (negative) {
    if (magnitude > 2147483648U) return false;
    // 2147483648 is handled apart because negating it as int32_t would overflow; "-2147483648"
    // gives INT32_MIN.
    value = magnitude == 2147483648U ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
  } else {
    if (magnitude > 2147483647U) return false;
    value = static_cast<std::int32_t>(magnitude);
  }
  return true;
}

bool ParseStrictDecimal(std::string_view text, std::uint64_t& value) noexcept {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // No sign, space or empty text is accepted; "18446744073709551616" fails here instead of
    // wrapping.
    if (result > (UINT64_MAX - digit) / 10U) return false;
    result = result * 10U + digit;
  }
  value = result;
  return true;
}

bool IsValidBirthDateAsOf(std::string_view text, std::int64_t today_days_since_epoch) noexcept {
  if (text.empty()) return true;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  // The hyphen positions are checked first, so each field is exactly the digits between them; a
  // year like "-999" parses but fails the 1900 floor.
  if (!ParseDecimalField(text, 0, 4, year) || !ParseDecimalField(text, 5, 2, month) ||
      !ParseDecimalField(text, 8, 2, day)) {
    return false;
  }
  if (year < 1900) return false;
  if (month < 1 || month > 12) return false;
  // Month is range-checked first because DaysInMonth indexes by it; "1900-02-29" fails since 1900
  // is not a leap year, while "2000-02-29" passes.
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  return DaysFromCivil(year, month, day) <= today_days_since_epoch;
}

bool IsValidBirthDate(std::string_view text) noexcept {
  return IsValidBirthDateAsOf(text, TodayDaysSinceEpochUtc());
}

bool IsCanonicalUuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The 8-4-4-4-12 layout of hex digits in either case; version and variant digits are not
    // checked.
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

}  // namespace zelk::tui
