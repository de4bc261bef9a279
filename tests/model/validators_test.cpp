/*
 * Exercises the input checks for user-entered text: UTF-8 validity and sequence length, code-point
 * counting and limits, email shape, ASCII trimming, language tags, bounded decimal parsing, birth
 * dates and canonical UUIDs. Most tests are tables of inputs with expected results. HexBytes
 * prints failing inputs as bytes, because many of them are not valid UTF-8. Several cases build a
 * string_view that stops short of a longer buffer, so reading past the view's end would change the
 * answer. Birth dates are checked against a fixed day through IsValidBirthDateAsOf, and against
 * the real UTC clock through IsValidBirthDate.
 */
#include "model/validators.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "tests/model/hex_bytes.h"

namespace zelk::tui {
namespace {

using namespace std::string_literals;

// Shared row type for the tables whose answer is a plain yes or no.
struct TextCase {
  std::string text;
  bool expected;
};

TEST(IsValidUtf8Test, AcceptsExactlyTheWellFormedSequences) {
  // The std::string_literals suffix on the NUL row keeps all three bytes; a plain literal
  // converted to std::string would stop at the NUL.
  const TextCase cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"a\0b"s, true},                  // NUL and other controls are valid UTF-8
      {"\x7F\x01\x1B", true},
      {"\xC2\x80", true},               // smallest two-byte form
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},           // smallest three-byte form
      {"\xED\x9F\xBF", true},           // just below the surrogates
      {"\xEE\x80\x80", true},           // just above the surrogates
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},       // smallest four-byte form
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xF0\x9F\x98\x80 ok", true},
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},              // overlong
      {"\xE0\x9F\xBF", false},          // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},      // overlong four-byte form
      {"\xED\xA0\x80", false},          // surrogate
      {"\xED\xBF\xBF", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                  // lone continuation byte
      {"a\xBF", false},
      {"\xC3", false},                  // cut off by the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3x", false},                 // continuation byte missing
      {"\xE2\x28\xA1", false},
      {"\xF0\x9F\x98\x28", false},
      {"\xC3\xA9\x80", false},          // extra continuation after a valid sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.expected) << HexBytes(c.text);
  }
}

TEST(IsValidUtf8Test, ReadsOnlyTheGivenBytes) {
  // The view stops inside a sequence; the byte after it would complete it.
  const char buffer[] = "ab\xC3\xA9";
  // A length of 3 cuts the view after a two-byte lead byte, and a length of 4 includes its
  // continuation byte.
  EXPECT_FALSE(IsValidUtf8(std::string_view(buffer, 3)));
  EXPECT_TRUE(IsValidUtf8(std::string_view(buffer, 4)));
}

TEST(Utf8SequenceLengthAtTest, GivesTheLengthOfEachWellFormedSequenceOrZero) {
  // Bytes are a, a two-byte, a three-byte and a four-byte character, then a stray continuation
  // byte and a lead byte with nothing after it.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xC3";
  // Only the first byte of each complete sequence gets its length; continuation bytes, the stray
  // byte and the lead byte cut off at the end all give 0.
  const std::size_t expected[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(Utf8SequenceLengthAt(text, i), expected[i]) << "position " << i;
  }
  // Positions at or past the end give 0, including one well beyond it.
  EXPECT_EQ(Utf8SequenceLengthAt(text, text.size()), 0U);
  EXPECT_EQ(Utf8SequenceLengthAt(text, text.size() + 5), 0U);
}

