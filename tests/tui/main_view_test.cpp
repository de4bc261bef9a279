// The live main view on the real components: what it draws at fixed sizes from the interface's
// snapshot, and sending through a started coordinator into a real history.
#include "tui/main_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/component/event.hpp>

#include "model/display_text.h"
#include "tests/tui/chat_test_records.h"
#include "tests/tui/live_test_support.h"
#include "tests/tui/reference_drawing.h"
#include "tui/chat_frame.h"
#include "tui/contact_actions_view.h"
#include "tui/live_session.h"
#include "tui/settled_focus.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::DrawLive;
using testing::LiveDoubles;
namespace frames = zelk::testing;

constexpr std::uint64_t kOwn = testing::kScriptedOwnUin;
constexpr std::uint64_t kAlice = 100200;
constexpr std::uint64_t kBob = 100201;
constexpr std::uint64_t kCarol = 100202;
constexpr std::uint64_t kDan = 100203;

using testing::Contact;
using testing::Message;

// The user's choice of a contact: the list takes the focus and a frame shows its rows, Up or Down
// move the highlight to the row, each a key through the whole interface, and a key that nothing
// takes follows, so that the interface has seen a key while the row stood highlighted on the
// focused list, which makes it the contact the message input writes to. A frame is drawn last.
void ChooseContact(LiveUiState& state, int index) {
  state.contact_menu->TakeFocus();
  DrawLive(state);
  while (state.contact_selection > index && state.root->OnEvent(Event::ArrowUp)) {
  }
  while (state.contact_selection < index && state.root->OnEvent(Event::ArrowDown)) {
  }
  EXPECT_EQ(state.contact_selection, index) << "the list has no such row";
  state.root->OnEvent(Event::F12);
  DrawLive(state);
}

// The interface in the main view over the model, as after a session event.
class MainViewTest : public ::testing::Test {
 protected:
  void Show(AppModel model, std::string status = "The session is online.") {
    state->session_running = true;
    state->view_index = static_cast<int>(LiveView::kMain);
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, std::move(status),
                                        std::make_shared<const AppModel>(std::move(model))});
  }
  static AppModel Online(std::vector<ContactEntry> contacts) {
    AppModel model(kOwn, "Tester", SessionRoute{});
    EXPECT_TRUE(model.ReplaceContacts(std::move(contacts)));
    model.SetConnectionState(ConnectionState::kOnline);
    model.SetSelectedStatus(Presence::kAway);
    return model;
  }

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
};

TEST_F(MainViewTest, BelowSixtyBySeventeenOnlyTheSmallTerminalScreen) {
  Show(Online({Contact(kAlice, "Alice")}));
  struct Case {
    int width;
    int height;
    bool small;
  };
  for (const Case c : {Case{59, 40, true}, Case{100, 17, true}, Case{60, 18, false}}) {
    doubles.width = c.width;
    doubles.height = c.height;
    const auto drawn = DrawLive(*state, c.width, c.height);
    EXPECT_EQ(drawn.Shows("Terminal too small. Resize"), c.small) << c.width << "x" << c.height << drawn.Dump();
    EXPECT_EQ(drawn.Shows("[+] Alice"), !c.small) << c.width << "x" << c.height << drawn.Dump();
  }
}

TEST_F(MainViewTest, DrawsHeaderContactsConversationStatusPresenceAndFooter) {
  AppModel model = Online({Contact(kAlice, "Alice"), Contact(kBob, "Bob")});
  model.contacts[0].unread_count = 5;
  model.contacts[1].unread_count = 3;
  model.contacts[1].birthday = true;
  model.contacts[1].mobile = true;
  model.messages = {Message(kBob, kOwn, "hi from Bob", 10), Message(kOwn, kBob, "hi Bob", 20, DeliveryState::kPending),
                    Message(kAlice, kOwn, "for Alice only", 30)};
  PendingRequest request;
  request.request_id = frames::NumberedUuid(1);
  request.uin = 100300;
  model.pending_requests = {request, request};
  model.pending_requests[1].request_id = frames::NumberedUuid(2);
  Show(std::move(model), "Line one\x1b[2J\nline two.");
  state->contact_selection = 1;
  const auto drawn = DrawLive(*state, 100, 30);

  const int header = drawn.RowWith(" ZELK² TUI ");
  ASSERT_EQ(header, 1) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(header, "ZELK"), header).bold);
  EXPECT_EQ(drawn.ColumnOf(header, " online "), 100 - 1 - 8) << drawn.Dump();
  // Bob's conversation is shown, so what he sent reads as read; Alice's count stays.
  const int bob = drawn.RowWith("> [+] Bob [birthday] [mobile]");
  ASSERT_GE(bob, 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("  [+] Alice (5)")) << drawn.Dump();
  EXPECT_EQ(drawn.ColumnOf(bob, ">"), 2) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Bob (100201) ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Bob: hi from Bob")) << drawn.Dump();
  const int own = drawn.RowWith("You: hi Bob");
  ASSERT_GE(own, 0) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(own)].find("[pending]"), std::string::npos);
  EXPECT_FALSE(drawn.Shows("for Alice only"));
  EXPECT_TRUE(drawn.Shows(" Message: type a message")) << drawn.Dump();
  const int status = drawn.RowWith(" Line one [2J line two.");
  EXPECT_EQ(status, 27) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(status, "Line"), status).dim);
  const int footer = drawn.RowWith(" Presence: Away");
  EXPECT_EQ(footer, 28) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(footer)].find(
                "F2 search | F3 details | F4 actions | F5 requests (2) | ^S status | ^Q quit"),
            std::string::npos)
      << drawn.Dump();
  EXPECT_EQ(state->drawn_contact_uins, (std::vector<std::uint64_t>{kAlice, kBob}));
}

TEST_F(MainViewTest, NoContactsNoPendingRequestsAndAHighlightPastTheEnd) {
  Show(Online({}));
  auto drawn = DrawLive(*state, 100, 30);
  EXPECT_TRUE(drawn.Shows(" Conversation ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("No contact selected")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("F5 requests | ^S status | ^Q quit")) << drawn.Dump();

  Show(Online({Contact(kAlice, "Alice"), Contact(kBob, "Bob"), Contact(kCarol, "Carol")}));
  state->contact_selection = 2;
  DrawLive(*state, 100, 30);
  Show(Online({Contact(kAlice, "Alice"), Contact(kBob, "Bob")}));
  drawn = DrawLive(*state, 100, 30);
  EXPECT_EQ(state->contact_selection, 1) << "the highlight moves to the last contact";
  EXPECT_TRUE(drawn.Shows(" Bob (100201) ")) << drawn.Dump();
}

TEST_F(MainViewTest, HostileDisplayNameIsDrawnWithSpacesInMenuTitleAndPane) {
  Show(Online({Contact(kAlice, "Ev\x1b]0;owned\x07il\r\nName")}));
  AppModel model = *state->ModelSnapshot();
  model.messages = {Message(kAlice, kOwn, "bo\tdy", 10)};
  Show(std::move(model));
  const auto drawn = DrawLive(*state, 100, 30);
  EXPECT_TRUE(drawn.Shows("[+] Ev ]0;owned il Name")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Ev ]0;owned il Name (100200) ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Ev ]0;owned il Name: bo dy")) << drawn.Dump();
}

TEST_F(MainViewTest, LongConversationShowsItsNewestRowAndItsDeliveryState) {
  AppModel model = Online({Contact(kAlice, "Alice"), Contact(kBob, "Bob")});
  for (int i = 1; i <= 5000; ++i) {
    const bool own = i % 2 == 0;
    model.messages.push_back(Message(own ? kOwn : kAlice, own ? kAlice : kOwn,
                                     "line " + std::to_string(i) + " of a conversation that wraps in a narrow pane",
                                     i));
  }
  model.messages.back().delivery_state = DeliveryState::kPending;
  Show(std::move(model));
  const auto drawn = DrawLive(*state, 80, 24);
  const int newest = drawn.RowWith("You: line 5000 of a");
  ASSERT_GE(newest, 0) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("in a narrow pane [pending]"), newest + 1) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Alice: line 4999 of a")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("line 1 of a")) << drawn.Dump();
}

