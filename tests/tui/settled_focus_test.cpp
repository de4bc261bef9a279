// The focus never rests on a control that cannot show it: a list with no rows hands it on to the
// next control of its column, which keeps it when the list has rows again: only keys move it
// back. The live views' empty lists are tested with the main view (main_view_test.cpp).
#include "tui/settled_focus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "tui/ftxui_compat.h"
#include "tui/list_menu.h"

namespace zelk::tui {
namespace {


// A list, an input and a button in one column, as a view stacks them.
struct Column {
  std::vector<std::string> labels;
  int selected = 0;
  std::string text;
  std::shared_ptr<ListMenu> list = MakeListMenu(&labels, &selected);
  ftxui::Component input = ftxui::Input(&text, "type here");
  ftxui::Component button = OneRowButton("Back", [] {});
  ftxui::Component root = ftxui::Container::Vertical({list, input, button});
};

TEST(SettleFocus, AnEmptyListHandsTheFocusOnAndDoesNotTakeItBackOnceItHasRows) {
  Column column;
  column.list->TakeFocus();
  EXPECT_TRUE(SettleFocus(*column.root));
  EXPECT_TRUE(column.input->Focused());
  EXPECT_FALSE(SettleFocus(*column.root)) << "settled already";

  column.labels = {"Alice"};
  EXPECT_FALSE(SettleFocus(*column.root));
  EXPECT_TRUE(column.input->Focused()) << "what is typed next still goes to the input";
  column.root->OnEvent(ftxui::Event::Character('j'));
  EXPECT_EQ(column.text, "j");
  EXPECT_EQ(column.selected, 0);
}

TEST(SettleFocus, AFocusTheUserMovedOnStaysWhereTheUserPutIt) {
  Column column;
  column.list->TakeFocus();
  SettleFocus(*column.root);
  column.button->TakeFocus();
  column.labels = {"Alice"};
  EXPECT_FALSE(SettleFocus(*column.root));
  EXPECT_TRUE(column.button->Focused());
}

TEST(SettleFocus, TheLastControlOfAColumnHandsTheFocusBack) {
  std::vector<std::string> labels;
  int selected = 0;
  std::string text;
  ftxui::Component input = ftxui::Input(&text, "type here");
  std::shared_ptr<ListMenu> list = MakeListMenu(&labels, &selected);
  ftxui::Component root = ftxui::Container::Vertical({input, list});
  list->TakeFocus();
  EXPECT_TRUE(SettleFocus(*root));
  EXPECT_TRUE(input->Focused());
}

TEST(SettleFocus, AViewIsNeverSwitchedForAControlOfAnother) {
  Column shown;
  Column hidden;
  int tab = 0;
  ftxui::Component root = ftxui::Container::Tab({shown.list, hidden.root}, &tab);
  EXPECT_FALSE(SettleFocus(*root));
  EXPECT_EQ(tab, 0);
}

// The control keys go to, wherever it sits: at the end of the chain of active children, through
// containers nested in containers and the shown tab of a tab container.
TEST(ActiveLeaf, IsTheInnermostFocusedControl) {
  Column first;
  Column second;
  std::string text;
  ftxui::Component alone = ftxui::Input(&text, "alone");
  int tab = 1;
  ftxui::Component tabs =
      ftxui::Container::Tab({first.root, ftxui::Container::Horizontal({second.root, alone})}, &tab);
  ftxui::Component root = ftxui::Container::Vertical({tabs});
  first.labels = {"Alice"};
  second.labels = {"Bob"};
  const std::vector<ftxui::Component> controls = {second.list, second.input, second.button, alone};
  for (const ftxui::Component& control : controls) {
    control->TakeFocus();
    EXPECT_EQ(ActiveLeaf(*root), control.get());
    EXPECT_TRUE(ActiveLeaf(*root)->Focused());
  }
  tab = 0;
  first.button->TakeFocus();
  EXPECT_EQ(ActiveLeaf(*root), first.button.get());
  // A control without children is its own.
  EXPECT_EQ(ActiveLeaf(*alone), alone.get());
}

}  // namespace
}  // namespace zelk::tui
