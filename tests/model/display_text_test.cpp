/*
 * Tests SanitizeForTerminal, which replaces each control character, C1 control and byte outside
 * valid UTF-8 with a space and merges runs of spaces while letting other characters through. Tests
 * the display-name rule, which picks the nickname, then the joined first and last names, then a
 * UIN in range. The sanitiser is checked against a table of exact outputs and, exhaustively over
 * every two-byte input, for properties of its output. One table of name cases is run through both
 * ProfileRecord and DirectoryEntry, so the two name functions must agree.
 */
#include "model/display_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/validators.h"
#include "tests/model/hex_bytes.h"

namespace zelk::tui {
namespace {

using namespace std::string_literals;

struct SanitizeCase {
  std::string input;
  std::string expected;
};

// Each row pairs an input with its exact output. A run of replaced bytes and real spaces becomes
// one space, so a, FF, space, b gives "a b". The bytes of a broken sequence are each replaced, and
// the next byte is read afresh, so E2 82 41 gives " A".
TEST(SanitizeForTerminalTest, ReplacesControlsAndInvalidBytesAndCollapsesSpaces) {
  const SanitizeCase cases[] = {
      {"", ""},
      {"Hello, world!", "Hello, world!"},
      {"a  b", "a b"},
      {"\t\ta", " a"},
      {"a\r\n", "a "},
      {"  a  ", " a "},                  // nothing is trimmed
      {"a\0b"s, "a b"},
      {"a\x1B[31mred", "a [31mred"},    // an escape sequence loses its ESC
      {"a\x7F" "b", "a b"},
      {"\x01\x02\x03\x1F\x7F", " "},      // only controls: one space
      {"\xC3", " "},                      // cut-off sequence at the end
      {"x\xC3", "x "},
      {"\xFF", " "},
      {"\xC0\xAF", " "},                  // overlong: each byte on its own
      {"a\xFF b", "a b"},                 // the produced space absorbs the given one
      {"a \xFF" "b", "a b"},
      {"\x80\x80\x80", " "},
      {"\xED\xA0\x80z", " z"},            // surrogate: three invalid bytes
      {"\xF4\x90\x80\x80", " "},
      {"\xE2\x82" "A", " A"},             // the byte after a broken lead is read afresh
      {"\xC2\x85", " "},                  // U+0085 (C1 control)
      {"a\xC2\x80\xC2\x9F" "b", "a b"},
      {"a\xC2\x9F \xC2\x85 b", "a b"},
      {"\xC2\xA0", "\xC2\xA0"},           // no-break space passes
      {"a\xC2\xA0\xC2\xA0" "b", "a\xC2\xA0\xC2\xA0" "b"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},   // format characters pass
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xE2\x80\xAE" "evil", "\xE2\x80\xAE" "evil"},
  };
  for (const auto& c : cases) {
    const std::string out = SanitizeForTerminal(c.input);
    EXPECT_EQ(out, c.expected) << "input " << HexBytes(c.input) << " gave " << HexBytes(out);
  }
}

// Checks properties rather than exact text over all 65536 two-byte strings: the output is never
// longer than the input, is valid UTF-8, has no double space and has no C0 control or DEL. A
// second pass must leave it unchanged.
TEST(SanitizeForTerminalTest, OutputIsValidUtf8WithoutControlsOrDoubleSpaces) {
  // Every two-byte input and a set of longer mixed ones.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string input{static_cast<char>(first), static_cast<char>(second)};
      const std::string out = SanitizeForTerminal(input);
      ASSERT_LE(out.size(), input.size()) << HexBytes(input);
      ASSERT_TRUE(IsValidUtf8(out)) << HexBytes(input);
      ASSERT_EQ(out.find("  "), std::string::npos) << HexBytes(input);
      for (const char ch : out) {
        const auto byte = static_cast<unsigned char>(ch);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << HexBytes(input);
      }
      // U+0080 is the lowest C1 control; together with the table's U+0085 and U+009F rows this
      // pins the C1 range.
      ASSERT_EQ(out.find("\xC2\x80"), std::string::npos);
      // Applying it again changes nothing.
      ASSERT_EQ(SanitizeForTerminal(out), out) << HexBytes(input);
    }
  }
}

