// The list component against FTXUI's Menu, which it replaces: the same cells in the windows the
// views put it in, the same keys over lists of any length, and a window that keeps the
// highlighted row in view whether or not the list has the focus.
#include "tui/list_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/component/event.hpp>

#include "tests/tui/reference_drawing.h"
#include "tests/tui/screen_cells.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::Cells;
using testing::Draw;
using testing::DrawnScreen;

std::vector<std::string> Labels(int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) {
    std::string label = "row " + std::to_string(i);
    // Some rows wider than any window, some with characters two cells wide.
    if (i % 7 == 3) label += " with a tail much longer than the window it is drawn in, and then some more";
    if (i % 11 == 5) label += " 漢字かな交じり文";
    labels.push_back(std::move(label));
  }
  return labels;
}

// A window as the views draw one around their lists, width columns wide, borders included.
ftxui::Element InWindow(ftxui::Element list, int width) {
  return ftxui::window(ftxui::text(" List "), std::move(list)) | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, width);
}

// The list beside another focusable component in a vertical container, as in the views; the
// list has the focus unless the other one is given it.
struct Harness {
  ftxui::Component list;
  ftxui::Component other = ftxui::Button("Other", [] {}, ftxui::ButtonOption::Simple());
  ftxui::Component root;
  explicit Harness(ftxui::Component list_component) : list(std::move(list_component)) {
    root = ftxui::Container::Vertical({list, other});
  }
};

struct Look {
  const char* what;
  ListLook look;
  bool sideways;  // a wide highlighted row moves the rows sideways (frame), or rows are cut (yframe)
  int width;
};
constexpr Look kLooks[] = {
    {"contact list", ListLook::kMenu, false, 34},
    {"history list", ListLook::kVertical, false, 42},
    {"a list that scrolls sideways", ListLook::kMenu, true, 34},
};

ftxui::MenuOption MenuFor(const Look& look, int* selected) {
  ftxui::MenuOption option = look.look == ListLook::kVertical ? ftxui::MenuOption::Vertical() : ftxui::MenuOption();
  // The inverted row follows the selection, as it does when the selection moves by keys.
  option.focused_entry = selected;
  return option;
}

TEST(ListMenu, DrawsTheCellsTheMenuDrewInTheViewsWindows) {
  for (const Look& look : kLooks) {
    for (const int count : {1, 10, 500}) {
      const std::vector<std::string> labels = Labels(count);
      for (const int height : {5, 18, 60}) {
        for (const int selection : {0, 3, count / 2, count - 1}) {
          if (selection < 0 || selection >= count) continue;
          for (const bool focused : {true, false}) {
            // Without the focus the menu showed the top of its list, where the list shows its
            // first row too.
            if (!focused && selection != 0) continue;
            SCOPED_TRACE(std::string(look.what) + ", " + std::to_string(count) + " rows, height " +
                         std::to_string(height) + ", row " + std::to_string(selection) +
                         (focused ? ", focused" : ", not focused"));
            int menu_selected = selection;
            Harness menu(ftxui::Menu(&labels, &menu_selected, MenuFor(look, &menu_selected)));
            int list_selected = selection;
            auto list_component = MakeListMenu(&list_selected, ListMenuOption{look.look, look.sideways, nullptr});
            list_component->SetRows(count, [&labels](int i) { return labels[static_cast<std::size_t>(i)]; });
            Harness list(list_component);
            if (!focused) {
              menu.other->TakeFocus();
              list.other->TakeFocus();
            }
            const auto frame = look.sideways ? ftxui::frame : ftxui::yframe;
            const std::string expected =
                Cells(Draw(ftxui::vbox({InWindow(frame(menu.list->Render()), look.width) | ftxui::flex,
                                        ftxui::text("below")}),
                           look.width + 4, height));
            const std::string drawn = Cells(Draw(
                ftxui::vbox({InWindow(list.list->Render(), look.width) | ftxui::flex, ftxui::text("below")}),
                look.width + 4, height));
            EXPECT_EQ(drawn, expected);
          }
        }
      }
    }
  }
}

