// The focus never rests on a control that cannot show it: a list with no rows hands it on to the
// next control of its view, which is drawn focused and takes what is typed, and takes it back
// once it has rows again.
#include "tui/settled_focus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "tests/tui/chat_test_records.h"
#include "tests/tui/live_test_support.h"
#include "tui/contact_actions_view.h"
#include "tui/ftxui_compat.h"
#include "tui/list_menu.h"
#include "tui/main_view.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::DrawLive;
using testing::Contact;
using testing::LiveDoubles;
namespace frames = zelk::testing;

constexpr std::uint64_t kAlice = 100200;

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

TEST(FocusSettler, AnEmptyListHandsTheFocusOnAndTakesItBackOnceItHasRows) {
  Column column;
  FocusSettler settler;
  column.list->TakeFocus();
  EXPECT_TRUE(settler.Settle(*column.root));
  EXPECT_TRUE(column.input->Focused());
  EXPECT_FALSE(settler.Settle(*column.root)) << "settled already";

  column.labels = {"Alice"};
  EXPECT_TRUE(settler.Settle(*column.root));
  EXPECT_TRUE(column.list->Focused());
}

TEST(FocusSettler, AFocusTheUserMovedOnStaysWhereTheUserPutIt) {
  Column column;
  FocusSettler settler;
  column.list->TakeFocus();
  settler.Settle(*column.root);
  column.button->TakeFocus();
  column.labels = {"Alice"};
  EXPECT_FALSE(settler.Settle(*column.root));
  EXPECT_TRUE(column.button->Focused());
}

TEST(FocusSettler, TheLastControlOfAColumnHandsTheFocusBack) {
  std::vector<std::string> labels;
  int selected = 0;
  std::string text;
  ftxui::Component input = ftxui::Input(&text, "type here");
  std::shared_ptr<ListMenu> list = MakeListMenu(&labels, &selected);
  ftxui::Component root = ftxui::Container::Vertical({input, list});
  FocusSettler settler;
  list->TakeFocus();
  EXPECT_TRUE(settler.Settle(*root));
  EXPECT_TRUE(input->Focused());
}

TEST(FocusSettler, AViewIsNeverSwitchedForAControlOfAnother) {
  Column shown;
  Column hidden;
  int tab = 0;
  ftxui::Component root = ftxui::Container::Tab({shown.list, hidden.root}, &tab);
  FocusSettler settler;
  EXPECT_FALSE(settler.Settle(*root));
  EXPECT_EQ(tab, 0);
}

// A signed-in account with one contact, Alice, and nothing else: no messages, no requests, no
// directory results.
class EmptyLists : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = testing::StartScriptedSession(*state, doubles, {frames::MakeContact(kAlice, "Alice")});
    ASSERT_NE(script_, nullptr);
    DrawLive(*state);
  }
  void TearDown() override { ShutdownLiveInterface(*state); }

  void Type(const std::string& text) {
    for (char c : text) state->root->OnEvent(Event::Character(c));
  }
  // The next snapshot: the same account with these contacts.
  void ListContacts(std::vector<ContactEntry> contacts) {
    AppModel model = *state->ModelSnapshot();
    ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "Contacts changed.",
                                        std::make_shared<const AppModel>(std::move(model))});
  }

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  std::shared_ptr<ConnectionScript> script_;
};

// The control at the end of the chain of active children: the one keys go to.
ftxui::Component ActiveLeaf(const ftxui::Component& root) {
  ftxui::Component leaf = root;
  while (leaf->ChildCount() > 0 && leaf->ActiveChild()) leaf = leaf->ActiveChild();
  return leaf;
}

bool AnyCellInverted(const testing::DrawnScreen& drawn, int row) {
  for (int x = 0; x < drawn.screen.dimx(); ++x) {
    if (drawn.Cell(x, row).inverted) return true;
  }
  return false;
}

// Every list that can be empty, opened as the user opens it: the focus is on the control after
// it, which is drawn focused (inverted), so that nothing the user types goes nowhere.
TEST_F(EmptyLists, EachViewDrawsTheControlThatHoldsTheFocusFocused) {
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* row_text;  // on the row drawn focused
  };
  const Case cases[] = {
      {"the contacts of a new account",
       [&] {
         ListContacts({});
         state->view_index = static_cast<int>(LiveView::kMain);
         state->contact_menu->TakeFocus();
       },
       " Message: "},
      {"no pending requests",
       [&] { state->root->OnEvent(Event::F5); },
       " Request "},
      {"no messages in the history",
       [&] {
         state->action_contact_uin = kAlice;
         state->action_contact_name = "Alice";
         state->view_index = static_cast<int>(LiveView::kContactActions);
         state->actions_selection = static_cast<int>(ContactAction::kHistory);
         OnContactAction(*state);
       },
       " Message "},
      {"no directory results",
       [&] {
         state->root->OnEvent(Event::F2);
         state->results_menu->TakeFocus();
       },
       kDefaultContactRequestMessage.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    const testing::DrawnScreen drawn = DrawLive(*state);
    EXPECT_TRUE(ActiveLeaf(state->root)->Focused()) << drawn.Dump();
    const int row = drawn.RowWith(c.row_text);
    ASSERT_GE(row, 0) << drawn.Dump();
    EXPECT_TRUE(AnyCellInverted(drawn, row)) << drawn.Dump();
    state->root->OnEvent(Event::Escape);
    ListContacts({Contact(kAlice, "Alice")});
    DrawLive(*state);
  }
}

// The first screen of a new account: what is typed is in the message input, Right does no harm,
// and Enter asks for a contact and keeps the text.
TEST_F(EmptyLists, ANewAccountTypesIntoTheMessageInputAndEnterAsksForAContact) {
  ListContacts({});
  state->view_index = static_cast<int>(LiveView::kMain);
  state->contact_menu->TakeFocus();
  DrawLive(*state);
  state->root->OnEvent(Event::ArrowRight);
  Type("hello");
  const testing::DrawnScreen drawn = DrawLive(*state);
  EXPECT_EQ(state->message_text, "hello");
  EXPECT_TRUE(drawn.Shows(" Message: hello")) << drawn.Dump();
  state->root->OnEvent(Event::Return);
  EXPECT_EQ(state->status_line.Get(), kSelectContactFirst);
  EXPECT_EQ(state->message_text, "hello");
}

// A contact that arrives takes the focus back to the list, so that the typed text goes to a
// contact only once the user has seen it highlighted and chosen it; the text stays.
TEST_F(EmptyLists, TheFirstContactThatArrivesBringsTheFocusBackToTheList) {
  ListContacts({});
  state->view_index = static_cast<int>(LiveView::kMain);
  state->contact_menu->TakeFocus();
  DrawLive(*state);
  Type("hello");
  ListContacts({Contact(kAlice, "Alice")});
  const testing::DrawnScreen drawn = DrawLive(*state);
  EXPECT_TRUE(state->contact_menu->Focused());
  const int alice = drawn.RowWith("> [+] Alice");
  ASSERT_GE(alice, 0) << drawn.Dump();
  EXPECT_TRUE(AnyCellInverted(drawn, alice)) << drawn.Dump();
  EXPECT_EQ(state->message_text, "hello");
}

}  // namespace
}  // namespace zelk::tui