// A message taller than the conversation pane: the pane shows its end, the newest text of the
// conversation, with an own message's delivery state after it, on the pane's last rows; its
// start and the messages before it are out of view (the history view reads it from its start).
TEST_F(MainViewTest, AMessageTallerThanThePaneShowsItsEndAndAnOwnMessageItsState) {
  const auto letter = [](const std::string& tail) {
    std::string text = "Opening words of a long letter";
    for (int i = 0; text.size() < 1300; ++i) text += " word" + std::to_string(i);
    return text + " " + tail;
  };
  struct Case {
    const char* what;
    bool own;
    std::string last_row;  // what the pane's last row shows
  };
  const Case cases[] = {{"received", false, "RECEIVEDTAIL"}, {"sent", true, "[server accepted]"}};
  for (const Case& c : cases) {
    for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
      doubles.width = width;
      doubles.height = height;
      AppModel model = Online({Contact(kAlice, "Alice")});
      model.messages.push_back(Message(kAlice, kOwn, "an earlier message", 1));
      model.messages.push_back(Message(c.own ? kOwn : kAlice, c.own ? kAlice : kOwn,
                                       letter(c.own ? "SENTTAIL" : "RECEIVEDTAIL"), 2,
                                       c.own ? DeliveryState::kServerAccepted : DeliveryState::kDelivered));
      Show(std::move(model));
      const auto drawn = DrawLive(*state, width, height);
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width) + "x" + std::to_string(height) + "\n" +
                   drawn.Dump());
      const int top = drawn.RowWith("╭ Contacts");
      const int bottom = drawn.RowWith("╰");
      ASSERT_GT(bottom, top + 1);
      if (width == 200) {  // the whole conversation fits, from the earlier message on
        EXPECT_TRUE(drawn.Shows("an earlier message"));
        EXPECT_TRUE(drawn.Shows(c.own ? "You: Opening words" : "Alice: Opening words"));
        EXPECT_TRUE(drawn.Shows(c.last_row));
        continue;
      }
      EXPECT_EQ(drawn.RowWith(c.last_row), bottom - 1);
      if (c.own) {
        EXPECT_GE(drawn.RowWith("SENTTAIL"), bottom - 2);
      }
      EXPECT_FALSE(drawn.Shows("Opening words"));
      EXPECT_FALSE(drawn.Shows("an earlier message"));
    }
  }
}

// An own message's delivery state is one piece: whatever the length of the text and the size of
// the terminal, it stands whole on one row, dimmed, after the text's last word when it fits there
// and alone on the next row when it does not (" [server" never ends a row above "accepted]").
TEST_F(MainViewTest, AnOwnMessagesDeliveryStateIsNeverSplitAcrossRows) {
  const std::string words = "lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor ";
  const DeliveryState states[] = {DeliveryState::kServerAccepted, DeliveryState::kPending,
                                  DeliveryState::kServerAccepted, DeliveryState::kDelivered,
                                  DeliveryState::kServerAccepted, DeliveryState::kFailed};
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    doubles.width = width;
    doubles.height = height;
    const int pane = width - 2 - kContactsWindowWidth - 2;  // inside the conversation window
    for (int length = 1; length <= 2 * pane + 25; ++length) {
      // One word as long as the text (as "mxxxxxxxxxxxxxxxxxxx"), and words.
      std::string word = "m" + std::string(static_cast<std::size_t>(length - 1), 'x');
      std::string sentence;
      while (static_cast<int>(sentence.size()) < length) sentence += words;
      sentence.resize(static_cast<std::size_t>(length));
      if (sentence.back() == ' ') sentence.back() = 'z';
      for (const std::string& body : {word, sentence}) {
        const DeliveryState delivery = states[static_cast<std::size_t>(length) % std::size(states)];
        const std::string state_text = "[" + std::string(DeliveryStateName(delivery)) + "]";
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ": You: " + body + " " + state_text);
        AppModel model = Online({Contact(kAlice, "Alice")});
        model.messages.push_back(Message(kOwn, kAlice, body, 10, delivery));
        Show(std::move(model));
        const auto drawn = DrawLive(*state, width, height);

        int rows_with_state = 0;
        for (const std::string& row : drawn.rows) rows_with_state += row.find(state_text) != std::string::npos;
        ASSERT_EQ(rows_with_state, 1) << drawn.Dump();

        const int top = drawn.RowWith("You: ");
        ASSERT_GE(top, 0) << drawn.Dump();
        const int left = drawn.ColumnOf(top, "You: ");
        const std::vector<std::string> expected = testing::OwnMessageRows("You: " + body, state_text, pane);
        for (std::size_t k = 0; k < expected.size(); ++k) {
          const int y = top + static_cast<int>(k);
          std::string row;
          for (int x = left; x < left + pane; ++x) row += drawn.Cell(x, y).character;
          while (!row.empty() && row.back() == ' ') row.pop_back();
          ASSERT_EQ(row, expected[k]) << drawn.Dump();
        }
        // The state is dimmed, all of it, and nothing else is.
        const int state_row = top + static_cast<int>(expected.size()) - 1;
        const int state_column = drawn.ColumnOf(state_row, state_text);
        for (int x = left; x < left + pane; ++x) {
          const bool in_state = x >= state_column && x < state_column + static_cast<int>(state_text.size());
          for (int y = top; y <= state_row; ++y) {
            if (drawn.Cell(x, y).character == " ") continue;
            ASSERT_EQ(drawn.Cell(x, y).dim, in_state && y == state_row) << x << "," << y << "\n" << drawn.Dump();
          }
        }
      }
    }
  }
}

TEST_F(MainViewTest, LongContactListShowsEveryRowTheMenuWindowHolds) {
  std::vector<ContactEntry> contacts;
  for (int i = 0; i < 400; ++i) contacts.push_back(Contact(120000 + static_cast<std::uint64_t>(i), "C" + std::to_string(i)));
  Show(Online(std::move(contacts)));
  struct Case {
    const char* what;
    int selection;
    bool menu_focused;
  };
  const Case cases[] = {
      {"highlight in the middle", 200, true},
      {"highlight at the end", 399, true},
      {"input focused", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (c.menu_focused ? state->contact_menu : state->message_input)->TakeFocus();
    state->view_index = static_cast<int>(LiveView::kMain);
    state->contact_selection = c.selection;
    const auto drawn = DrawLive(*state, 80, 24);
    EXPECT_TRUE(drawn.Shows("> [+] C" + std::to_string(c.selection) + " ")) << drawn.Dump();
    // Every row inside the contacts window holds a label.
    const int bottom = drawn.RowWith("│╰");
    ASSERT_GT(bottom, 10) << drawn.Dump();
    for (int y = 4; y < bottom; ++y) {
      EXPECT_EQ(drawn.ColumnOf(y, "[+] C"), 4) << "row " << y << "\n" << drawn.Dump();
    }
  }
}

TEST_F(MainViewTest, TheHighlightedContactStaysInViewWhenTheFocusMovesToTheInput) {
  constexpr int kContacts = 302;
  std::vector<ContactEntry> contacts;
  for (int i = 0; i < kContacts; ++i) {
    contacts.push_back(Contact(120000 + static_cast<std::uint64_t>(i), "Contact " + std::to_string(i + 1)));
  }
  Show(Online(std::move(contacts)));
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    doubles.width = width;
    doubles.height = height;
    state->contact_menu->TakeFocus();
    DrawLive(*state, width, height);
    // The last of the list, reached as a user does.
    ASSERT_TRUE(state->root->OnEvent(Event::End));
    const auto on_list = DrawLive(*state, width, height);
    const int row = on_list.RowWith("> [+] Contact 302");
    ASSERT_GE(row, 0) << on_list.Dump();

    // Into the message input: the contact written to stays where it was, highlighted.
    ASSERT_TRUE(state->root->OnEvent(Event::ArrowRight));
    ASSERT_TRUE(state->message_input->Focused());
    const auto on_input = DrawLive(*state, width, height);
    EXPECT_EQ(on_input.RowWith("> [+] Contact 302"), row) << on_input.Dump();
    EXPECT_TRUE(on_input.Cell(on_input.ColumnOf(row, ">"), row).bold) << on_input.Dump();
    EXPECT_TRUE(on_input.Shows(" Contact 302 (120301) ")) << on_input.Dump();
    EXPECT_FALSE(on_input.Shows("[+] Contact 1 ")) << on_input.Dump();

    // Back on the list: the same window.
    ASSERT_TRUE(state->root->OnEvent(Event::ArrowLeft));
    EXPECT_EQ(DrawLive(*state, width, height).rows, on_list.rows);
    ASSERT_TRUE(state->root->OnEvent(Event::Home));
  }
}