TEST(ListMenu, ALabelListDrawsWhatTheMenuDrew) {
  const std::vector<std::string> labels = Labels(12);
  for (const int selection : {0, 5, 11}) {
    int menu_selected = selection;
    ftxui::Component menu = ftxui::Menu(&labels, &menu_selected, MenuFor(kLooks[1], &menu_selected));
    int list_selected = selection;
    ftxui::Component list = MakeListMenu(&labels, &list_selected, ListMenuOption{ListLook::kVertical, false, nullptr});
    EXPECT_EQ(Cells(Draw(InWindow(list->Render() | ftxui::frame, 30), 34, 8)),
              Cells(Draw(InWindow(menu->Render() | ftxui::frame, 30), 34, 8)))
        << "row " << selection;
  }
}

// How the directory results and the pending requests were drawn before the list component drew
// them: MenuOption::Vertical() with entries that wrap at the menu's width.
ftxui::MenuOption WrappingMenuOption(int* selected) {
  ftxui::MenuOption option = ftxui::MenuOption::Vertical();
  option.entries_option.transform = [](const ftxui::EntryState& entry) {
    ftxui::Element element = WrappedText((entry.active ? "> " : "  ") + entry.label);
    if (entry.focused) element |= ftxui::inverted;
    if (entry.active) element |= ftxui::bold;
    if (!entry.focused && !entry.active) element |= ftxui::dim;
    return element;
  };
  option.focused_entry = selected;
  return option;
}

TEST(ListMenu, AWrappingLabelListDrawsWhatTheWrappingMenuDrew) {
  std::vector<std::string> labels;
  for (int i = 0; i < 14; ++i) {
    std::string label = "[+] Pilot " + std::to_string(i) + " (" + std::to_string(500000 + i) + ")";
    if (i % 4 == 1) label += " https://example.test/" + std::string(40, 'u');
    if (i % 5 == 2) label += " 漢字かな交じり文漢字かな交じり文漢字かな交じり文";
    labels.push_back(std::move(label));
  }
  for (const int width : {24, 31}) {
    for (const int height : {6, 9, 40}) {
      for (const int selection : {0, 6, 13}) {
        for (const bool focused : {true, false}) {
          // Without the focus the menu showed the top of its list, where the list shows its
          // first row too.
          if (!focused && selection != 0) continue;
          SCOPED_TRACE("width " + std::to_string(width) + ", height " + std::to_string(height) + ", row " +
                       std::to_string(selection) + (focused ? ", focused" : ", not focused"));
          int menu_selected = selection;
          Harness menu(ftxui::Menu(&labels, &menu_selected, WrappingMenuOption(&menu_selected)));
          int list_selected = selection;
          Harness list(MakeListMenu(&labels, &list_selected, ListMenuOption{ListLook::kVertical, false, nullptr, true}));
          if (!focused) {
            menu.other->TakeFocus();
            list.other->TakeFocus();
          }
          // As the directory view draws its results.
          const auto draw = [&](const Harness& harness) {
            return Cells(Draw(ftxui::vbox({InWindow(harness.list->Render() | ftxui::vscroll_indicator | ftxui::yframe,
                                                    width) |
                                               ftxui::flex,
                                           ftxui::text("below")}),
                              width + 4, height));
          };
          EXPECT_EQ(draw(list), draw(menu));
        }
      }
    }
  }
}

// The Sections menu beside the section's fields, the pending requests beside their details, the
// demo's contacts beside the input: the highlighted row stays where the focus left it when the
// focus moves on, and a highlighted row wider than the window does not move the rows sideways.
TEST(ListMenu, ALabelListKeepsTheHighlightInViewWithoutTheFocus) {
  const std::vector<std::string> labels = Labels(40);
  for (const bool wrap : {false, true}) {
    for (const bool sideways : {false, true}) {
      if (wrap && sideways) continue;  // a wrapping list is never wider than its window
      // Row 30 is short, row 31 wider than the window.
      for (const int selection : {30, 31}) {
        SCOPED_TRACE(std::string(wrap ? "wrapping" : "cut") + (sideways ? ", frame" : ", yframe") + ", row " +
                     std::to_string(selection));
        int selected = selection;
        Harness harness(MakeListMenu(&labels, &selected, ListMenuOption{ListLook::kVertical, false, nullptr, wrap}));
        const auto frame = sideways ? ftxui::frame : ftxui::yframe;
        const auto draw = [&] { return Draw(InWindow(frame(harness.list->Render()), 30), 34, 12); };
        const std::string mark = "> row " + std::to_string(selection);
        const DrawnScreen focused = draw();
        harness.other->TakeFocus();
        const DrawnScreen unfocused = draw();
        const int row = unfocused.RowWith(mark);
        ASSERT_GE(row, 1) << unfocused.Dump();
        EXPECT_EQ(unfocused.ColumnOf(row, mark), 1) << unfocused.Dump();
        EXPECT_TRUE(unfocused.Cell(1, row).bold);
        EXPECT_FALSE(unfocused.Cell(1, row).inverted);
        EXPECT_EQ(unfocused.ColumnOf(row - 1, "  row " + std::to_string(selection - 1)), 1) << unfocused.Dump();
        if (selection == 30 || !sideways) {
          // The same rows as with the focus (which moves a wide highlighted row sideways).
          EXPECT_EQ(focused.RowWith(mark), row) << focused.Dump();
          EXPECT_TRUE(focused.Cell(1, row).inverted) << focused.Dump();
        }
      }
    }
  }
}