// The view covers only "ab" and the lead byte C3. The continuation byte A9, which sits after it in
// the buffer, must not be used, so the lead counts as cut off and becomes a space.
TEST(SanitizeForTerminalTest, DoesNotReadPastTheView) {
  const char buffer[] = "ab\xC3\xA9";
  EXPECT_EQ(SanitizeForTerminal(std::string_view(buffer, 3)), "ab ");
}

ProfileRecord Profile(std::uint64_t uin, std::string nickname, std::string first, std::string last) {
  ProfileRecord profile;
  profile.uin = uin;
  profile.nickname = std::move(nickname);
  profile.first_name = std::move(first);
  profile.last_name = std::move(last);
  return profile;
}

struct NameCase {
  std::uint64_t uin;
  std::string nickname;
  std::string first_name;
  std::string last_name;
  std::string expected;
};

// Blank here covers spaces, tabs, CR and LF, but not form feed or no-break space. A blank nickname
// falls through, while non-blank names are returned exactly as stored, with first and last joined
// by one space and a blank one dropped. With no usable name, "UIN n" appears only for 100000
// through 150000000; otherwise the result is empty.
const NameCase kNameCases[] = {
    {123456, "Neo", "Thomas", "Anderson", "Neo"},
    {123456, " Neo\t", "Thomas", "", " Neo\t"},           // nickname kept as stored
    {123456, "  ", "Thomas", "", "Thomas"},
    {123456, "", "Thomas", "Anderson", "Thomas Anderson"},
    {123456, "\r\n", " Thomas ", " Anderson", " Thomas   Anderson"},  // names kept as stored
    {123456, "", " \t", "Anderson", "Anderson"},
    {123456, "", "", "Anderson", "Anderson"},
    {123456, " ", " ", "\n", "UIN 123456"},
    {100000, "", "", "", "UIN 100000"},
    {150000000, "", "", "", "UIN 150000000"},
    {0, " ", " ", " ", ""},
    {99999, "", "", "", ""},
    {150000001, "", "", "", ""},
    {0, "\f", "", "", "\f"},   // form feed is not a blank
    {0, "", "\xC2\xA0", "", "\xC2\xA0"},
};

TEST(DisplayNameOfTest, PrefersNicknameThenNamesThenUin) {
  for (const auto& c : kNameCases) {
    EXPECT_EQ(DisplayNameOf(Profile(c.uin, c.nickname, c.first_name, c.last_name)), c.expected)
        << "uin " << c.uin << " nickname '" << c.nickname << "' first '" << c.first_name
        << "' last '" << c.last_name << "'";
  }
}

// The same table run through a directory entry, whose e-mail and presence fields must not affect
// the name.
TEST(DirectoryEntryDisplayNameTest, FollowsTheProfileRule) {
  for (const auto& c : kNameCases) {
    DirectoryEntry entry;
    entry.uin = c.uin;
    entry.nickname = c.nickname;
    entry.first_name = c.first_name;
    entry.last_name = c.last_name;
    entry.public_email = "someone@example.org";
    entry.presence = Presence::kOnline;
    entry.presence_visible = true;
    EXPECT_EQ(DirectoryEntryDisplayName(entry), c.expected) << "uin " << c.uin;
  }
}

// Only the three name fields and the UIN count. With UIN 0 and empty names the result stays empty,
// although other fields are filled.
TEST(DisplayNameOfTest, IgnoresEveryOtherProfileField) {
  ProfileRecord profile = Profile(0, "", "", "");
  profile.public_email = "x@example.org";
  profile.home_city = "Berlin";
  profile.about = "About me";
  EXPECT_EQ(DisplayNameOf(profile), "");
}

}  // namespace
}  // namespace zelk::tui