// A name too long for the list: its row still begins with the highlight's mark and the presence,
// and the name is cut at the list's edge, highlighted or not, with or without the focus. The
// conversation's title keeps " (UIN) " and cuts the name when the window is too narrow for both.
TEST_F(MainViewTest, ALongNameIsCutAtTheListsEdgeAndTheTitleKeepsTheUin) {
  const std::string long_name = "Maximilian Alexander Longname-Smythe";
  Show(Online({Contact(kAlice, "Alice"), Contact(100125, long_name), Contact(kBob, "Bob")}));
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    for (const bool on_list : {true, false}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (on_list ? ", list" : ", input"));
      doubles.width = width;
      doubles.height = height;
      state->contact_selection = 1;
      (on_list ? state->contact_menu : state->message_input)->TakeFocus();
      const auto drawn = DrawLive(*state, width, height);
      // Between the outer border and the list's left one, and cut right at the list's right one.
      const int row = drawn.RowWith("││> [+] Maximilian Alexander Longn││");
      ASSERT_GE(row, 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(row, "││> [+] Maximilian"), 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(row - 1, "  [+] Alice"), 2) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(row + 1, "  [+] Bob"), 2) << drawn.Dump();
      // The title: the whole name where it fits, else the name cut before the UIN.
      const int conversation_width = width - 2 - kContactsWindowWidth;
      const std::string title = ConversationTitle(&state->ModelSnapshot()->contacts[1], conversation_width - 2);
      EXPECT_EQ(title.size() == long_name.size() + 11, width == 200) << title;
      EXPECT_EQ(title.substr(title.size() - 10), " (100125) ");
      EXPECT_EQ(drawn.ColumnOf(drawn.RowWith(" Contacts "), "╭" + title), 1 + kContactsWindowWidth) << drawn.Dump();
    }
  }
}

// A long name never hides what follows it in its row: the name is cut so that the unread count
// and the flags stay whole at the list's edge, at every size, with or without the focus, on the
// highlighted row and the others, and without halving a glyph two cells wide.
TEST_F(MainViewTest, ALongNameIsCutBeforeItsUnreadCountAndFlags) {
  const std::string long_name = "Maximilian Alexander Longname-Smythe";
  ContactEntry counted = Contact(100125, long_name);
  counted.unread_count = 3;
  counted.birthday = true;
  ContactEntry wide = Contact(100126, "日本語の名前がとても長いユーザーです");
  wide.unread_count = 12;
  ContactEntry mobile = Contact(100127, long_name);
  mobile.mobile = true;
  Show(Online({Contact(kAlice, "Alice"), counted, wide, mobile, Contact(kBob, "Bob")}));
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    for (const bool on_list : {true, false}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (on_list ? ", list" : ", input"));
      doubles.width = width;
      doubles.height = height;
      state->contact_selection = 3;
      (on_list ? state->contact_menu : state->message_input)->TakeFocus();
      const auto drawn = DrawLive(*state, width, height);
      const int first = drawn.RowWith("││  [+] Alice ");
      ASSERT_GE(first, 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(first + 1, "││  [+] Maximilian (3) [birthday] ││"), 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(first + 2, "││  [+] 日本語の名前がとても (12) ││"), 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(first + 3, "││> [+] Maximilian Alexan [mobile]││"), 0) << drawn.Dump();
      EXPECT_EQ(drawn.ColumnOf(first + 4, "││  [+] Bob "), 0) << drawn.Dump();
    }
  }
}

// The main view as it was drawn before it built only what its windows show: FTXUI's menu over
// every contact's label in the contacts window (its rows cut at the window's edge), and the whole
// conversation as one column.
class ReferenceMainView {
 public:
  ReferenceMainView() {
    ftxui::MenuOption menu_option;
    menu_option.focused_entry = &selected;  // the inverted row follows the highlight, as after keys
    menu = ftxui::Menu(&labels_, &selected, menu_option);
    ftxui::InputOption input_option;
    input_option.multiline = false;
    input = ftxui::Input(&text, "type a message", input_option);
    container_ = ftxui::Container::Vertical({menu, input});
  }

  testing::DrawnScreen Draw(const AppModel& snapshot, const std::string& status, int width, int height) {
    labels_.clear();
    for (const ContactEntry& contact : snapshot.contacts) labels_.push_back(FormatContactLabel(contact));
    AppModel model = snapshot;
    if (!model.contacts.empty()) model.SelectContactAt(static_cast<std::uint64_t>(selected), false);
    std::string requests = "F5 requests";
    if (!model.pending_requests.empty()) requests += " (" + std::to_string(model.pending_requests.size()) + ")";
    ChatFrameParts parts;
    parts.header = ftxui::hbox({ftxui::text(" ZELK² TUI ") | ftxui::bold, ftxui::filler(),
                                ftxui::text(" " + std::string(ConnectionStateName(model.connection_state)) + " ")});
    // The rows cut at the window's edge, never moved sideways.
    parts.contacts = menu->Render() | ftxui::size(ftxui::WIDTH, ftxui::LESS_THAN, kContactsWindowWidth - 2);
    parts.conversation_title = RenderConversationTitle(model.SelectedContact());
    parts.conversation = model.SelectedContact() != nullptr ? testing::WholeConversationColumn(model)
                                                            : WrappedText("No contact selected") | ftxui::dim;
    parts.message_input = input->Render();
    parts.status = RenderStatusLine(status);
    parts.footer = RenderFooter(" Presence: " + std::string(PresenceName(model.selected_status)),
                                {"F2 search", "F3 details", "F4 actions", requests, "^S status", "^Q quit"});
    return testing::Draw(RenderChatFrame(std::move(parts)), width, height);
  }

  int selected = 0;
  std::string text;
  ftxui::Component menu;
  ftxui::Component input;

 private:
  std::vector<std::string> labels_;
  ftxui::Component container_;
};