// A row too wide for its window keeps the tail the list names (a contact's unread count and
// flags) and loses the end of what stands before it instead, through either way of giving rows;
// a glyph two cells wide is never halved, and the highlight's mark stays even when the tail alone
// is wider than the window.
TEST(ListMenu, ARowTooWideForItsWindowIsCutBeforeTheTailItKeeps) {
  struct Case {
    const char* what;
    std::string label;
    std::size_t tail;
    std::string drawn;  // the row between the window's borders, 18 columns
  };
  const std::vector<Case> cases = {
      {"fits", "short (1)", 4, "  short (1)       "},
      {"cut before the count", "a name far too long for it (12)", 5, "  a name far (12) "},
      {"no tail: cut at the edge", "a name far too long for it", 0, "  a name far too l"},
      {"a wide glyph at the cut", "x漢字かな交じり文の名前 (3)", 4, "  x漢字かな交 (3) "},
      {"the tail wider than the window", "name [birthday] [mobile]", 20, "   [birthday] [mob"},
  };
  std::vector<std::string> labels;
  for (const Case& c : cases) labels.push_back(c.label);
  const auto kept_tail = [&](int index) { return cases[static_cast<std::size_t>(index)].tail; };
  for (const bool by_label_list : {true, false}) {
    for (const bool focused : {true, false}) {
      for (std::size_t highlighted = 0; highlighted < cases.size(); ++highlighted) {
        SCOPED_TRACE(std::string(by_label_list ? "label list" : "labelled rows") + (focused ? ", focused" : "") +
                     ", highlighted: " + cases[highlighted].what);
        int selected = static_cast<int>(highlighted);
        ListMenuOption option{ListLook::kMenu, false, nullptr};
        option.kept_tail = kept_tail;
        std::shared_ptr<ListMenu> list = MakeListMenu(&selected, option);
        if (by_label_list) {
          list->SetRows(&labels);
        } else {
          list->SetRows(static_cast<int>(labels.size()), [&](int index) { return labels[static_cast<std::size_t>(index)]; });
        }
        Harness harness(list);
        if (!focused) harness.other->TakeFocus();
        const DrawnScreen drawn = Draw(InWindow(ftxui::yframe(list->Render()), 20), 20, 8);
        for (std::size_t i = 0; i < cases.size(); ++i) {
          std::string row = cases[i].drawn;
          if (i == highlighted) row.replace(0, 1, ">");
          const int y = static_cast<int>(i) + 1;
          EXPECT_EQ(drawn.ColumnOf(y, "│" + row + "│"), 0) << cases[i].what << "\n" << drawn.Dump();
          // The highlighted row is drawn as one, its tail included.
          EXPECT_EQ(drawn.Cell(17, y).bold, i == highlighted) << cases[i].what;
          EXPECT_EQ(drawn.Cell(17, y).inverted, i == highlighted && focused) << cases[i].what;
        }
      }
    }
  }
}

