// Checks for texts and identifiers where data enters a layer. Pure functions over byte views
// (the texts need not be terminated): they allocate nothing, keep no state, never throw and are
// safe on any thread. Each reports by its result only; callers choose the words of an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::tui {

// The most common code-point limit of a text field.
inline constexpr std::uint64_t kDefaultCodePointLimit = 256;
// Longest public e-mail address accepted, in bytes.
inline constexpr std::size_t kMaxPublicEmailBytes = 320;

// True when the whole text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray or cut-off sequences). The empty text and control characters are valid.
bool IsValidUtf8(std::string_view text) noexcept;

// The length (1..4) of the well-formed UTF-8 sequence that starts at text[position], or 0 when the
// byte there starts none (a stray continuation byte, C0, C1, F5..FF, or a lead byte whose sequence
// is cut short by the end, overlong, a surrogate or above U+10FFFF) or position is past the end.
std::size_t Utf8SequenceLengthAt(std::string_view text, std::size_t position) noexcept;

// The number of bytes that are not UTF-8 continuation bytes (top bits 10). Equals the number of
// code points once the text has passed IsValidUtf8.
std::uint64_t CountCodePoints(std::string_view text) noexcept;

// True when the text is valid UTF-8 and holds at most max_code_points code points.
bool IsUtf8WithinCodePoints(std::string_view text, std::uint64_t max_code_points) noexcept;

// IsUtf8WithinCodePoints with the limit fixed at 256 code points.
bool IsUtf8Within256CodePoints(std::string_view text) noexcept;

// True for an empty text, or for at most 320 bytes of valid UTF-8 holding exactly one at sign that
// is neither the first nor the last byte. Nothing else is checked.
bool IsValidPublicEmail(std::string_view text) noexcept;

// A view into the same text without leading and trailing space, TAB, LF and CR (only those four
// bytes count as white space).
std::string_view TrimAsciiView(std::string_view text) noexcept;

// True for two or three lower-case ASCII letters, optionally followed by "-" and exactly two
// upper-case ASCII letters ("en", "deu", "pt-BR", "yue-HK").
bool IsValidLanguageTag(std::string_view text) noexcept;

// Parses text[start, start + length) as one whole decimal integer: an optional leading "-", then
// one or more ASCII digits and nothing else, fitting a signed 32-bit value. Returns false when the
// field does not lie wholly inside the text (nothing past the end is read); on false, value is not
// to be relied on.
bool ParseDecimalField(std::string_view text, std::size_t start, std::size_t length,
                       std::int32_t& value) noexcept;

// Reads the whole text as an unsigned decimal number: one or more ASCII digits (leading zeros
// allowed) and nothing else, no sign, space or line break, within 64 bits. On false, value is
// left unchanged. Each caller applies its own range and sentence.
bool ParseStrictDecimal(std::string_view text, std::uint64_t& value) noexcept;

// True for an empty text, or a real proleptic Gregorian date "YYYY-MM-DD" from 1900-01-01 through
// today (the current UTC date).
bool IsValidBirthDate(std::string_view text) noexcept;

// IsValidBirthDate with "today" given as whole days since 1970-01-01 (UTC).
bool IsValidBirthDateAsOf(std::string_view text, std::int64_t today_days_since_epoch) noexcept;

// True for exactly 36 bytes in the 8-4-4-4-12 form: "-" at positions 8, 13, 18 and 23 and a
// hexadecimal digit of either case everywhere else. Version and variant are not checked.
bool IsCanonicalUuid(std::string_view text) noexcept;

}  // namespace zelk::tui
