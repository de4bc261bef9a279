// Wrapping at the pane's width: what WrapText computes, and what the element draws into the cells
// of a bordered pane of that width (the border must stay intact and every glyph must be drawn
// whole, in the cells FTXUI gives it).
#include "tui/wrapped_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

#include "tests/tui/screen_cells.h"

namespace zelk::tui {
namespace {

using testing::Draw;

struct WrapCase {
  const char* name;
  std::string text;
  int width;
  std::vector<std::string> lines;
  bool keep_indent = false;  // later lines as far in as the first (a hint)
};

// "é" written as e and a combining acute accent; "漢" and "字" are two cells wide.
const std::string kE = "e\xCC\x81";

const std::vector<WrapCase> kCases = {
    {"AsciiWordsWrapAtSpaces", "the quick brown fox jumps", 10, {"the quick", "brown fox", "jumps"}},
    {"SpacesAtABreakAreDropped", "ab   cd", 3, {"ab", "cd"}},
    {"LeadingSpaceIndentsTheFirstLine", " status text here", 12, {" status text", "here"}},
    {"UrlWithoutSpacesBreaksBetweenCharacters",
     "https://example.test/a/very/long/path",
     12,
     {"https://exam", "ple.test/a/v", "ery/long/pat", "h"}},
    {"LongWordFillsTheRestOfTheLineItStartsOn",
     "You: https://example.test/abc",
     12,
     {"You: https:/", "/example.tes", "t/abc"}},
    {"WordThatFitsALineMovesToTheNextLine", "You: abcdefghij", 12, {"You:", "abcdefghij"}},
    {"CjkRunBreaksBetweenWideGlyphs", "漢字漢字漢字漢字", 5, {"漢字", "漢字", "漢字", "漢字"}},
    {"CjkRunAtAnOddWidthNeverSplitsAGlyph", "漢字漢", 3, {"漢", "字", "漢"}},
    {"CjkAfterAsciiLeavesNoHalfGlyph", "abcd漢字", 5, {"abcd", "漢字"}},
    {"CombiningMarksStayWithTheirCharacter", kE + kE + kE + kE + kE, 2, {kE + kE, kE + kE, kE}},
    {"WidthExactlyThePane", "abcde fghij", 5, {"abcde", "fghij"}},
    {"OneWordExactlyThePane", "abcdefghij", 10, {"abcdefghij"}},
    {"WordLongerThanSeveralRows", std::string(25, 'x'), 8, {"xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "x"}},
    {"WideGlyphWiderThanTheLineStandsAlone", "漢字", 1, {"漢", "字"}},
    {"EmptyTextHasNoLines", "", 10, {}},
    {"OnlySpacesHaveNoLines", "   ", 10, {}},
    {"AnIndentedTextKeepsItsIndentOnItsLaterLines",
     " Ctrl-Q quits. Codes, tickets, and passwords are never logged. ",
     58,
     {" Ctrl-Q quits. Codes, tickets, and passwords are never", " logged."},
     true},
    {"AnIndentedLongWordGoesOnAtTheIndent", "  " + std::string(20, 'x'), 8,
     {"  xxxxxx", "  xxxxxx", "  xxxxxx", "  xx"}, true},
    {"AnIndentedTextThatFitsIsOneLine", " Esc returns | Ctrl-Q quits ", 30, {" Esc returns | Ctrl-Q quits"}, true},
    {"WithoutIndentTheLaterLinesStartAtTheEdge", " Ctrl-Q quits. Codes, tickets", 20, {" Ctrl-Q quits.", "Codes, tickets"}},
    {"AnIndentAsWideAsTheLineLeavesACellForTheGlyphs", "  ab cd ef", 3, {"  a", "  b", "  c", "  d", "  e", "  f"},
     true},
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class WrapTable : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTable, LinesAreTheExpectedOnes) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(WrapText(c.text, c.width, c.keep_indent), c.lines);
}

// Drawn in a bordered pane whose inside is exactly the width: each row holds the line's glyphs
// in FTXUI's cells, the rest of the row is blank, and the border is untouched.
TEST_P(WrapTable, DrawnCellsMatchTheLinesInsideAnIntactBorder) {
  const WrapCase& c = GetParam();
  const int width = c.width + 2;
  const int height = static_cast<int>(c.lines.size()) + 3;  // one spare row inside
  const testing::DrawnScreen drawn =
      Draw((c.keep_indent ? IndentedWrappedText(c.text) : WrappedText(c.text)) | ftxui::border, width, height);
  for (int y = 1; y < height - 1; ++y) {
    SCOPED_TRACE("row " + std::to_string(y) + "\n" + drawn.Dump());
    EXPECT_EQ(drawn.Cell(0, y).character, "│");
    EXPECT_EQ(drawn.Cell(width - 1, y).character, "│");
    const std::size_t line = static_cast<std::size_t>(y - 1);
    // A glyph wider than the whole pane cannot be drawn without covering the border: left out.
    std::vector<std::string> expected;
    if (line < c.lines.size() && ftxui::string_width(c.lines[line]) <= c.width) {
      expected = ftxui::Utf8ToGlyphs(c.lines[line]);
    }
    expected.resize(static_cast<std::size_t>(c.width), " ");
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(drawn.Cell(x + 1, y).character, expected[static_cast<std::size_t>(x)]) << "cell " << x;
    }
  }
  EXPECT_EQ(drawn.rows.front(), "╭" + [&] {
    std::string line;
    for (int x = 0; x < c.width; ++x) line += "─";
    return line;
  }() + "╮");
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WrapCase>& param) { return param.param.name; });

// A text followed by a dimmed tail that is one piece (an own message's delivery state).
struct TailCase {
  const char* name;
  std::string text;
  std::string tail;
  int width;
  std::vector<std::string> lines;
};

const std::vector<TailCase> kTailCases = {
    {"FollowsTheTextWhenItFits", "You: hi", " [server accepted]", 30, {"You: hi [server accepted]"}},
    {"FitsExactlyToTheLastColumn", "You: hi", " [server accepted]", 25, {"You: hi [server accepted]"}},
    {"OneColumnShortMovesWholeToTheNextLine", "You: hi", " [server accepted]", 24, {"You: hi", "[server accepted]"}},
    {"AfterALongWordMovesWholeToTheNextLine",
     "You: mxxxxxxxxxxxxxxxxxxx",
     " [server accepted]",
     42,
     {"You: mxxxxxxxxxxxxxxxxxxx", "[server accepted]"}},
    {"FollowsTheLastOfSeveralLines", "the quick brown fox jumps", " [sent]", 12,
     {"the quick", "brown fox", "jumps [sent]"}},
    {"AfterABrokenWordOnItsLastLine",
     "You: https://example.test/abc",
     " [failed]",
     12,
     {"You: https:/", "/example.tes", "t/abc", "[failed]"}},
    {"AfterWideGlyphs", "You: 漢字漢字", " [delivered]", 20, {"You: 漢字漢字", "[delivered]"}},
    {"WiderThanALineBreaksAtItsSpace", "You: hi", " [server accepted]", 10, {"You: hi", "[server", "accepted]"}},
    // As any word wider than a line: it fills the line it starts on and goes on below.
    {"WiderThanALineBreaksBetweenGlyphs", "You: hi", " [server accepted]", 5,
     {"You:", "hi", "[serv", "er ac", "cepte", "d]"}},
    {"AloneWhenThereIsNoText", "", " [pending]", 12, {"[pending]"}},
};

void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

class TailTable : public ::testing::TestWithParam<TailCase> {};

// Drawn in a bordered pane whose inside is exactly the width: the rows are the expected lines,
// and the tail's characters, and only they, are dim.
TEST_P(TailTable, TheTailIsOnePieceAfterTheText) {
  const TailCase& c = GetParam();
  const int height = static_cast<int>(c.lines.size()) + 3;
  const testing::DrawnScreen drawn = Draw(WrappedText(c.text, c.tail) | ftxui::border, c.width + 2, height);
  std::size_t dim = 0;
  for (int y = 1; y < height - 1; ++y) {
    std::string row;
    for (int x = 1; x <= c.width; ++x) {
      row += drawn.Cell(x, y).character;
      if (drawn.Cell(x, y).dim && drawn.Cell(x, y).character != " ") ++dim;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    const std::size_t line = static_cast<std::size_t>(y - 1);
    EXPECT_EQ(row, line < c.lines.size() ? c.lines[line] : "") << drawn.Dump();
  }
  std::size_t tail_characters = 0;
  for (char ch : c.tail) tail_characters += ch != ' ';
  EXPECT_EQ(dim, tail_characters) << drawn.Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, TailTable, ::testing::ValuesIn(kTailCases),
                         [](const ::testing::TestParamInfo<TailCase>& param) { return param.param.name; });

// A text that keeps to the rows its view can spare (the status line), drawn in a box `rows` rows
// tall: in rows enough it is WrappedText exactly; in fewer, its rows above the last are the
// wrapped lines and the last ends with "…" after its last whole word that leaves a cell for it
// (a word that fills the row alone is cut between glyphs).
struct ElidedCase {
  const char* name;
  std::string text;
  int width;
  int rows;
  std::vector<std::string> drawn;
};

const std::vector<ElidedCase> kElidedCases = {
    {"AsManyRowsAsLinesIsTheWrappedText", " one two three four", 8, 3, {" one two", "three", "four"}},
    {"ALineLeavingACellKeepsAllItsWords", " one two three four", 10, 1, {" one two…"}},
    {"AFullLineLosesItsLastWord", " one two three four", 8, 1, {" one…"}},
    {"TheLastOfSeveralRows", " alpha beta gamma delta epsilon", 12, 2, {" alpha beta", "gamma delta…"}},
    {"AWordWiderThanTheRowIsCutBetweenGlyphs", "abcdefghijklmnop", 6, 2, {"abcdef", "ghijk…"}},
    {"AWideGlyphIsNeverHalved", "漢字漢字", 4, 1, {"漢…"}},
    {"WideGlyphsLeavingACellStayWhole", "漢字漢字", 5, 1, {"漢字…"}},
};

void PrintTo(const ElidedCase& c, std::ostream* out) { *out << c.name; }

class ElidedTable : public ::testing::TestWithParam<ElidedCase> {};

TEST_P(ElidedTable, TheLastRowShownEndsWithAnEllipsisAfterAWholeWord) {
  const ElidedCase& c = GetParam();
  const testing::DrawnScreen drawn = Draw(ElidedWrappedText(c.text), c.width, c.rows);
  ASSERT_EQ(drawn.rows.size(), c.drawn.size());
  for (std::size_t y = 0; y < c.drawn.size(); ++y) {
    std::string row = drawn.rows[y];
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, c.drawn[y]) << drawn.Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElidedTable, ::testing::ValuesIn(kElidedCases),
                         [](const ::testing::TestParamInfo<ElidedCase>& param) { return param.param.name; });

// Every line fits the width it was wrapped at, whatever the text.
TEST(WrapText, NoLineIsWiderThanTheWidth) {
  const std::string text = "Mixed 漢字 text with " + kE + " marks and a https://example.test/" + std::string(90, 'z') +
                           " tail 字字字字字字字字字字字字 end";
  for (int width = 1; width <= 40; ++width) {
    std::string joined;
    for (const std::string& line : WrapText(text, width)) {
      EXPECT_LE(ftxui::string_width(line), std::max(width, 2)) << "width " << width << ": " << line;
      joined += line;
    }
    std::string without_spaces;
    for (char ch : text) {
      if (ch != ' ') without_spaces += ch;
    }
    std::string joined_without_spaces;
    for (char ch : joined) {
      if (ch != ' ') joined_without_spaces += ch;
    }
    EXPECT_EQ(joined_without_spaces, without_spaces) << "nothing is lost at width " << width;
  }
}

// Beside a fixed text in a row, as an own message beside its delivery state: the text wraps in
// the cells the row leaves it and the state keeps its place.
TEST(WrappedText, WrapsInTheWidthARowLeavesIt) {
  const std::string url = "https://example.test/a/" + std::string(40, 'v') + "/tail-end";
  const testing::DrawnScreen drawn =
      Draw(ftxui::hbox({WrappedText("You: " + url) | ftxui::flex, ftxui::text(" [pending]")}), 30, 6);
  EXPECT_NE(drawn.RowWith("[pending]"), -1) << drawn.Dump();
  std::string joined;
  for (const std::string& row : drawn.rows) joined += row.substr(0, row.find(" [pending]"));
  std::string compact;
  for (char ch : joined) {
    if (ch != ' ') compact += ch;
  }
  EXPECT_NE(compact.find("tail-end"), std::string::npos) << drawn.Dump();
}

}  // namespace
}  // namespace zelk::tui