TEST(ListMenu, KeysMoveTheHighlightOverTheWholeList) {
  constexpr int kCount = 100000;
  int selected = 0;
  int entered = 0;
  auto list = MakeListMenu(&selected, ListMenuOption{ListLook::kVertical, false, [&entered] { ++entered; }});
  list->SetRows(kCount, [](int i) { return "row " + std::to_string(i); });
  Harness harness(list);
  // A window of 10 rows inside the border: a page is 9 rows.
  const auto draw = [&] { return Draw(InWindow(list->Render(), 30), 34, 12); };
  draw();
  struct Step {
    Event key;
    int selected;
    bool taken;
  };
  const Step steps[] = {
      {Event::ArrowDown, 1, true},       {Event::Character('j'), 2, true}, {Event::PageDown, 11, true},
      {Event::End, kCount - 1, true},    {Event::ArrowDown, kCount - 1, false},
      {Event::PageDown, kCount - 1, false}, {Event::PageUp, kCount - 10, true},
      {Event::ArrowUp, kCount - 11, true}, {Event::Character('k'), kCount - 12, true},
      {Event::Home, 0, true},            {Event::ArrowUp, 0, false},      {Event::PageUp, 0, false},
      {Event::TabReverse, kCount - 1, true}, {Event::Tab, 0, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key.input());
    EXPECT_EQ(list->OnEvent(step.key), step.taken);
    EXPECT_EQ(selected, step.selected);
    // The highlighted row is drawn, bold and inverted, with its mark.
    const DrawnScreen drawn = draw();
    const int row = drawn.RowWith("> row " + std::to_string(step.selected) + " ");
    ASSERT_GE(row, 0) << drawn.Dump();
    const int column = drawn.ColumnOf(row, "> row");
    EXPECT_TRUE(drawn.Cell(column, row).bold);
    EXPECT_TRUE(drawn.Cell(column, row).inverted);
  }
  EXPECT_TRUE(list->OnEvent(Event::Return));
  EXPECT_EQ(entered, 1);
  // A key that cannot move the highlight goes on to the container, which moves the focus on.
  selected = kCount - 1;
  EXPECT_TRUE(harness.root->OnEvent(Event::ArrowDown));
  EXPECT_TRUE(harness.other->Focused());
}

// A list beside buttons that act on its highlighted row (the directory results, the pending
// requests) leaves Tab and Shift-Tab to its container: they move the focus to the next or the
// previous control from any row, the highlight staying on that row, while the other keys still
// move the highlight inside the list.
TEST(ListMenu, AListThatLeavesTabToItsContainerKeepsItsHighlightWhenTheFocusMoves) {
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "rows by count" : "a list of labels");
    const std::vector<std::string> labels = Labels(20);
    int selected = 0;
    std::shared_ptr<ListMenu> menu =
        MakeListMenu(&selected, ListMenuOption{ListLook::kVertical, false, nullptr, false, true});
    const ftxui::Component list = menu;
    if (counted) {
      menu->SetRows(20, [&labels](int i) { return labels[static_cast<std::size_t>(i)]; });
    } else {
      menu->SetRows(&labels);
    }
    ftxui::Component before = ftxui::Button("Before", [] {}, ftxui::ButtonOption::Simple());
    ftxui::Component after = ftxui::Button("After", [] {}, ftxui::ButtonOption::Simple());
    ftxui::Component root = ftxui::Container::Vertical({before, list, after});
    list->TakeFocus();
    // A window of 10 rows inside the border: a page is 9 rows.
    const auto draw = [&] { Draw(InWindow(counted ? list->Render() : list->Render() | ftxui::yframe, 30), 34, 12); };
    draw();
    struct Step {
      Event key;
      int selected;
      const ftxui::Component* focused;
    };
    const Step steps[] = {
        {Event::End, 19, &list},        {Event::PageUp, 10, &list},    {Event::Home, 0, &list},
        {Event::PageDown, 9, &list},    {Event::ArrowUp, 8, &list},    {Event::ArrowDown, 9, &list},
        {Event::Tab, 9, &after},        {Event::TabReverse, 9, &list}, {Event::TabReverse, 9, &before},
        {Event::Tab, 9, &list},         {Event::ArrowUp, 8, &list},    {Event::Tab, 8, &after},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.key.input());
      root->OnEvent(step.key);
      draw();
      EXPECT_EQ(selected, step.selected);
      EXPECT_TRUE((*step.focused)->Focused());
    }
  }
}