TEST(CountCodePointsTest, CountsBytesThatAreNotContinuationBytes) {
  // Lengths around the sixteen-byte blocks, with multi-byte characters crossing block edges.
  const std::string characters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // Lengths 0 to 69 cross several sixteen-byte block edges. Index (i*7+length)%4 shifts which
  // character falls where; length 3, for example, picks the four-byte, then the three-byte, then
  // the two-byte character.
  for (std::size_t length = 0; length < 70; ++length) {
    std::string text;
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < length; ++i) {
      text += characters[(i * 7 + length) % 4];
      ++expected;
    }
    // The built text must be valid, so the count is compared only on well-formed input, where each
    // character is one code point.
    ASSERT_TRUE(IsValidUtf8(text));
    EXPECT_EQ(CountCodePoints(text), expected) << "characters " << length;
  }
  // Bytes with only bit 7 or only bit 6 set are not continuation bytes; 80..BF are.
  EXPECT_EQ(CountCodePoints(std::string(40, '\x40')), 40U);
  EXPECT_EQ(CountCodePoints(std::string(40, '\xC0')), 40U);
  // Byte values 80 and BF are the two ends of the continuation range, so forty of either count as
  // zero. CountCodePoints counts without checking that the text is well formed.
  EXPECT_EQ(CountCodePoints(std::string(40, '\x80')), 0U);
  EXPECT_EQ(CountCodePoints(std::string(40, '\xBF')), 0U);
}

TEST(IsUtf8WithinCodePointsTest, CountsCodePointsAgainstTheLimit) {
  // This string is 512 bytes but only 256 code points, so a limit measured in bytes would refuse
  // it while the code-point limit accepts it.
  std::string two_byte_256;
  for (int i = 0; i < 256; ++i) two_byte_256 += "\xC3\xA9";
  struct Case {
    std::string text;
    std::uint64_t limit;
    bool expected;
  } const cases[] = {
      {"", 0, true},
      {"", 256, true},
      {"a", 0, false},
      {std::string(256, 'a'), 256, true},
      {std::string(257, 'a'), 256, false},
      {two_byte_256, 256, true},               // 512 bytes, 256 code points
      {two_byte_256 + "a", 256, false},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, true},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, false},
      {"\xC0\x80", 256, false},                // invalid even though short
      {"\x80", 256, false},
      {std::string(300, 'a') + "\xFF", 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUtf8WithinCodePoints(c.text, c.limit), c.expected)
        << c.text.size() << " bytes, limit " << c.limit;
    // IsUtf8Within256CodePoints has its limit built in, so it is checked only on rows whose limit
    // is 256, and must agree with the general form there.
    if (c.limit == 256) {
      EXPECT_EQ(IsUtf8Within256CodePoints(c.text), c.expected) << c.text.size() << " bytes";
    }
  }
}

TEST(IsValidPublicEmailTest, ChecksLengthUtf8AndOneInnerAtSign) {
  // 318 letters plus "@b" is 320 bytes, the largest accepted length; one more domain byte makes
  // 321 and fails.
  const std::string local_318(318, 'a');
  // The empty string is accepted. Otherwise the only checks are length, valid UTF-8, and exactly
  // one "@" with text on both sides.
  const TextCase cases[] = {
      {"", true},
      {"user@example.org", true},
      {"a@b", true},
      {"no dot@anywhere", true},  // nothing else is checked
      {local_318 + "@b", true},         // 320 bytes
      {local_318 + "@bc", false},       // 321 bytes
      {"@example.org", false},
      {"user@", false},
      {"@", false},
      {"user@@example.org", false},
      {"a@b@c", false},
      {"user.example.org", false},
      {"us\xC3\xA9r@example.org", true},
      {"us\xC3r@example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidPublicEmail(c.text), c.expected) << c.text.size() << " bytes: " << c.text;
  }
}

// Only space, tab, line feed and carriage return are trimmed, and only at the two ends; inner
// spaces, as in "a b", stay.
TEST(TrimAsciiViewTest, DropsOnlySpaceTabLineFeedAndCarriageReturn) {
  struct Case {
    std::string text;
    std::string expected;
  } const cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n", ""},
      {"  word  ", "word"},
      {"\t a b \n", "a b"},
      {"\fword", "\fword"},        // form feed is not white space
      {"word\v", "word\v"},        // nor vertical tab
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor a non-breaking space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimAsciiView(c.text), c.expected) << HexBytes(c.text);
  }
}