TEST_F(MainViewTest, DrawsTheCellsTheWholeMenuAndConversationDrewKeyAfterKey) {
  AppModel model = Online({});
  std::vector<ContactEntry> contacts;
  for (int i = 0; i < 302; ++i) {
    std::string name = "Contact " + std::to_string(i + 1);
    if (i % 9 == 4) name += " whose name is much wider than the contacts window";
    if (i % 13 == 6) name = "漢字の名前 " + std::to_string(i);
    contacts.push_back(Contact(120000 + static_cast<std::uint64_t>(i), std::move(name)));
  }
  contacts[2].unread_count = 4;  // read once the highlight shows its conversation
  contacts[7].unread_count = 6;
  ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
  for (int i = 1; i <= 300; ++i) {
    const bool own = i % 3 == 0;
    model.messages.push_back(Message(own ? kOwn : 120000, own ? 120000 : kOwn,
                                     std::to_string(i) + " a chat line that wraps in a narrow pane, " +
                                         std::string(static_cast<std::size_t>(i % 50), 'w'),
                                     i, own ? DeliveryState::kPending : DeliveryState::kDelivered));
  }
  model.messages.push_back(Message(120004, kOwn, "for the contact with the long name", 400));
  const std::string status = "A status line long enough to wrap at sixty columns, so that the rows below it move down.";
  Show(model, status);

  for (const auto& size : {std::pair{60, 18}, std::pair{80, 24}, std::pair{100, 30}, std::pair{200, 60}}) {
    // Named copies: the lambda below cannot capture structured bindings with clang 14.
    const int width = size.first;
    const int height = size.second;
    doubles.width = width;
    doubles.height = height;
    ReferenceMainView reference;
    const auto same = [&](const std::string& step) {
      const std::string drawn = testing::Cells(DrawLive(*state, width, height));
      // The model as the frame drew it: a conversation it showed reads as read.
      const AppModel snapshot = *state->ModelSnapshot();
      reference.selected = state->contact_selection;
      reference.text = state->message_text;
      EXPECT_EQ(drawn, testing::Cells(reference.Draw(snapshot, status, width, height)))
          << step << " at " << width << "x" << height;
    };
    state->contact_selection = 0;
    state->message_text.clear();
    state->contact_menu->TakeFocus();
    same("first contact");
    for (const Event& key : {Event::ArrowDown, Event::ArrowDown, Event::ArrowDown, Event::ArrowDown}) {
      ASSERT_TRUE(state->root->OnEvent(key));
      same("down to contact " + std::to_string(state->contact_selection));  // the fifth has a long name
    }
    ASSERT_TRUE(state->root->OnEvent(Event::End));
    same("last contact");
    ASSERT_TRUE(state->root->OnEvent(Event::PageUp));
    same("a page up");
    ASSERT_TRUE(state->root->OnEvent(Event::Home));
    same("home");

    // Typing: the menu has lost the focus (the menu then showed the top of its list, as the
    // highlight on the first contact does).
    ASSERT_TRUE(state->root->OnEvent(Event::ArrowRight));
    reference.input->TakeFocus();
    same("into the input");
    for (const char c : std::string("typed")) {
      ASSERT_TRUE(state->root->OnEvent(Event::Character(c)));
      same(std::string("typed ") + c);
    }
    // A message arrives while typing.
    AppModel next = *state->ModelSnapshot();
    next.messages.push_back(Message(120000, kOwn, "a new message from contact 1 " + std::to_string(width), 500));
    Show(std::move(next), status);
    same("a message arrived");
    ASSERT_TRUE(state->root->OnEvent(Event::Character('!')));
    same("typed after it");
    // The next size starts from this snapshot: the pane is laid out again for the new size.
    reference.menu->TakeFocus();
  }
}

// A session that came online and stopped: sending stores into the real history whether or not
// the session runs, and no worker changes the snapshot under the test.
class SendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(testing::StartScriptedSession(*state, doubles,
                                            {frames::MakeContact(kAlice, "Alice"), frames::MakeContact(kBob, "Bob"),
                                             frames::MakeContact(kCarol, "Carol")}),
              nullptr);
    state->coordinator->Stop();
  }
  void TearDown() override { ShutdownLiveInterface(*state); }

  std::vector<ChatMessage> Stored() {
    std::string error;
    auto rows = state->history_store->LoadPendingOutgoing(100, error);
    EXPECT_TRUE(error.empty()) << error;
    return rows;
  }
  void Type(const std::string& text) {
    for (char c : text) state->root->OnEvent(Event::Character(c));
  }
  // The snapshot the session would bring next: the same account with these contacts.
  void Replace(std::vector<ContactEntry> contacts) {
    AppModel model = *state->ModelSnapshot();
    ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "Contacts changed.",
                                        std::make_shared<const AppModel>(std::move(model))});
  }
  // A drop and the new connection's first snapshot: the session's model rebuilt from the history,
  // whose contacts are only the peers of stored messages, before the service's list arrives.
  void Reconnect(std::vector<ContactEntry> history_peers) {
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kReconnecting, "Reconnecting.", nullptr});
    AppModel model(kOwn, "Tester", SessionRoute{});
    model.contacts = std::move(history_peers);
    model.SetConnectionState(ConnectionState::kOnline);
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kOnline, "The protocol session is ready.",
                                        std::make_shared<const AppModel>(std::move(model))});
  }

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
};

TEST_F(SendingTest, EnterStoresAPendingRowForTheHighlightedContactAndEmptiesTheInput) {
  DrawLive(*state);
  state->root->OnEvent(Event::ArrowDown);  // Bob
  state->root->OnEvent(Event::Return);     // into the message input
  ASSERT_TRUE(state->message_input->Focused());
  Type("hello Bob");
  DrawLive(*state);
  state->root->OnEvent(Event::Return);
  EXPECT_EQ(state->message_text, "");
  EXPECT_EQ(state->status_line.Get(), kMessageQueuedStatus);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipient_uin, kBob);
  EXPECT_EQ(rows[0].sender_uin, kOwn);
  EXPECT_EQ(rows[0].body, "hello Bob");
  EXPECT_EQ(rows[0].delivery_state, DeliveryState::kPending);

  // An empty message is refused by the coordinator: its sentence shows, nothing is stored.
  state->root->OnEvent(Event::Return);
  EXPECT_NE(state->status_line.Get(), kMessageQueuedStatus);
  EXPECT_FALSE(state->status_line.Get().empty());
  EXPECT_EQ(Stored().size(), 1u);
}

// The terminal library hands a pasted line break over as a character, not as Enter: the message
// input is single-line, so it becomes a space and sends nothing; a typed Enter sends it all once.
TEST_F(SendingTest, APastedLineBreakIsASpaceAndSendsNothing) {
  DrawLive(*state);
  state->root->OnEvent(Event::Return);  // Alice, into the message input
  ASSERT_TRUE(state->message_input->Focused());
  Type("first line");
  state->root->OnEvent(Event::Character("\n"));
  Type("second line");
  DrawLive(*state);
  EXPECT_EQ(state->message_text, "first line second line");
  EXPECT_TRUE(Stored().empty());
  state->root->OnEvent(Event::Return);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipient_uin, kAlice);
  EXPECT_EQ(rows[0].body, "first line second line");
}

// A copied line pasted with its line break: the break that ends the paste is dropped, nothing is
// sent until the typed Enter, and the message is the line itself.
TEST_F(SendingTest, ALineBreakEndingAPasteIsDroppedAndSendsNothing) {
  DrawLive(*state);
  state->root->OnEvent(Event::Return);  // Alice, into the message input
  ASSERT_TRUE(state->message_input->Focused());
  Type("copied line");
  state->root->OnEvent(Event::PastedLineBreakAtEnd);
  DrawLive(*state);
  EXPECT_EQ(state->message_text, "copied line");
  EXPECT_TRUE(Stored().empty());
  state->root->OnEvent(Event::Return);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, "copied line");
}