// A paste arrives as characters, its line breaks as Event::Character("\n"), never as the Return
// key: pasted over a list (the contact actions, the requests) it must not run the highlighted
// row's action. Only the typed Enter does.
TEST(ListMenu, APastedLineBreakIsNotEnter) {
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "rows by count" : "a list of labels");
    const std::vector<std::string> labels = Labels(5);
    int selected = 2;
    int entered = 0;
    auto list = MakeListMenu(&selected, ListMenuOption{ListLook::kVertical, false, [&entered] { ++entered; }});
    if (counted) {
      list->SetRows(5, [&labels](int i) { return labels[static_cast<std::size_t>(i)]; });
    } else {
      list->SetRows(&labels);
    }
    Harness harness(list);
    Draw(InWindow(list->Render(), 30), 34, 12);
    for (const Event& pasted : {Event::Character("\n"), Event::Character("Authorize\n"),
                                Event::Character("two\nlines\n")}) {
      SCOPED_TRACE(pasted.input());
      harness.root->OnEvent(pasted);
      EXPECT_EQ(entered, 0);
      EXPECT_EQ(selected, 2);
      EXPECT_TRUE(list->Focused());
    }
    EXPECT_TRUE(harness.root->OnEvent(Event::Return));
    EXPECT_EQ(entered, 1);
  }
}

TEST(ListMenu, TheHighlightedRowStaysInViewWithoutTheFocus) {
  for (const int last : {301, 302}) {
    SCOPED_TRACE(last);
    int selected = 301;
    auto list = MakeListMenu(&selected, ListMenuOption{ListLook::kMenu, true, nullptr});
    // Row 302, when there is one, is wider than the window: with the focus, the rows move sideways
    // to show it; without, they are shown from their start.
    list->SetRows(last + 1, [](int i) {
      return i == 302 ? "contact 302 whose name is far wider than the window" : "contact " + std::to_string(i);
    });
    Harness harness(list);
    const auto draw = [&] { return Draw(InWindow(list->Render(), 34), 34, 20); };
    selected = last;
    const DrawnScreen focused = draw();
    harness.other->TakeFocus();
    const DrawnScreen unfocused = draw();
    const std::string mark = "> contact " + std::to_string(last);
    const int row = unfocused.RowWith(mark);
    ASSERT_GE(row, 0) << unfocused.Dump();
    EXPECT_EQ(unfocused.ColumnOf(row, mark), 1) << unfocused.Dump();
    EXPECT_TRUE(unfocused.Cell(1, row).bold);
    EXPECT_FALSE(unfocused.Cell(1, row).inverted);
    // The same rows as with the focus, at the same height: the window ends with the last row.
    const std::string focused_text = last == 301 ? mark : "far wider than";
    EXPECT_EQ(focused.RowWith(focused_text), row) << focused.Dump();
    EXPECT_TRUE(focused.Cell(focused.ColumnOf(row, focused_text), row).inverted);
    if (last == 301) {
      EXPECT_EQ(focused.rows, unfocused.rows);
    }
    for (int y = 1; y <= 18; ++y) {
      EXPECT_EQ(unfocused.ColumnOf(y, "contact " + std::to_string(last - 18 + y)), 3) << unfocused.Dump();
    }
  }
}

TEST(ListMenu, OnlyTheRowsInTheWindowAreAskedFor) {
  int selected = 40000;
  auto list = MakeListMenu(&selected);
  std::vector<int> asked;
  list->SetRows(50000, [&asked](int i) {
    asked.push_back(i);
    return "row " + std::to_string(i);
  });
  Draw(InWindow(list->Render(), 34), 34, 22);
  ASSERT_EQ(asked.size(), 20u);
  EXPECT_EQ(asked.front(), 40000 - 9);
  EXPECT_EQ(asked.back(), 40000 + 10);
}

TEST(ListMenu, AnEmptyListIsNotFocusableAndLeavesTheSelectionAlone) {
  int selected = 3;
  auto list = MakeListMenu(&selected);
  list->SetRows(0, [](int) { return std::string("never"); });
  EXPECT_FALSE(list->Focusable());
  const DrawnScreen drawn = Draw(InWindow(list->Render(), 20), 20, 6);
  EXPECT_FALSE(drawn.Shows("never"));
  EXPECT_EQ(selected, 3);
  list->SetRows(2, [](int i) { return "row " + std::to_string(i); });
  Draw(InWindow(list->Render(), 20), 20, 6);
  EXPECT_EQ(selected, 1) << "clamped to the list once it has rows";
}

}  // namespace
}  // namespace zelk::tui
