/*
 * Tests the contact-actions view of the live interface without a terminal. Each test builds a
 * LiveUiState from LiveDoubles and opens the view for a contact the way F4 does. It then drives
 * the view with key events sent to root, or by calling OnContactAction directly. Results are read
 * back from view_index, status_line, info_uin and the Focused state of components. The fixture
 * opens the view for kContactUin in its constructor and shuts the interface down in its
 * destructor, so every test starts in kContactActions with the first action highlighted.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tui/live_test_support.h"
#include "tui/contact_actions_view.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;
using testing::LiveDoubles;
namespace v1 = zelk::testing::v1;

// The signed-in account's UIN in the models tests build; it must differ from kContactUin so a
// message has a distinct sender and recipient.
constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kContactUin = 200001;

// doubles_ is declared before state_, so it is initialized first and Build can use it; the
// constructor body then runs on a fully built state.
class ContactActionsViewTest : public ::testing::Test {
 protected:
  ContactActionsViewTest() { Open(*state_, kContactUin, "Zed"); }
  // The destructor body runs before the members are destroyed, so the interface is shut down while
  // state_ and doubles_ still exist.
  ~ContactActionsViewTest() override { ShutdownLiveInterface(*state_); }

  // As F4 opens the view for a contact.
  static void Open(LiveUiState& state, std::uint64_t uin, std::string name) {
    state.action_contact_uin = uin;
    state.action_contact_name = std::move(name);
    // Resets the highlight to the first action, "Message", whatever an earlier open left there.
    state.actions_selection = 0;
    state.view_index = static_cast<int>(LiveView::kContactActions);
    // The menu must hold the focus for arrow keys and Enter sent to root to move and choose in it.
    state.actions_menu->TakeFocus();
  }

  LiveDoubles doubles_;
  std::unique_ptr<LiveUiState> state_ = doubles_.Build();
};

TEST_F(ContactActionsViewTest, DrawsTheSanitizedContactAboveItsActions) {
  // The name mixes an escape byte and a byte that is not valid UTF-8; the expected header row
  // shows both drawn as spaces, followed by the UIN in parentheses.
  Open(*state_, 150000000, "Eve\x1b[2J\xff");
  const DrawnScreen screen = DrawLive(*state_, 80, 20);
  for (const std::string text :
       {" ZELK² TUI ", " Contact actions ", "╭ Eve [2J  (150000000) ", "> Message", "Files [planned]",
        "Send contact [planned]", "History", "Info", "Back", "Files and contact-card transfer remain disabled",
        " Enter selects | Esc returns to contacts | Ctrl-Q quits "}) {
    EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
  }
  // Every one of the 80 x 20 cells is checked, so an escape byte reaching any part of the screen
  // fails the test, not just one in the header.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 80; ++x) ASSERT_NE(screen.Cell(x, y).character, "\x1b") << screen.Dump();
  }
}

TEST_F(ContactActionsViewTest, EnterRunsTheHighlightedAction) {
  // Two ArrowDown presses move the highlight from 0 to 2, "Send contact", which only reports that
  // it is planned and keeps the view.
  state_->root->OnEvent(ftxui::Event::ArrowDown);
  state_->root->OnEvent(ftxui::Event::ArrowDown);
  state_->root->OnEvent(ftxui::Event::Return);
  EXPECT_EQ(state_->status_line.Get(), "Contact-card transfer is planned and is not enabled yet.");
  EXPECT_EQ(state_->view_index, static_cast<int>(LiveView::kContactActions));
}

TEST_F(ContactActionsViewTest, EachActionSwitchesViewOrReports) {
  // The status of a freshly built state; cases whose action reports nothing expect it to remain.
  const std::string unchanged(kLiveStartStatus);
  const struct {
    int selection;
    LiveView view;
    std::string status;
  } cases[] = {
      // The contact is not in the (empty) model: "Message" has no conversation to open.
      {0, LiveView::kContactActions, std::string(kContactGoneStatus)},
      {1, LiveView::kContactActions, "Direct file transfer is planned and is not enabled yet."},
      {2, LiveView::kContactActions, "Contact-card transfer is planned and is not enabled yet."},
      // The contact has no stored messages; the history opens all the same.
      {3, LiveView::kHistory, "Showing the locally protected conversation history."},
      // Without a coordinator "Info" does nothing.
      {4, LiveView::kContactActions, unchanged},
      {5, LiveView::kMain, unchanged},
      {6, LiveView::kContactActions, unchanged},
      {-1, LiveView::kContactActions, unchanged},
  };
  // Each case builds its own state, so one action's effects cannot leak into the next; selections
  // 6 and -1 lie outside the six listed actions and change nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    auto state = doubles_.Build();
    Open(*state, kContactUin, "Zed");
    // Preset to 4 so the check below can show that only opening the history resets it to 0.
    state->history_selection = 4;
    state->actions_selection = c.selection;
    OnContactAction(*state);
    EXPECT_EQ(state->view_index, static_cast<int>(c.view));
    EXPECT_EQ(state->status_line.Get(), c.status);
    // No case has a coordinator, so no action can set the UIN whose profile is shown.
    EXPECT_EQ(state->info_uin, 0u);
    EXPECT_EQ(state->history_selection, c.view == LiveView::kHistory ? 0 : 4);
  }
}

TEST_F(ContactActionsViewTest, InfoWithoutARunningSessionStaysAndShowsTheRefusal) {
  const struct {
    const char* name;
    std::uint64_t uin;
    std::string status;
  } cases[] = {
      {"not running", kContactUin, "The live session is not running."},
      {"invalid UIN", 99999, "The profile UIN is invalid."},
      // No contact to ask about: nothing happens.
      {"no contact", 0, std::string(kLiveStartStatus)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = doubles_.Build();
    // A coordinator built from a default config and nullptr exists but was never started, which
    // yields the not-running refusal.
    state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
    Open(*state, c.uin, "Zed");
    state->actions_selection = static_cast<int>(ContactAction::kInfo);
    OnContactAction(*state);
    EXPECT_EQ(state->status_line.Get(), c.status);
    // Every refusal keeps the view and leaves info_uin at 0, so no profile view opens.
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kContactActions));
    EXPECT_EQ(state->info_uin, 0u);
  }
}

// Every component that some view switch gives the focus to.
std::vector<ftxui::Component> FocusTargets(const LiveUiState& state) {
  // Used after "Info" to show that none of these components, nor any section's first field, took
  // the focus.
  std::vector<ftxui::Component> targets{state.contact_menu,  state.message_input,       state.actions_menu,
                                        state.history_list,  state.results_menu,        state.directory_uin_input,
                                        state.requests_list, state.sections_menu};
  for (const ftxui::Component& field : state.section_first_fields) targets.push_back(field);
  return targets;
}

// "Message", "History" and "Back", chosen in the menu with Enter: each switches the view and puts
// the focus on its one component there, although that view had its focus elsewhere before.
TEST_F(ContactActionsViewTest, MessageHistoryAndBackFocusTheirTargetInTheViewTheyOpen) {
  AppModel model(kOwnUin, "Me", SessionRoute{});
  // The model holds the contact and one delivered message, so "Message" finds a conversation and
  // the history list has an entry to focus.
  ASSERT_TRUE(model.ReplaceContacts({ContactEntry{kContactUin, "Zed", "", Presence::kOnline, 0, false, false}}));
  model.messages.push_back(
      ChatMessage{"srv-1", "", kContactUin, kOwnUin, "hello", 1700000000000, DeliveryState::kDelivered});
  testing::PutModel(*state_, std::move(model));
  const struct {
    const char* name;
    ContactAction action;
    LiveView view;
    ftxui::Component target;
    ftxui::Component elsewhere;  // focused in that view before the key
  } cases[] = {
      {"Message", ContactAction::kMessage, LiveView::kMain, state_->message_input, state_->contact_menu},
      {"History", ContactAction::kHistory, LiveView::kHistory, state_->history_list,
       testing::ButtonIn(*state_, LiveView::kHistory, "Back")},
      {"Back", ContactAction::kBack, LiveView::kMain, state_->contact_menu, state_->message_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The contact and message lists hold entries once their views have been drawn.
    for (const LiveView view : {LiveView::kMain, LiveView::kHistory}) {
      // The loop ends on kHistory; Open below switches back to kContactActions before the key.
      state_->view_index = static_cast<int>(view);
      DrawLive(*state_);
    }
    ASSERT_NE(c.elsewhere, nullptr);
    // Focusing another component of the target view first means the action must move the focus,
    // not find it already in place.
    c.elsewhere->TakeFocus();
    Open(*state_, kContactUin, "Zed");
    state_->actions_selection = static_cast<int>(c.action);

    // A true result means the interface handled the Return.
    EXPECT_TRUE(state_->root->OnEvent(ftxui::Event::Return));
    EXPECT_EQ(state_->view_index, static_cast<int>(c.view));
    // Drawing the new view before reading Focused checks the focus as the screen would show it.
    DrawLive(*state_);
    EXPECT_TRUE(c.target->Focused());
    EXPECT_FALSE(c.elsewhere->Focused());
  }
}

TEST_F(ContactActionsViewTest, InfoQueuesTheProfileRequestAndOpensTheContactsProfile) {
  // The scripted session lets the test see the envelopes that "Info" sends.
  auto script = testing::StartSessionOnView(*state_, doubles_, kOwnUin);
  // The profile view had its focus on "Reload" when it was last shown.
  testing::ButtonIn(*state_, LiveView::kProfile, "Reload")->TakeFocus();
  Open(*state_, kContactUin, "Zed");
  // Set beforehand so the test can see "Info" clear it.
  state_->load_profile_into_editor = true;
  state_->actions_selection = static_cast<int>(ContactAction::kInfo);
  bool handled = false;
  // StatusLeftBy runs the lambda and yields the status line it left; Return goes through root so
  // the menu handles it.
  EXPECT_EQ(testing::StatusLeftBy(*script, *state_, [&] { handled = state_->root->OnEvent(ftxui::Event::Return); }),
            "Requesting the contact profile.");
  EXPECT_TRUE(handled);
  EXPECT_EQ(state_->view_index, static_cast<int>(LiveView::kProfile));
  EXPECT_EQ(state_->info_uin, kContactUin);
  // Records that the profile was opened from the contact-actions view.
  EXPECT_EQ(state_->info_origin_view, static_cast<int>(LiveView::kContactActions));
  EXPECT_FALSE(state_->load_profile_into_editor);
  // Waits for one sent envelope that is a profile get request; its UIN must be the contact's.
  const auto sent = testing::WaitForSent(*script, 1, [](const v1::Envelope& e) { return e.has_profile_get_request(); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].profile_get_request().uin(), kContactUin);
  // "Info" moves the focus nowhere: no component that a view switch focuses has it now.
  DrawLive(*state_);
  for (const ftxui::Component& target : FocusTargets(*state_)) EXPECT_FALSE(target->Focused());
}

}  // namespace
}  // namespace zelk::tui