TEST_F(SendingTest, ActionsFollowTheContactThatWasDrawnNotTheIndex) {
  struct Case {
    const char* what;
    std::vector<ContactEntry> next;  // arrives after the frame the user saw Bob highlighted in
    bool sent_to_bob;
  };
  const Case cases[] = {
      {"reordered", {Contact(kCarol, "Carol"), Contact(kAlice, "Alice"), Contact(kBob, "Bob")}, true},
      {"removed", {Contact(kAlice, "Alice"), Contact(kCarol, "Carol")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replace({Contact(kAlice, "Alice"), Contact(kBob, "Bob"), Contact(kCarol, "Carol")});
    state->view_index = static_cast<int>(LiveView::kMain);
    ChooseContact(*state, 1);
    state->root->OnEvent(Event::ArrowRight);
    DrawLive(*state);
    const std::size_t stored_before = Stored().size();
    Replace(c.next);

    state->message_text = "for Bob";
    SendChatMessage(*state);
    const auto rows = Stored();
    if (c.sent_to_bob) {
      ASSERT_EQ(rows.size(), stored_before + 1);
      EXPECT_EQ(rows.back().recipient_uin, kBob);
      EXPECT_EQ(state->message_text, "");
    } else {
      EXPECT_EQ(rows.size(), stored_before) << "nothing goes to the contact now at the index";
      EXPECT_EQ(state->status_line.Get(), kContactGoneStatus);
      EXPECT_EQ(state->message_text, "for Bob") << "the typed text is kept";
      EXPECT_TRUE(state->message_input->Focused()) << "the focus stays where the user put it";
    }

    state->action_contact_uin = 0;
    state->status_line.Set("before F4");
    EXPECT_TRUE(HandleLiveEvent(*state, Event::F4));
    if (c.sent_to_bob) {
      EXPECT_EQ(state->action_contact_uin, kBob);
      EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kContactActions));
    } else {
      EXPECT_EQ(state->action_contact_uin, 0u);
      EXPECT_EQ(state->status_line.Get(), kSelectContactFirst);
      EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
    }
  }
}

// The highlight is on a contact, not on a row: whatever the list does, it stays on the contact
// the user chose, by UIN, and what is typed goes to that contact. When that contact leaves the
// list nothing typed goes to the one now in its row: the focus stays in the input, which keeps
// its text and takes what is typed next, and the status line says why. A reconnect's first
// snapshot, rebuilt from the history before the service's list arrives, lacks the contacts
// without stored messages: they have not left, and the highlight stays on them.
TEST_F(SendingTest, TheHighlightFollowsItsContactByUinWheneverTheListChanges) {
  constexpr std::uint64_t kStranger = 100121;
  struct Step {
    const char* what;
    bool rebuilt;                    // the reconnect's snapshot, else one with the service's list
    std::vector<ContactEntry> list;  // its contacts
    std::uint64_t highlighted;       // after the next frame
    bool left;                       // the highlighted contact left with this snapshot
  };
  struct Case {
    const char* what;
    std::uint64_t chosen;  // highlighted with the keys, then Enter into the input
    std::vector<Step> steps;
    std::uint64_t recipient;  // of the typed text after the steps (0: none)
  };
  const ContactEntry alice = Contact(kAlice, "Alice");
  const ContactEntry bob = Contact(kBob, "Bob");
  const ContactEntry carol = Contact(kCarol, "Carol");
  const ContactEntry dan = Contact(kDan, "Dan");
  const ContactEntry stranger = Contact(kStranger, "UIN 100121");
  const Case cases[] = {
      {"reordered, grown and shrunk around him",
       kBob,
       {{"reordered", false, {carol, alice, bob}, kBob, false},
        {"a contact added before him", false, {dan, carol, alice, bob}, kBob, false},
        {"contacts removed before him", false, {bob, dan}, kBob, false}},
       kBob},
      {"the stranger's row leaves when the contact list arrives",
       kStranger,
       {{"the service's list, without the stranger", false, {alice, bob, dan, carol}, kCarol, true}},
       0},
      {"he leaves, the last of the list", kCarol, {{"the list without him", false, {alice, bob}, kBob, true}}, 0},
      {"a reconnect lists only the history's contacts first",
       kCarol,
       {{"the history's contacts", true, {alice}, kCarol, false},
        {"the service's list", false, {bob, carol, alice}, kCarol, false}},
       kCarol},
      {"a reconnect with no contacts in the history",
       kBob,
       {{"no contacts", true, {}, kBob, false}, {"the service's list", false, {dan, carol, bob}, kBob, false}},
       kBob},
      {"he left while the connection was down",
       kCarol,
       {{"the history's contacts", true, {alice}, kCarol, false},
        {"the service's list, without him", false, {alice, bob}, kBob, true}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replace({alice, bob, carol, stranger});
    state->view_index = static_cast<int>(LiveView::kMain);
    state->contact_menu->TakeFocus();
    state->root->OnEvent(Event::Home);
    DrawLive(*state);
    for (int row = 0; row < 4 && DrawnSelectedUin(*state) != c.chosen; ++row) {
      state->root->OnEvent(Event::ArrowDown);
      DrawLive(*state);
    }
    ASSERT_EQ(DrawnSelectedUin(*state), c.chosen);
    state->root->OnEvent(Event::Return);
    ASSERT_TRUE(state->message_input->Focused());
    state->message_text.clear();
    std::string typed = "typed for " + std::to_string(c.chosen);
    Type(typed);
    const std::size_t stored_before = Stored().size();

    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      if (step.rebuilt) {
        Reconnect(step.list);
      } else {
        Replace(step.list);
      }
      const auto drawn = DrawLive(*state);
      const ContactEntry* shown = DrawnSelectedContact(*state, *state->ModelSnapshot());
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->uin, step.highlighted);
      EXPECT_TRUE(drawn.Shows("> [" + std::string(PresenceMark(shown->presence)) + "] " +
                              SanitizeForTerminal(shown->display_name)))
          << drawn.Dump();
      EXPECT_TRUE(drawn.Shows(ConversationTitle(shown))) << drawn.Dump();
      EXPECT_TRUE(state->message_input->Focused()) << "the focus stays where the user put it";
      if (step.left) {
        EXPECT_EQ(state->status_line.Get(), kContactGoneStatus);
        EXPECT_TRUE(drawn.Shows(" " + std::string(kContactGoneStatus))) << drawn.Dump();
      } else {
        EXPECT_NE(state->status_line.Get(), kContactGoneStatus) << "the session's own status";
      }
      // Letters the list would take as Down and Up go on into the text.
      Type(" jk");
      typed += " jk";
      EXPECT_EQ(state->message_text, typed);
      EXPECT_EQ(DrawnSelectedUin(*state), step.highlighted);
    }

    // Enter on the input sends to the contact still chosen, and to nobody once it has left.
    state->root->OnEvent(Event::Return);
    const auto rows = Stored();
    if (c.recipient == 0) {
      EXPECT_EQ(rows.size(), stored_before) << "nothing goes to the contact now in the row";
      EXPECT_EQ(state->status_line.Get(), kContactGoneStatus);
      EXPECT_TRUE(state->message_input->Focused());
      EXPECT_EQ(state->message_text, typed);
    } else {
      ASSERT_EQ(rows.size(), stored_before + 1);
      EXPECT_EQ(rows.back().recipient_uin, c.recipient);
      EXPECT_EQ(rows.back().body, typed);
    }
  }
}