TEST(TrimAsciiViewTest, ResultPointsIntoTheGivenText) {
  const std::string text = "  abc ";
  const std::string_view trimmed = TrimAsciiView(text);
  // The result is a view into the argument, two bytes in, so it must not outlive the string it was
  // trimmed from.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 3U);
}

// A tag is two or three lower-case ASCII letters, optionally followed by a hyphen and exactly two
// upper-case letters; anything else is refused.
TEST(IsValidLanguageTagTest, AcceptsTwoOrThreeLowerLettersWithOptionalRegion) {
  const TextCase cases[] = {
      {"en", true},
      {"deu", true},
      {"pt-BR", true},
      {"yue-HK", true},
      {"", false},
      {"e", false},
      {"EN", false},
      {"En", false},
      {"engl", false},
      {"e-BR", false},     // hyphen at position 1
      {"engl-BR", false},  // hyphen at position 4
      {"-BR", false},
      {"pt-br", false},    // lower-case region
      {"pt-BRA", false},   // three-letter region
      {"pt-B", false},
      {"pt-", false},
      {"pt-B1", false},
      {"pt-BR-x", false},
      {"pt--B", false},
      {"\xC3\xA9n", false},  // letters are ASCII only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidLanguageTag(c.text), c.expected) << c.text;
  }
}

