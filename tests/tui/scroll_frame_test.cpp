// The scrolling pane between two other controls, as the views place it: the keys scroll it while
// it has the focus, Up and Down at its ends hand the focus on, and every row can be reached.
#include "tui/scroll_frame.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tests/tui/screen_cells.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

using testing::DrawnScreen;

constexpr int kWidth = 30;
constexpr int kHeight = 10;  // a window of 8 rows inside

std::string Line(int n) { return std::string("line ") + (n < 10 ? "0" : "") + std::to_string(n); }

class ScrollFrameTest : public ::testing::Test {
 protected:
  ScrollFrameTest() { frame->TakeFocus(); }

  // Thirty numbered rows.
  static ftxui::Element Rows() {
    ftxui::Elements rows;
    for (int n = 1; n <= 30; ++n) rows.push_back(ftxui::text(Line(n)));
    return ftxui::vbox(std::move(rows));
  }

  DrawnScreen Draw(ftxui::Element content = Rows(), const std::string& identity = "first") {
    return testing::Draw(ftxui::window(frame->Title(" Pane "), frame->View(std::move(content), identity)), kWidth,
                         kHeight);
  }

  std::shared_ptr<ScrollFrame> frame = MakeScrollFrame();
  ftxui::Component above = ftxui::Button("above", [] {});
  ftxui::Component below = ftxui::Button("below", [] {});
  ftxui::Component root = ftxui::Container::Vertical({above, frame, below});
};

TEST_F(ScrollFrameTest, KeysScrollWhileFocusedAndUpDownHandTheFocusOnAtTheEnds) {
  const struct Step {
    const char* key_name;
    ftxui::Event key;
    int first_row;  // the row shown at the top of the pane
    const char* focused;
  } steps[] = {
      {"Down", ftxui::Event::ArrowDown, 2, "frame"},
      {"PageDown", ftxui::Event::PageDown, 9, "frame"},  // a page is the pane's 8 rows less one
      {"End", ftxui::Event::End, 23, "frame"},           // rows 23 to 30
      {"Down at the bottom", ftxui::Event::ArrowDown, 23, "below"},
      {"Up back into the pane", ftxui::Event::ArrowUp, 23, "frame"},
      {"PageUp", ftxui::Event::PageUp, 16, "frame"},
      {"Home", ftxui::Event::Home, 1, "frame"},
      {"Up at the top", ftxui::Event::ArrowUp, 1, "above"},
  };
  Draw();
  for (const Step& step : steps) {
    root->OnEvent(step.key);
    const DrawnScreen drawn = Draw();
    SCOPED_TRACE(std::string(step.key_name) + "\n" + drawn.Dump());
    EXPECT_EQ(drawn.RowWith(Line(step.first_row)), 1);
    if (step.first_row == 23) {
      EXPECT_EQ(drawn.RowWith("line 30"), 8);
    }
    EXPECT_EQ(frame->Focused(), std::string(step.focused) == "frame");
    EXPECT_EQ(above->Focused(), std::string(step.focused) == "above");
    EXPECT_EQ(below->Focused(), std::string(step.focused) == "below");
  }
}

TEST_F(ScrollFrameTest, TheTitleIsInvertedWhileThePaneHasTheFocus) {
  DrawnScreen drawn = Draw();
  const int title = drawn.ColumnOf(0, " Pane ");
  ASSERT_GE(title, 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(title + 1, 0).inverted);
  above->TakeFocus();
  drawn = Draw();
  EXPECT_FALSE(drawn.Cell(title + 1, 0).inverted);
}

TEST_F(ScrollFrameTest, AnotherContentStartsAtTheTop) {
  Draw();
  root->OnEvent(ftxui::Event::End);
  EXPECT_EQ(Draw(Rows(), "first").RowWith("line 23"), 1);
  EXPECT_EQ(Draw(Rows(), "second").RowWith("line 01"), 1);
}

// Scrolled to the end, the content shrinks or the pane grows: the next frame brings the offset
// back into range, so the first Up or PageUp moves what is shown, and Up at the top hands the
// focus on instead of being swallowed.
TEST_F(ScrollFrameTest, AShorterContentOrATallerPaneBringsTheOffsetBackIntoRange) {
  const auto rows = [](int count) {
    ftxui::Elements lines;
    for (int n = 1; n <= count; ++n) lines.push_back(ftxui::text(Line(n)));
    return ftxui::vbox(std::move(lines));
  };
  const auto draw = [&](int count, int height) {
    return testing::Draw(ftxui::window(frame->Title(" Pane "), frame->View(rows(count), "same")), kWidth, height);
  };
  struct Case {
    const char* what;
    int count;           // rows of content after the change
    int height;          // of the window after the change
    int shown_after_up;  // the first row shown after one Up; 0: Up moved the focus on
    int shown_after_page_up;
  };
  const Case cases[] = {
      {"content of 12 rows", 12, kHeight, 4, 1},  // rows 5 to 12 shown, then 4 to 11
      {"content of 5 rows", 5, kHeight, 0, 1},    // everything fits: nothing to scroll
      {"a pane of 26 rows", 30, 28, 4, 1},        // rows 5 to 30 shown, then 4 to 29
      {"a pane taller than the content", 30, 40, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool page : {false, true}) {
      frame->TakeFocus();
      draw(30, kHeight);
      root->OnEvent(ftxui::Event::End);
      ASSERT_EQ(draw(30, kHeight).RowWith(Line(30)), kHeight - 2);
      EXPECT_TRUE(draw(c.count, c.height).Shows(Line(c.count)));
      EXPECT_EQ(frame->Position().offset, frame->Position().MaxOffset());
      const bool taken = root->OnEvent(page ? ftxui::Event::PageUp : ftxui::Event::ArrowUp);
      const int expected = page ? c.shown_after_page_up : c.shown_after_up;
      if (expected == 0) {
        EXPECT_TRUE(above->Focused()) << "Up at the top moves the focus on";
        continue;
      }
      EXPECT_TRUE(taken);
      EXPECT_TRUE(frame->Focused());
      EXPECT_EQ(draw(c.count, c.height).RowWith(Line(expected)), 1);
    }
  }
}