// The highlighted contact is chosen again only by the user: while the focus stays in the input,
// a contact that left is highlighted again when it comes back; once the user has gone to the list
// and seen another highlighted there, that one is the choice.
TEST_F(SendingTest, ALeftContactIsHighlightedAgainUnlessTheUserChoseAnother) {
  const ContactEntry alice = Contact(kAlice, "Alice");
  const ContactEntry bob = Contact(kBob, "Bob");
  const ContactEntry carol = Contact(kCarol, "Carol");
  struct Case {
    const char* what;
    std::vector<Event> keys;    // after Carol left
    std::uint64_t highlighted;  // once she is back
  };
  const Case cases[] = {
      {"untouched", {}, kCarol},
      {"typing on", {Event::Character('j'), Event::Character('k')}, kCarol},
      {"to the list", {Event::Escape}, kBob},
      {"to the list, up", {Event::Escape, Event::ArrowUp}, kAlice},
      {"to the list, up and back", {Event::Escape, Event::ArrowUp, Event::ArrowDown}, kBob},
      {"to the list and back into the input", {Event::Escape, Event::ArrowRight}, kBob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replace({alice, bob, carol});
    state->view_index = static_cast<int>(LiveView::kMain);
    ChooseContact(*state, 2);
    state->root->OnEvent(Event::ArrowRight);
    state->message_text.clear();
    DrawLive(*state);
    Replace({alice, bob});
    DrawLive(*state);
    ASSERT_TRUE(state->message_input->Focused());
    for (const Event& key : c.keys) {
      ASSERT_TRUE(state->root->OnEvent(key));
      DrawLive(*state);
    }
    Replace({carol, alice, bob});
    DrawLive(*state);
    EXPECT_EQ(DrawnSelectedUin(*state), c.highlighted);
  }
}

// The service refuses a message for good, which ends the session: the row reads "[failed]" at
// once, the header "error", and the service's sentence is in the status line.
TEST(RefusedMessageTest, TheRowReadsFailedWithoutARestart) {
  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  const auto script = testing::StartScriptedSession(*state, doubles, {frames::MakeContact(kAlice, "Alice")});
  ASSERT_NE(script, nullptr);
  ChooseContact(*state, 0);
  state->message_text = "refuse me";
  SendChatMessage(*state);
  const auto sent = testing::WaitForNth(*script, frames::v1::Envelope::kMessageSend);
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return !model.messages.empty(); }));
  ASSERT_NE(DrawLive(*state).RowWith("[pending]"), -1);

  script->PushMessage(frames::ProtocolErrorFrame(sent.request_id(), "blocked", "The recipient does not accept messages.",
                                                 false));
  ASSERT_TRUE(testing::WaitForModel(
      *state, [](const AppModel& model) { return model.connection_state == ConnectionState::kError; }));
  const auto drawn = DrawLive(*state);
  const int row = drawn.RowWith("You: refuse me");
  ASSERT_GE(row, 0) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(row)].find("[failed]"), std::string::npos) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" error ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" The recipient does not accept messages.")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("[-] Alice")) << "contacts show offline\n" << drawn.Dump();
  ShutdownLiveInterface(*state);
}

// F4 opens Bob's actions; the contact list changes while they are open; "Message" then must
// address Bob wherever he is now, or, when he is gone, say so and stay.
TEST_F(SendingTest, MessageFromTheContactActionsAddressesTheirContactAfterTheListChanged) {
  struct Case {
    const char* what;
    std::vector<ContactEntry> next;  // arrives while Bob's actions are open
    int bob_at;                      // -1: Bob is gone
  };
  const Case cases[] = {
      {"reordered", {Contact(kCarol, "Carol"), Contact(kAlice, "Alice"), Contact(kBob, "Bob")}, 2},
      {"a contact added before him",
       {Contact(kDan, "Dan"), Contact(kAlice, "Alice"), Contact(kBob, "Bob"), Contact(kCarol, "Carol")}, 2},
      {"moved up", {Contact(kBob, "Bob"), Contact(kAlice, "Alice"), Contact(kCarol, "Carol")}, 0},
      {"removed", {Contact(kAlice, "Alice"), Contact(kCarol, "Carol")}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replace({Contact(kAlice, "Alice"), Contact(kBob, "Bob"), Contact(kCarol, "Carol")});
    state->view_index = static_cast<int>(LiveView::kMain);
    DrawLive(*state);
    state->contact_menu->TakeFocus();
    state->contact_selection = 1;
    state->message_text.clear();
    DrawLive(*state);
    ASSERT_TRUE(state->root->OnEvent(Event::F4));
    ASSERT_EQ(state->action_contact_uin, kBob);
    DrawLive(*state);
    Replace(c.next);
    DrawLive(*state);
    const std::size_t stored_before = Stored().size();
    state->status_line.Set("before Message");

    // "Message", the first action, then the text and Enter typed at once: the screen loop handles
    // every waiting key before it draws again.
    state->root->OnEvent(Event::Return);
    if (c.bob_at < 0) {
      const auto shown = DrawLive(*state);
      EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kContactActions));
      EXPECT_EQ(state->status_line.Get(), kContactGoneStatus);
      EXPECT_TRUE(shown.Shows(std::string(kContactGoneStatus))) << "the actions view shows why\n" << shown.Dump();
      EXPECT_EQ(Stored().size(), stored_before);
      continue;
    }
    ASSERT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
    EXPECT_TRUE(state->message_input->Focused());
    EXPECT_EQ(state->contact_selection, c.bob_at);
    EXPECT_EQ(state->status_line.Get(), "before Message");
    Type("for Bob");
    state->root->OnEvent(Event::Return);
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), stored_before + 1);
    EXPECT_EQ(rows.back().recipient_uin, kBob);
    EXPECT_EQ(rows.back().body, "for Bob");
    const auto shown = DrawLive(*state);
    EXPECT_TRUE(shown.Shows(" Bob (100201) ")) << "the conversation is Bob's\n" << shown.Dump();
  }
}

// F4 from the message input before any key reached the contact list, so that no contact is chosen
// yet: "Message" chooses the contact whose actions were open, and what is typed then goes to it.
TEST_F(SendingTest, MessageFromActionsOpenedInTheInputChoosesTheirContact) {
  state->view_index = static_cast<int>(LiveView::kMain);
  state->contact_selection = 1;  // Bob, as the list shows him highlighted
  state->message_input->TakeFocus();
  DrawLive(*state);
  ASSERT_TRUE(state->root->OnEvent(Event::F4));
  ASSERT_EQ(state->view_index, static_cast<int>(LiveView::kContactActions));
  ASSERT_EQ(state->action_contact_uin, kBob);
  DrawLive(*state);

  state->root->OnEvent(Event::Return);  // "Message"
  ASSERT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
  ASSERT_TRUE(state->message_input->Focused());
  Type("for Bob");
  state->root->OnEvent(Event::Return);
  EXPECT_EQ(state->status_line.Get(), kMessageQueuedStatus);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipient_uin, kBob);
  EXPECT_EQ(rows[0].body, "for Bob");
}

TEST_F(SendingTest, WithoutContactsEnterAsksForOneAndKeepsTheText) {
  Replace({});
  DrawLive(*state);
  state->message_text = "nobody to send to";
  SendChatMessage(*state);
  EXPECT_EQ(state->status_line.Get(), kSelectContactFirst);
  EXPECT_EQ(state->message_text, "nobody to send to");
  EXPECT_TRUE(Stored().empty());
}

bool AnyCellInverted(const testing::DrawnScreen& drawn, int row) {
  for (int x = 0; x < drawn.screen.dimx(); ++x) {
    if (drawn.Cell(x, row).inverted) return true;
  }
  return false;
}

