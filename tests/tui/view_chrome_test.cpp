// What every view draws around its content, drawn without a terminal.
#include "tui/view_chrome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tui/screen_cells.h"

namespace zelk::tui {
namespace {

using testing::Draw;

TEST(TerminalSize, BelowSixtyByEighteenIsTooSmall) {
  struct Case {
    int columns;
    int rows;
    bool too_small;
  };
  const Case cases[] = {{59, 40, true}, {100, 17, true}, {60, 18, false}, {200, 60, false}, {0, 0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsTerminalTooSmall({c.columns, c.rows}), c.too_small) << c.columns << "x" << c.rows;
  }
}

TEST(TerminalSize, SmallTerminalScreenAsksToResizeAndTellsHowToQuit) {
  const auto drawn = Draw(RenderSmallTerminalScreen(), 59, 17);
  const int title = drawn.RowWith("ZELK² TUI");
  ASSERT_EQ(title, 1) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(title, "ZELK"), title).bold);
  // Word-wrapped inside the border, which leaves 57 columns.
  EXPECT_TRUE(drawn.Shows("Terminal too small. Resize to at least 60 x 18.")) << drawn.Dump();
  const int quit = drawn.RowWith("Ctrl-Q quits");
  ASSERT_EQ(quit, 3) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(quit, "Ctrl-Q"), quit).dim);
  EXPECT_GT(drawn.ColumnOf(quit, "Ctrl-Q"), 10) << "centred";

  const auto narrow = Draw(RenderSmallTerminalScreen(), 30, 10);
  EXPECT_TRUE(narrow.Shows("Terminal too small. Resize")) << narrow.Dump();
  EXPECT_TRUE(narrow.Shows("to at least 60 x 18.")) << narrow.Dump();
}

TEST(Footer, WrapsOntoMoreRowsWithEveryHintWhole) {
  const std::vector<std::string> live = {"F2 search", "F3 details", "F4 actions", "F5 requests", "^S status", "^Q quit"};
  std::vector<std::string> live_pending = live;
  live_pending[3] = "F5 requests (12)";
  const std::vector<std::string> demo = {"Enter open/send", "Esc contacts", "Ctrl-S status", "Ctrl-Q quit"};
  const struct Case {
    std::string left;
    std::vector<std::string> hints;
    int width;  // inside the frame's border
    int rows;
  } cases[] = {
      {" Presence: Away", live, 198, 1},
      {" Presence: Away", live, 98, 1},
      {" Presence: Free for Chat", live_pending, 98, 2},
      {" Presence: Away", live, 78, 2},
      {" Presence: Away", live, 58, 2},
      {" Presence: Free for Chat", live_pending, 58, 2},
      {" Status: Online", demo, 78, 1},
      {" Status: Free for Chat", demo, 58, 2},
  };
  for (const Case& c : cases) {
    const testing::DrawnScreen drawn = testing::Draw(RenderFooter(c.left, c.hints), c.width, 4);
    SCOPED_TRACE(c.left + " at " + std::to_string(c.width) + "\n" + drawn.Dump());
    EXPECT_EQ(drawn.rows[0].rfind(c.left, 0), 0u);
    int used = 0;
    std::string rest;
    for (const std::string& row : drawn.rows) {
      if (row.find_first_not_of(' ') != std::string::npos) ++used;
      rest += row + "\n";
    }
    EXPECT_EQ(used, c.rows);
    // Take away the left text and every hint with its separator: blanks alone remain.
    rest.replace(0, c.left.size(), std::string(c.left.size(), ' '));
    for (const std::string& hint : c.hints) {
      const std::size_t at = rest.find(hint);
      ASSERT_NE(at, std::string::npos) << hint;
      rest.replace(at, hint.size(), std::string(hint.size(), ' '));
      const std::size_t separator = rest.find(" | ");
      if (separator != std::string::npos) rest.replace(separator, 3, "   ");
    }
    EXPECT_EQ(rest.find_first_not_of(" \n"), std::string::npos) << rest;
    // The hints end at the right edge of every row that holds any.
    for (const std::string& row : drawn.rows) {
      if (row.find_first_not_of(' ') != std::string::npos) {
        EXPECT_NE(row.back(), ' ') << row;
      }
    }
  }
}

// A hint that does not fit the view's width wraps with every row one column in, as its first row
// is, inside the view's border; one that fits stays one row (centred, for a centred hint).
TEST(Hint, WrappedRowsKeepTheOneColumnIndent) {
  const std::string codes = " Ctrl-Q quits. Codes, tickets, and passwords are never logged. ";
  const std::string authorize = " Authorize adds both users; Decline does not add a contact. ";
  const struct Case {
    const char* name;
    ftxui::Element hint;
    int width;  // of the bordered view
    std::vector<std::string> rows;
  } cases[] = {
      {"centred hint at 60", RenderCentredHint(codes), 60,
       {"│ Ctrl-Q quits. Codes, tickets, and passwords are never    │",
        "│ logged.                                                  │"}},
      {"hint at 60", RenderHint(authorize), 60,
       {"│ Authorize adds both users; Decline does not add a        │",
        "│ contact.                                                 │"}},
      {"hint that fits", RenderHint(authorize), 80,
       {"│ Authorize adds both users; Decline does not add a contact.                   │"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::DrawnScreen drawn =
        testing::Draw(ftxui::vbox({c.hint}) | ftxui::border, c.width, static_cast<int>(c.rows.size()) + 2);
    for (std::size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(drawn.rows[y + 1], c.rows[y]) << drawn.Dump();
  }
}

// Where the left text and the hints just fit one row, a blank still stands between them; one
// column less and the hints that do not fit go on to the next row.
TEST(Footer, AtAnExactFitABlankSeparatesTheLeftTextFromTheHints) {
  const std::vector<std::string> hints = {"F2 search",   "F3 details", "F4 actions",
                                          "F5 requests", "^S status",  "^Q quit"};
  const std::string joined = "F2 search | F3 details | F4 actions | F5 requests | ^S status | ^Q quit";
  for (const std::string left : {" Presence: Away", " Presence: Free for Chat", " Status: Online"}) {
    SCOPED_TRACE(left);
    const int fit = static_cast<int>(left.size() + 1 + joined.size());
    const testing::DrawnScreen exact = testing::Draw(RenderFooter(left, hints), fit, 3);
    EXPECT_EQ(exact.rows[0], left + " " + joined);
    EXPECT_EQ(exact.rows[1], std::string(static_cast<std::size_t>(fit), ' '));

    const testing::DrawnScreen short_by_one = testing::Draw(RenderFooter(left, hints), fit - 1, 3);
    EXPECT_EQ(short_by_one.rows[0].rfind(left + " ", 0), 0u) << short_by_one.Dump();
    EXPECT_EQ(short_by_one.RowWith("^Q quit"), 1) << short_by_one.Dump();
  }
}

}  // namespace
}  // namespace zelk::tui