// A 10 KB text wrapped at the pane's width: End shows its tail, Home its head, and PageDown
// steps reach every row in between without skipping one.
TEST_F(ScrollFrameTest, EveryRowOfALongWrappedTextCanBeReached) {
  std::string text = "head ";
  for (int i = 0; text.size() < 10'000; ++i) text += "w" + std::to_string(i) + " ";
  text += "https://example.test/" + std::string(200, 'u') + "/the-tail";
  const std::vector<std::string> lines = WrapText(text, kWidth - 3);  // borders and the scroll column
  const auto content = [&] { return WrappedText(text); };

  Draw(content());
  std::map<int, std::string> rows_seen;  // by row of the content
  for (int page = 0; page < 1000; ++page) {
    const DrawnScreen drawn = Draw(content());
    for (int y = 1; y <= kHeight - 2; ++y) {
      std::string row;
      for (int x = 1; x < kWidth - 2; ++x) row += drawn.Cell(x, y).character;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows_seen[frame->Position().offset + y - 1] = row;
    }
    if (frame->Position().offset == frame->Position().MaxOffset()) break;
    root->OnEvent(ftxui::Event::PageDown);
  }
  std::vector<std::string> reached;
  for (const auto& [row, text_row] : rows_seen) {
    EXPECT_EQ(row, static_cast<int>(reached.size())) << "a row was skipped";
    reached.push_back(text_row);
  }
  EXPECT_EQ(reached, lines);
  root->OnEvent(ftxui::Event::Home);
  EXPECT_EQ(Draw(content()).RowWith("head w0"), 1);
  root->OnEvent(ftxui::Event::End);
  EXPECT_EQ(Draw(content()).RowWith("/the-tail"), kHeight - 2);
}

// Headers above a long body: they keep their rows at the pane's whole width (a separator among
// them reaches both sides of the window) while the keys scroll the body alone, to its end; headers
// too tall to leave the body a row scroll with it.
TEST_F(ScrollFrameTest, HeadersStayInViewAboveTheBodyTheKeysScroll) {
  const auto headers = [](int count) {
    ftxui::Elements rows;
    for (int n = 1; n <= count; ++n) rows.push_back(ftxui::text("head " + std::to_string(n)));
    rows.push_back(ftxui::separator());
    return ftxui::vbox(std::move(rows));
  };
  const auto draw = [&](int header_rows) {
    return testing::Draw(ftxui::window(frame->Title(" Pane "), frame->View(headers(header_rows), Rows(), "first")),
                         kWidth, kHeight);
  };
  std::string full_separator = "├";
  for (int x = 1; x < kWidth - 1; ++x) full_separator += "─";
  full_separator += "┤";

  draw(2);
  root->OnEvent(ftxui::Event::End);
  DrawnScreen drawn = draw(2);
  EXPECT_EQ(drawn.RowWith("head 1"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("head 2"), 2) << drawn.Dump();
  EXPECT_EQ(drawn.rows[3], full_separator) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("line 30"), kHeight - 2) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("line 26"), 4) << "the body has the rows the headers leave\n" << drawn.Dump();
  EXPECT_EQ(frame->Position().viewport, kHeight - 2 - 3);
  root->OnEvent(ftxui::Event::Home);
  drawn = draw(2);
  EXPECT_EQ(drawn.RowWith("head 1"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("line 01"), 4) << drawn.Dump();

  // Seven header rows and their separator fill the pane: all of it scrolls, and the separator
  // still reaches the right side across the scroll bar's column.
  root->OnEvent(ftxui::Event::Home);
  drawn = draw(7);
  EXPECT_EQ(drawn.RowWith("head 1"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.rows[8], full_separator) << drawn.Dump();
  root->OnEvent(ftxui::Event::ArrowDown);
  drawn = draw(7);
  EXPECT_EQ(drawn.RowWith("head 2"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.rows[7], full_separator) << drawn.Dump();
  root->OnEvent(ftxui::Event::End);
  drawn = draw(7);
  EXPECT_EQ(drawn.RowWith("head 1"), -1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("line 30"), kHeight - 2) << drawn.Dump();
}

}  // namespace
}  // namespace zelk::tui