// Every list that can be empty, opened as the user opens it: the focus is on the control after
// it, which is drawn focused (inverted), so that nothing the user types goes nowhere.
TEST_F(SendingTest, EachViewDrawsTheControlThatHoldsTheFocusFocused) {
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* row_text;  // on the row drawn focused
  };
  const Case cases[] = {
      {"the contacts of a new account",
       [&] {
         Replace({});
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
    EXPECT_TRUE(ActiveLeaf(*state->root)->Focused()) << drawn.Dump();
    const int row = drawn.RowWith(c.row_text);
    ASSERT_GE(row, 0) << drawn.Dump();
    EXPECT_TRUE(AnyCellInverted(drawn, row)) << drawn.Dump();
    state->root->OnEvent(Event::Escape);
    Replace({Contact(kAlice, "Alice")});
    DrawLive(*state);
  }
}

// The first screen of a new account: what is typed is in the message input, Right does no harm,
// and Enter asks for a contact and keeps the text.
TEST_F(SendingTest, ANewAccountTypesIntoTheMessageInputAndEnterAsksForAContact) {
  Replace({});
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

// A new account types on its first screen when the first contact arrives (another user writes to
// it): the focus stays in the input, so what is typed next lands there, letters the list would
// take as Down and Up included, and the highlight stays where the list put it. That contact was
// never chosen for the text begun before it was shown: Enter keeps the text and says how to
// choose one, until the user chooses it on the list.
TEST_F(SendingTest, TheFirstContactThatArrivesLeavesTheFocusInTheInput) {
  Replace({});
  state->view_index = static_cast<int>(LiveView::kMain);
  state->contact_menu->TakeFocus();
  DrawLive(*state);
  Type("Hi, is anybody");
  Replace({Contact(kAlice, "Alice")});
  DrawLive(*state);
  Type(" there? jk");
  Replace({Contact(kAlice, "Alice"), Contact(kBob, "Bob")});
  const testing::DrawnScreen drawn = DrawLive(*state);
  Type("j");
  EXPECT_TRUE(state->message_input->Focused());
  EXPECT_EQ(state->message_text, "Hi, is anybody there? jkj");
  EXPECT_EQ(DrawnSelectedUin(*state), kAlice);
  const int input = drawn.RowWith(" Message: Hi, is anybody there? jk");
  ASSERT_GE(input, 0) << drawn.Dump();
  EXPECT_TRUE(AnyCellInverted(drawn, input)) << "drawn focused\n" << drawn.Dump();

  state->root->OnEvent(Event::Return);
  EXPECT_EQ(state->status_line.Get(), kChooseContactForText);
  EXPECT_EQ(state->message_text, "Hi, is anybody there? jkj");
  EXPECT_TRUE(Stored().empty());

  // Esc to the list, where Alice is highlighted, and Right: she is chosen.
  state->root->OnEvent(Event::Escape);
  state->root->OnEvent(Event::ArrowRight);
  state->root->OnEvent(Event::Return);
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipient_uin, kAlice);
  EXPECT_EQ(rows[0].body, "Hi, is anybody there? jkj");
}

// A new account's first screen, its session stopped: the main view over no contacts, the message
// input focused and drawn. Shut down when it goes.
struct NewAccountScreen {
  NewAccountScreen() {
    EXPECT_NE(testing::StartScriptedSession(*state, doubles, {}), nullptr);
    if (state->coordinator) state->coordinator->Stop();
    state->view_index = static_cast<int>(LiveView::kMain);
    state->contact_menu->TakeFocus();
    DrawLive(*state);
    EXPECT_TRUE(state->message_input->Focused());
  }
  ~NewAccountScreen() { ShutdownLiveInterface(*state); }
  NewAccountScreen(const NewAccountScreen&) = delete;
  NewAccountScreen& operator=(const NewAccountScreen&) = delete;

  // The first message arrives from the sender, who is listed with it.
  void FirstMessageFrom(std::uint64_t sender) {
    AppModel model = *state->ModelSnapshot();
    ASSERT_TRUE(model.AddServerMessage(ChatMessage{"srv-1", frames::NumberedUuid(1), sender, kOwn, "hello there", 1000,
                                                   DeliveryState::kDelivered}));
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kIncomingPersisted, "1 message received.",
                                        std::make_shared<const AppModel>(std::move(model))});
  }
  // A snapshot that lists only these contacts.
  void ListOnly(std::vector<ContactEntry> contacts) {
    AppModel model(kOwn, "Tester", SessionRoute{});
    ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
    model.SetConnectionState(ConnectionState::kOnline);
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "Contacts changed.",
                                        std::make_shared<const AppModel>(std::move(model))});
  }
  void Type(const std::string& text) {
    for (const char c : text) state->root->OnEvent(Event::Character(c));
  }
  std::vector<ChatMessage> Stored() {
    std::string error;
    std::vector<ChatMessage> rows = state->history_store->LoadPendingOutgoing(100, error);
    EXPECT_TRUE(error.empty()) << error;
    return rows;
  }

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
};

// A new account's first screen: the first message arrives, its sender is drawn highlighted with
// the conversation open, and the reply typed into the empty input goes to the sender on Enter.
// The first letter chooses only a contact that a frame shown on the terminal drew: one that
// arrived unseen, before the letter, is not chosen by it, and Enter says how to choose.
TEST(FirstReplyTest, AReplyTypedAfterAFirstMessageAppearedGoesToItsSender) {
  for (const bool shown_before_typing : {true, false}) {
    SCOPED_TRACE(shown_before_typing ? "the sender was drawn" : "the sender arrived unseen");
    NewAccountScreen screen;
    LiveUiState* const fresh = screen.state.get();
    screen.FirstMessageFrom(kAlice);
    if (shown_before_typing) {
      const testing::DrawnScreen drawn = DrawLive(*fresh);
      EXPECT_TRUE(drawn.Shows("UIN 100200: hello there")) << drawn.Dump();
    }
    screen.Type("thanks");
    fresh->root->OnEvent(Event::Return);
    const std::vector<ChatMessage> stored = screen.Stored();
    if (shown_before_typing) {
      EXPECT_EQ(fresh->status_line.Get(), kMessageQueuedStatus);
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].recipient_uin, kAlice);
      EXPECT_EQ(stored[0].body, "thanks");
    } else {
      EXPECT_EQ(fresh->status_line.Get(), kChooseContactForText);
      EXPECT_EQ(fresh->message_text, "thanks");
      EXPECT_TRUE(stored.empty());
    }
  }
}

// Bob's first message is drawn; what happens next decides where the reply goes. Only a typed
// character chooses the contact a frame drew: Enter or an arrow in the empty input chooses nobody
// (the letters of the reply then do). The contact must still be listed when the letter comes:
// one that left unseen, before it, is not chosen. A screen that is not the main view draws no
// conversation: a letter typed behind the small-terminal screen chooses nobody, and the reply then
// goes to the contact whose conversation the user sees once the terminal has grown back.
TEST(FirstReplyTest, OnlyALetterChoosesTheDrawnSenderAndOnlyWhileItIsListed) {
  struct Case {
    const char* what;
    std::function<void(NewAccountScreen&)> then;  // after the frame that shows Bob's message
    std::string reply;                            // typed, then Enter, with no frame between
    std::string_view status;
    std::uint64_t recipient;  // 0: nothing is stored and the input keeps the reply
  };
  const Case cases[] = {
      {"Enter in the empty input",
       [](NewAccountScreen& s) {
         s.state->root->OnEvent(Event::Return);
         EXPECT_EQ(s.state->status_line.Get(), kChooseContactForText);
       },
       "thanks", kMessageQueuedStatus, kBob},
      {"arrows, then Enter, in the empty input",
       [](NewAccountScreen& s) {
         for (const Event& key : {Event::ArrowRight, Event::ArrowDown, Event::Return}) s.state->root->OnEvent(key);
         EXPECT_EQ(s.state->status_line.Get(), kChooseContactForText);
       },
       "thanks", kMessageQueuedStatus, kBob},
      {"Bob leaves before the letter, unseen",
       [](NewAccountScreen& s) { s.ListOnly({Contact(kCarol, "Carol")}); }, "t", kChooseContactForText, 0},
      {"a letter behind the small-terminal screen",
       [](NewAccountScreen& s) {
         s.doubles.width = 50;
         EXPECT_TRUE(DrawLive(*s.state, 50, 40).Shows("Terminal too small."));
         s.Type("x");
         s.ListOnly({Contact(kCarol, "Carol")});
         s.doubles.width = 120;
         const testing::DrawnScreen drawn = DrawLive(*s.state);
         EXPECT_TRUE(drawn.Shows(" Carol (100202) ")) << drawn.Dump();
       },
       "hi", kMessageQueuedStatus, kCarol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAccountScreen screen;
    screen.FirstMessageFrom(kBob);
    const testing::DrawnScreen drawn = DrawLive(*screen.state);
    ASSERT_TRUE(drawn.Shows("UIN 100201: hello there")) << drawn.Dump();
    c.then(screen);
    screen.Type(c.reply);
    screen.state->root->OnEvent(Event::Return);
    EXPECT_EQ(screen.state->status_line.Get(), c.status);
    const std::vector<ChatMessage> stored = screen.Stored();
    if (c.recipient == 0) {
      EXPECT_TRUE(stored.empty());
      EXPECT_EQ(screen.state->message_text, c.reply);
    } else {
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].recipient_uin, c.recipient);
      EXPECT_EQ(stored[0].body, c.reply);
    }
  }
}