// Each row parses the bytes [start, start+length) as a whole signed 32-bit integer. A leading
// minus is allowed, while a plus, spaces, a second sign and trailing text are refused.
TEST(ParseDecimalFieldTest, ParsesOneWholeSigned32BitInteger) {
  struct Case {
    std::string text;
    std::size_t start;
    std::size_t length;
    bool ok;
    std::int32_t value;
  } const cases[] = {
      {"0", 0, 1, true, 0},
      {"42", 0, 2, true, 42},
      {"-7", 0, 2, true, -7},
      {"-0", 0, 2, true, 0},
      {"0042", 0, 4, true, 42},
      {"1990-05-17", 0, 4, true, 1990},
      {"1990-05-17", 5, 2, true, 5},
      {"1990-05-17", 8, 2, true, 17},
      {"x123y", 1, 3, true, 123},
      {"2147483647", 0, 10, true, 2147483647},
      {"-2147483648", 0, 11, true, INT32_MIN},
      {"2147483648", 0, 10, false, 0},
      {"-2147483649", 0, 11, false, 0},
      {"4294967295", 0, 10, false, 0},
      {"4294967296", 0, 10, false, 0},   // overflows the unsigned accumulator
      {"99999999999999999999", 0, 20, false, 0},
      {"", 0, 0, false, 0},
      {"12", 1, 0, false, 0},            // empty field
      {"-", 0, 1, false, 0},
      {"+5", 0, 2, false, 0},
      {" 5", 0, 2, false, 0},
      {"5 ", 0, 2, false, 0},
      {"--5", 0, 3, false, 0},
      {"5-", 0, 2, false, 0},
      {"1a", 0, 2, false, 0},
      {"1990-05-17", 3, 2, false, 0},    // "0-"
  };
  for (const auto& c : cases) {
    // The value is preset and checked only when parsing succeeds, so these rows leave open what a
    // failure does to the output.
    std::int32_t value = 12345;
    EXPECT_EQ(ParseDecimalField(c.text, c.start, c.length, value), c.ok)
        << c.text << " [" << c.start << ", +" << c.length << ")";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParseDecimalFieldTest, RefusesAFieldThatReachesPastTheEnd) {
  // The bytes after the view are digits: reading them would wrongly succeed.
  const char buffer[] = "12345678";
  const std::string_view text(buffer, 4);
  std::int32_t value = 0;
  struct Case {
    std::size_t start;
    std::size_t length;
  } const cases[] = {
      {0, 5}, {2, 3}, {4, 1}, {5, 0}, {5, 1}, {1, SIZE_MAX}, {SIZE_MAX, 2}, {SIZE_MAX, SIZE_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseDecimalField(text, c.start, c.length, value)) << c.start << " +" << c.length;
  }
  // A field wholly inside the view, bytes 2 and 3, parses normally to 34.
  ASSERT_TRUE(ParseDecimalField(text, 2, 2, value));
  EXPECT_EQ(value, 34);
}

// Days since 1970-01-01 of a civil date, computed through the C library for the fixture.
std::int64_t DaysOf(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return static_cast<std::int64_t>(timegm(&tm)) / 86400;
}

// The inverse of DaysOf: it turns a day count back into "YYYY-MM-DD" through gmtime_r, and 16
// bytes hold the ten characters and the terminator.
std::string DateText(std::int64_t days) {
  const std::time_t seconds = static_cast<std::time_t>(days * 86400);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

TEST(IsValidBirthDateTest, AcceptsRealDatesFrom1900ThroughToday) {
  // A fixed day keeps the "today" and "tomorrow" rows independent of the real clock.
  const std::int64_t today = DaysOf(2025, 6, 15);
  const TextCase cases[] = {
      {"", true},
      {"1900-01-01", true},
      {"1899-12-31", false},
      {"2023-02-29", false},
      {"2024-02-29", true},
      {"1900-02-29", false},  // divisible by 100, not by 400
      {"2000-02-29", true},
      {"1990-04-30", true},
      {"1990-04-31", false},
      {"1990-12-31", true},
      {"1990-01-00", false},
      {"1990-00-10", false},
      {"1990-13-01", false},
      {"1990-1-01", false},   // 9 bytes
      {"1990-01-011", false},
      {"1990/01/01", false},
      {"1990-0a-01", false},
      {"1990--1-01", false},  // a sign parses but fails the range check
      {"-990-01-01", false},
      {"1990-01-+1", false},
      {"2025-06-15", true},   // today
      {"2025-06-16", false},  // tomorrow
      {"2026-01-01", false},
      {"9999-12-31", false},
  };
  for (const auto& c : cases) {
    // Every row goes through the AsOf form with the same fixed day, so the lower and upper bounds
    // are both inclusive checks against known values.
    EXPECT_EQ(IsValidBirthDateAsOf(c.text, today), c.expected) << c.text;
  }
}

TEST(IsValidBirthDateTest, UsesTheCurrentUtcDate) {
  // Taken twice so that a run across midnight UTC cannot fail.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto now = std::chrono::system_clock::now();
    const std::int64_t today =
        std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
    const bool today_ok = IsValidBirthDate(DateText(today));
    const bool tomorrow_ok = IsValidBirthDate(DateText(today + 1));
    const bool same_day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())
                              .time_since_epoch()
                              .count() == today;
    if (!same_day) continue;
    EXPECT_TRUE(today_ok) << DateText(today);
    EXPECT_FALSE(tomorrow_ok) << DateText(today + 1);
    EXPECT_TRUE(IsValidBirthDate(""));
    EXPECT_TRUE(IsValidBirthDate("1900-01-01"));
    return;
  }
}

// Only the layout is checked: 36 bytes, hyphens after hex groups of 8, 4, 4 and 4 characters, hex
// digits of either case everywhere else.
TEST(IsCanonicalUuidTest, AcceptsThe8_4_4_4_12HexForm) {
  const TextCase cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true},
      {"123E4567-E89B-42D3-A456-426614174000", true},
      {"123e4567-E89b-42D3-a456-426614174ABC", true},
      {"00000000-0000-0000-0000-000000000000", true},  // no version or variant check
      {"123e4567-e89b-42d3-a456-42661417400", false},    // 35 bytes
      {"123e4567-e89b-42d3-a456-4266141740000", false},  // 37 bytes
      {"123e45678e89b-42d3-a456-426614174000", false},
      {"123e456-7e89b-42d3-a456-426614174000", false},   // hyphen moved
      {"123e4567-e89b-42d3-a4564-26614174000", false},
      {"{23e4567-e89b-42d3-a456-42661417400}", false},   // braces
      {"123e4567-e89b-42d3-a456-42661417400g", false},
      {"123e4567+e89b-42d3-a456-426614174000", false},
      {"123e4567e89b42d3a456426614174000", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCanonicalUuid(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zelk::tui