// The session counts as unread what no frame shown on the terminal drew: the conversation the main
// view shows reads as read in the frame that shows it, and the session stops counting what it
// sends; behind another view or the small-terminal screen no conversation is shown, and a key's
// own layout, never shown, shows nothing either.
TEST(ShownConversationTest, OnlyMessagesNoShownFrameDrewCountAsUnread) {
  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  const auto script = testing::StartScriptedSession(
      *state, doubles, {frames::MakeContact(kAlice, "Alice"), frames::MakeContact(kBob, "Bob")});
  ASSERT_NE(script, nullptr);
  std::size_t received = 0;
  // One message from the sender, once the session's snapshot with it is the interface's.
  const auto write = [&](std::uint64_t from) {
    ++received;
    const int n = static_cast<int>(received);
    script->PushMessage(frames::MessageEventFrame("srv-" + std::to_string(n), frames::NumberedUuid(n), from, kOwn,
                                                  "note " + std::to_string(n), 1000 + n));
    return testing::WaitForModel(*state, [&](const AppModel& model) { return model.messages.size() == received; });
  };
  const auto counts = [&] {
    const std::shared_ptr<const AppModel> model = state->ModelSnapshot();
    return std::pair{model->FindContact(kAlice)->unread_count, model->FindContact(kBob)->unread_count};
  };
  using Counts = std::pair<std::uint64_t, std::uint64_t>;

  state->contact_menu->TakeFocus();
  DrawLive(*state);  // Alice's conversation
  ASSERT_TRUE(write(kAlice));
  ASSERT_TRUE(write(kBob));
  EXPECT_EQ(counts(), Counts(0, 1));

  // Down, and no frame yet: the terminal still shows Alice's conversation, which her next message
  // arrives into; the next key lays the view out again with Bob highlighted, but that layout is
  // not shown, so Bob's message is not read yet.
  ASSERT_TRUE(state->root->OnEvent(Event::ArrowDown));
  ASSERT_TRUE(write(kAlice));
  state->root->OnEvent(Event::F12);
  EXPECT_EQ(counts(), Counts(0, 1));
  testing::DrawnScreen drawn = DrawLive(*state);
  EXPECT_GE(drawn.RowWith("> [+] Bob   "), 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Bob: note 2")) << drawn.Dump();
  // The session read it too: its next snapshot counts Alice's message alone.
  ASSERT_TRUE(write(kBob));
  ASSERT_TRUE(write(kAlice));
  EXPECT_EQ(counts(), Counts(1, 0));

  // Behind the directory, and behind the small-terminal screen, Bob's messages count until his
  // conversation is shown again.
  struct Cover {
    const char* name;
    std::function<void()> cover;
    std::function<void()> uncover;
  };
  const Cover covers[] = {
      {"directory", [&] { state->root->OnEvent(Event::F2); }, [&] { state->root->OnEvent(Event::Escape); }},
      {"small terminal", [&] { doubles.width = 59; }, [&] { doubles.width = 120; }},
  };
  for (const Cover& c : covers) {
    SCOPED_TRACE(c.name);
    c.cover();
    DrawLive(*state);
    ASSERT_TRUE(write(kBob));
    EXPECT_EQ(counts(), Counts(1, 1));
    c.uncover();
    drawn = DrawLive(*state);
    EXPECT_TRUE(drawn.Shows("Bob: note " + std::to_string(received))) << drawn.Dump();
    EXPECT_EQ(counts(), Counts(1, 0));
  }
  ShutdownLiveInterface(*state);
}

// A session starts before the service has listed the contacts: the list is not known to be empty
// yet, so it keeps the focus that showing the view gave it, and once its rows arrive Down moves
// in it, also when the key comes before any frame has shown them (the views are laid out again
// for a new snapshot before a key). A key typed before that goes on to the message input, which
// keeps the focus.
TEST(SessionStartTest, UntilTheServiceListsTheContactsTheListKeepsTheFocus) {
  struct Case {
    const char* what;
    bool typed_first;  // "hi" before the list came
    bool drawn;        // a frame showed the list before the key
    Event key;
  };
  const Case cases[] = {
      {"waited for the list", false, true, Event::ArrowDown},
      {"typed before the list came", true, true, Event::ArrowDown},
      {"j right after the list, before a frame", false, false, Event::Character('j')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    std::unique_ptr<LiveUiState> state = doubles.Build();
    // What starting a session leaves: the main view over the fresh model, its list focused.
    state->session_running = true;
    state->view_index = static_cast<int>(LiveView::kMain);
    state->ui_model = std::make_shared<const AppModel>(kOwn, "Tester", SessionRoute{});
    state->contact_menu->TakeFocus();
    DrawLive(*state);
    EXPECT_TRUE(state->contact_menu->Active());
    if (c.typed_first) {
      for (const char ch : std::string("hi")) state->root->OnEvent(Event::Character(ch));
    }
    AppModel listed(kOwn, "Tester", SessionRoute{});
    ASSERT_TRUE(listed.ReplaceContacts({Contact(kAlice, "Alice"), Contact(kBob, "Bob")}));
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "The contact list was synchronized.",
                                        std::make_shared<const AppModel>(std::move(listed))});
    if (c.drawn) DrawLive(*state);
    state->root->OnEvent(c.key);
    if (c.typed_first) {
      EXPECT_TRUE(state->message_input->Focused());
      EXPECT_EQ(state->message_text, "hi");
      EXPECT_EQ(DrawnSelectedUin(*state), kAlice);
    } else {
      EXPECT_TRUE(state->contact_menu->Focused());
      EXPECT_EQ(state->message_text, "");
      EXPECT_EQ(DrawnSelectedUin(*state), kBob);
    }
  }
}

// Keys that arrive together, with no frame drawn between them, go where they would have gone one
// by one: a key that sends the focus to the empty contact list is followed at once by letters,
// which land in the message input, since that list cannot hold the focus; to a list that has rows
// by then, they act on the list.
TEST_F(SendingTest, KeysThatArriveTogetherGoWhereTheyWouldOneByOne) {
  struct Case {
    const char* what;
    std::vector<Event> keys;  // before the letters, in the same read
  };
  const Case cases[] = {
      {"Left", {Event::ArrowLeft}},
      {"Esc", {Event::Escape}},
      {"F5, then Esc back", {Event::F5, Event::Escape}},
      {"F2, then Esc back", {Event::F2, Event::Escape}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replace({});
    state->view_index = static_cast<int>(LiveView::kMain);
    state->message_text.clear();
    state->message_input->TakeFocus();
    DrawLive(*state);
    for (const Event& key : c.keys) state->root->OnEvent(key);
    Type("jk hello");
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
    EXPECT_EQ(state->message_text, "jk hello");
    EXPECT_TRUE(DrawLive(*state).Shows(" Message: jk hello"));
  }

  // The contacts arrive while the requests are shown; Esc back and "j" in one read: the list has
  // the rows the frame after Esc would have shown, so it keeps the focus and "j" moves down.
  Replace({});
  state->view_index = static_cast<int>(LiveView::kMain);
  state->message_text.clear();
  state->message_input->TakeFocus();
  DrawLive(*state);
  state->root->OnEvent(Event::F5);
  DrawLive(*state);
  Replace({Contact(kAlice, "Alice"), Contact(kBob, "Bob")});
  state->root->OnEvent(Event::Escape);
  Type("j");
  EXPECT_TRUE(state->contact_menu->Focused());
  EXPECT_EQ(state->message_text, "");
  EXPECT_EQ(DrawnSelectedUin(*state), kBob);
}

}  // namespace
}  // namespace zelk::tui
