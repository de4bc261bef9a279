// The offline demo's real components, driven with key events and drawn on a fixed-size screen
// without a terminal.
#include "tui/demo_tui.h"

#include <gtest/gtest.h>

#include <string>

#include <ftxui/component/event.hpp>
#include <ftxui/screen/color.hpp>

#include "model/demo_data.h"
#include "tests/tui/screen_cells.h"
#include "tui/ftxui_compat.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::DrawnScreen;

// Fixture owning a seeded model, a count of quit calls and the size that the UI's size callback
// returns. Tests assign `size` to act as a resized terminal, and each `Frame` draws the root at
// that size.
class DemoUiTest : public ::testing::Test {
 protected:
  void SetUp() override { Frame(); }  // the loop draws once before the first key arrives

  // Drawing reads `size` at call time, so assigning `size` first changes both the drawn area and
  // what the UI is told through its callback.
  DrawnScreen Frame() { return testing::Draw(ui.root, size.dimx, size.dimy); }
  // Returns whether the component tree handled the event; tests check it to tell a swallowed key
  // from one passed on to the loop.
  bool Press(const Event& event) { return ui.root->OnEvent(event); }
  // Sends one `Character` event per byte, so text with multi-byte UTF-8 would arrive split; every
  // caller here passes ASCII.
  void Type(const std::string& text) {
    for (char c : text) Press(Event::Character(c));
  }
  // Enter on the highlighted contact, then a message and Enter, then a redraw.
  void SendFromContact(const std::string& text) {
    // Return on the contact menu moves the focus into the input. After a send the input keeps the
    // focus, so later calls skip this step; an extra Return there would send early.
    if (!ui.message_input->Focused()) Press(Event::Return);
    Type(text);
    // This Return inserts a line feed into the text and then sends it, which is why sent bodies
    // end in "\n".
    Press(Event::Return);
    Frame();
  }

  // The seed puts Alice first (uin 100001, one unread) and Bob second (uin 100002), with three
  // messages in all; later tests count on those numbers.
  AppModel model = SeedDemoModel();
  int quit_calls = 0;
  ftxui::Dimensions size{100, 30};
  // Declared last because members are initialised in declaration order, so model, quit_calls and
  // size already exist when the UI is built around them and its callbacks capture `this`.
  DemoUi ui{model, [this] { ++quit_calls; }, [this] { return size; }};
};

TEST_F(DemoUiTest, FirstScreenHighlightsAliceWithHerConversationAndTheDemoStatus) {
  const auto drawn = Frame();
  // "(1)" is Alice's unread count, shown until Enter opens her conversation.
  const int alice = drawn.RowWith("[+] Alice (1) [birthday]");
  ASSERT_GE(alice, 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(alice, "Alice"), alice).inverted) << "highlighted";
  const int bob = drawn.RowWith("[a] Bob [mobile]");
  ASSERT_GE(bob, 0) << drawn.Dump();
  EXPECT_FALSE(drawn.Cell(drawn.ColumnOf(bob, "Bob"), bob).inverted);
  EXPECT_TRUE(drawn.Shows("[d] Night Owl"));
  EXPECT_TRUE(drawn.Shows("[-] Offline Friend"));

  EXPECT_TRUE(drawn.Shows(" Alice (100001) ")) << drawn.Dump();
  // The conversation's first line shares a row with the first contact: both panes start on the
  // same row.
  EXPECT_EQ(drawn.RowWith("Alice: Welcome to the portable Unix TUI prototype."), alice);
  // At 100 columns the reply takes the pane's whole width; its delivery state follows it, on the
  // next row.
  const int reply = drawn.RowWith("You: This screen is demo data; nothing is sent to the network.");
  ASSERT_EQ(reply, alice + 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("[delivered]"), reply + 1) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("The same model is compiled")) << "Bob's message is not Alice's";

  const int header = drawn.RowWith(" ZELK² TUI (development) ");
  ASSERT_EQ(header, 1) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(header, "ZELK"), header).bold);
  const int banner = drawn.ColumnOf(header, " DEMO - NETWORK DISABLED ");
  // Past column 50 of 100 means the banner sits in the right half of the header row.
  ASSERT_GT(banner, 50) << drawn.Dump();
  EXPECT_EQ(drawn.Cell(banner + 1, header).foreground_color, ftxui::Color(ftxui::Color::Yellow));

  const int status = drawn.RowWith(" Demo mode: no network access and no persistent storage.");
  // At 30 rows the status line is row 27 and the footer row 28.
  EXPECT_EQ(status, size.dimy - 3) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(status, "Demo"), status).dim);
  const int footer = drawn.RowWith(" Status: Online");
  EXPECT_EQ(footer, size.dimy - 2) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(footer)].find(
                "Enter open/send | Esc contacts | Ctrl-S status | Ctrl-Q quit"),
            std::string::npos);
  EXPECT_TRUE(drawn.Shows(" Message: type a demo message")) << drawn.Dump();
}

TEST_F(DemoUiTest, HighlightMovesTheConversationAndEnterClearsUnread) {
  // The contact menu handles Down itself and reports it as used.
  EXPECT_TRUE(Press(Event::ArrowDown));
  auto drawn = Frame();
  EXPECT_TRUE(drawn.Shows(" Bob (100002) ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Bob: The same model is compiled and tested on Windows first.")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("Welcome to the portable"));
  EXPECT_TRUE(drawn.Shows("[+] Alice (1) [birthday]")) << "moving the highlight keeps the unread count";
  // Only the highlight moved; the unread count changes when Enter opens the contact.
  EXPECT_EQ(model.contacts[0].unread_count, 1u);
  EXPECT_TRUE(ui.contact_menu->Focused());

  Press(Event::ArrowUp);
  Press(Event::Return);
  drawn = Frame();
  EXPECT_EQ(model.contacts[0].unread_count, 0u);
  EXPECT_TRUE(drawn.Shows("[+] Alice [birthday]")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("Alice (1)"));
  EXPECT_TRUE(ui.message_input->Focused()) << "Enter on a contact moves to the message input";
}

TEST_F(DemoUiTest, SimulatedSendsAreDeliveredAtOnceWithNumberedIds) {
  struct Expected {
    int n;
    const char* client_id;
    const char* server_id;
  };
  // The counter goes into the client id's last hex digits and into the server id in decimal: send
  // 10 gives "...00a" and "demo-server-local-10".
  const Expected first{1, "00000000-0000-4000-8000-000000000001", "demo-server-local-1"};
  const Expected tenth{10, "00000000-0000-4000-8000-00000000000a", "demo-server-local-10"};

  SendFromContact("hi there");
  const ChatMessage* sent = model.FindMessageByServerId(first.server_id);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->client_message_id, first.client_id);
  EXPECT_EQ(sent->body, "hi there\n") << "the multi-line input keeps the line feed Enter inserted";
  // 100000 is the demo's own uin; 100001 is Alice, the contact highlighted at start.
  EXPECT_EQ(sent->sender_uin, 100000u);
  EXPECT_EQ(sent->recipient_uin, 100001u);
  EXPECT_EQ(sent->delivery_state, DeliveryState::kDelivered);
  EXPECT_GT(sent->unix_milliseconds, 1700000000000);
  EXPECT_TRUE(ui.message_text.empty());
  auto drawn = Frame();
  const int row = drawn.RowWith("You: hi there");
  ASSERT_GE(row, 0) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(row)].find("[delivered]"), std::string::npos) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Simulated delivery only; the message was not sent to a server.")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Message: type a demo message")) << "the input was emptied";

  // Nine more sends, n = 2 to 10, each with the input already focused.
  for (int n = 2; n <= tenth.n; ++n) SendFromContact("message " + std::to_string(n));
  const ChatMessage* last = model.FindMessageByServerId(tenth.server_id);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->client_message_id, tenth.client_id);
  EXPECT_EQ(last->body, "message 10\n");
  EXPECT_EQ(last->delivery_state, DeliveryState::kDelivered);
  drawn = Frame();
  // Thirteen messages are now in Alice's conversation, and the newest is still drawn.
  EXPECT_TRUE(drawn.Shows("You: message 10")) << "the newest message stays in view\n" << drawn.Dump();
}

TEST_F(DemoUiTest, EnterOnAnEmptyInputSendsALineFeed) {
  // An empty draft is not refused: the Return itself adds a line feed, so the body is "\n".
  SendFromContact("");
  const ChatMessage* sent = model.FindMessageByServerId("demo-server-local-1");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->body, "\n");
}

TEST_F(DemoUiTest, RefusedSendKeepsTheTextShowsTheReasonAndStillUsesUpItsNumber) {
  Press(Event::Return);  // into the input
  // Assigning the text skips key handling; End puts the cursor after the last byte so that the
  // next Return appends there.
  ui.message_text = std::string(kMaxMessageBodyBytes, 'x');
  Press(Event::End);
  Press(Event::Return);  // the line feed makes it one byte too long
  auto drawn = Frame();
  EXPECT_TRUE(drawn.Shows(" The message exceeds the 16 KiB protocol limit.")) << drawn.Dump();
  EXPECT_EQ(ui.message_text.size(), kMaxMessageBodyBytes + 1);
  // Still only the three seeded messages: nothing was added.
  EXPECT_EQ(model.messages.size(), 3u);

  // The refused attempt used number 1, so this accepted send is number 2 and no
  // "demo-server-local-1" exists.
  ui.message_text = "ok";
  Press(Event::End);
  Press(Event::Return);
  EXPECT_EQ(model.FindMessageByServerId("demo-server-local-1"), nullptr);
  const ChatMessage* sent = model.FindMessageByServerId("demo-server-local-2");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->client_message_id, "00000000-0000-4000-8000-000000000002");
}

TEST(DemoUiWithoutContacts, SendIsRefusedWithTheModelsSentence) {
  AppModel empty;
  DemoUi ui(empty, [] {}, [] { return ftxui::Dimensions{80, 24}; });
  // Drawing once first, as the loop does, before focusing and typing.
  testing::Draw(ui.root, 80, 24);
  ui.message_input->TakeFocus();
  ui.root->OnEvent(Event::Character('a'));
  ui.root->OnEvent(Event::Return);
  const auto drawn = testing::Draw(ui.root, 80, 24);
  EXPECT_TRUE(drawn.Shows(" Select a contact first.")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("No contact selected")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Conversation ")) << drawn.Dump();
  // The refused draft keeps its text, including the line feed Return added.
  EXPECT_EQ(ui.message_text, "a\n");
  EXPECT_TRUE(empty.messages.empty());
}

TEST_F(DemoUiTest, CtrlSCyclesThePresenceLocallyBackToOnlineAfterEightPresses) {
  // The order in which Ctrl-S cycles the presence; the eighth press comes back to Online.
  const char* expected[] = {"Away", "N/A", "Occupied", "DND", "Free for Chat", "Invisible", "Offline", "Online"};
  for (const char* name : expected) {
    EXPECT_TRUE(Press(CtrlSEvent())) << name;
    const auto drawn = Frame();
    EXPECT_TRUE(drawn.Shows(std::string(" Status: ") + name)) << drawn.Dump();
    EXPECT_TRUE(drawn.Shows(" Demo status changed locally; nothing was sent to a server."));
  }
  EXPECT_EQ(model.selected_status, Presence::kOnline);
  // Only the chosen presence changes; the connection stays offline.
  EXPECT_EQ(model.connection_state, ConnectionState::kOffline);
}

TEST_F(DemoUiTest, EscapeIsHandledOnlyWhenTheInputHasTheFocus) {
  ASSERT_TRUE(ui.contact_menu->Focused());
  // Returning false leaves Esc to whoever handles unused keys.
  EXPECT_FALSE(Press(Event::Escape)) << "Esc on the contact menu is passed on";
  EXPECT_TRUE(ui.contact_menu->Focused());

  Press(Event::Return);
  ASSERT_TRUE(ui.message_input->Focused());
  Type("draft");
  EXPECT_TRUE(Press(Event::Escape));
  EXPECT_TRUE(ui.contact_menu->Focused());
  EXPECT_EQ(ui.message_text, "draft") << "leaving the input keeps the draft";
}

TEST_F(DemoUiTest, CtrlQAsksTheLoopToEndAndOtherKeysAreNotSwallowed) {
  EXPECT_TRUE(Press(CtrlQEvent()));
  EXPECT_EQ(quit_calls, 1);
  // Byte 0x03 sent as a special event is not handled and does not quit.
  EXPECT_FALSE(Press(Event::Special(std::string(1, '\x03')))) << "Ctrl-C is an ordinary, unused key";
  EXPECT_FALSE(Press(Event::Custom));
  EXPECT_EQ(quit_calls, 1);
}

TEST_F(DemoUiTest, SmallTerminalShowsOnlyTheResizeNotice) {
  struct Case {
    int columns;
    int rows;
    bool small;
  };
  // Each case sits on a boundary: 59 columns or 17 rows show the notice, while 60x18 draws the
  // full screen.
  const Case cases[] = {{59, 40, true}, {100, 17, true}, {60, 18, false}};
  for (const Case& c : cases) {
    size = {c.columns, c.rows};
    const auto drawn = Frame();
    EXPECT_EQ(drawn.Shows("Terminal too small."), c.small) << c.columns << "x" << c.rows << "\n" << drawn.Dump();
    EXPECT_EQ(drawn.Shows("ZELK² TUI (development)"), !c.small) << drawn.Dump();
    EXPECT_EQ(drawn.Shows("Alice"), !c.small);
  }
}

// Behind the small-terminal screen no key acts: nothing is typed or sent, no highlight moves and
// the presence stays; only Ctrl-Q quits.
TEST_F(DemoUiTest, BehindTheSmallTerminalScreenNoKeyButCtrlQActs) {
  // A pasted multi-byte string and Ctrl-S are included alongside single keys.
  const ftxui::Event keys[] = {Event::Character('x'), Event::Character("pasted\n"), Event::Return,
                               Event::Escape,         Event::ArrowDown,            Event::ArrowUp,
                               Event::ArrowRight,     Event::Tab,                  Event::Backspace,
                               Event::End,            CtrlSEvent(),                Event::Character('j')};
  // Runs once with each component focused, because each handles keys differently.
  for (const bool in_input : {false, true}) {
    SCOPED_TRACE(in_input ? "message input focused" : "contacts focused");
    size = {100, 30};
    (in_input ? ui.message_input : ui.contact_menu)->TakeFocus();
    ui.message_text = "draft";
    // 1 highlights Bob, so any movement would show as a different value.
    ui.contact_selection = 1;
    Frame();
    const std::size_t messages = model.messages.size();
    const Presence presence = model.selected_status;
    const std::string status = ui.status;
    for (const ftxui::Dimensions small : {ftxui::Dimensions{59, 40}, ftxui::Dimensions{100, 17}}) {
      size = small;
      ASSERT_TRUE(Frame().Shows("Terminal too small."));
      for (const Event& key : keys) {
        // Every key is reported as handled, so the loop takes no action on it either.
        EXPECT_TRUE(Press(key)) << "a key reached the demo: " << key.input();
        Frame();
      }
      // `Custom` is only a wake-up, and handling it would hide it from the loop.
      EXPECT_FALSE(Press(Event::Custom)) << "a wake-up is no key";
    }
    EXPECT_EQ(ui.message_text, "draft");
    EXPECT_EQ(ui.contact_selection, 1);
    EXPECT_EQ(model.messages.size(), messages);
    EXPECT_EQ(model.selected_status, presence);
    EXPECT_EQ(ui.status, status);
    EXPECT_EQ(ui.message_input->Focused(), in_input);
    EXPECT_EQ(quit_calls, 0);
  }
  // The size is still 100x17 here, so Ctrl-Q quits even behind the notice.
  EXPECT_TRUE(Press(CtrlQEvent()));
  EXPECT_EQ(quit_calls, 1);
}

// Up from a typed line of the message input returns to the contacts at once; a text of several
// lines (a paste keeps its line breaks here) first moves the cursor up its lines. Down has nothing
// below the input and stays in it.
TEST_F(DemoUiTest, UpFromTheMessageInputReachesTheContactsOnceOnItsFirstLine) {
  Press(Event::Return);  // Alice, into the message input
  Type("hi");
  // Down has nothing below the input, so the focus stays.
  Press(Event::ArrowDown);
  EXPECT_TRUE(ui.message_input->Focused());
  Press(Event::ArrowUp);
  EXPECT_TRUE(ui.contact_menu->Focused());
  EXPECT_EQ(ui.message_text, "hi");

  Press(Event::Return);  // back into the input, at the end of "hi"
  ASSERT_TRUE(ui.message_input->Focused());
  // One event carrying "\nthere" acts as a paste and keeps the line break.
  Press(Event::Character("\nthere"));
  // From the end of "there" the cursor moves onto the first line; the typed "!" shows it lands
  // after "hi".
  Press(Event::ArrowUp);  // onto "hi"
  EXPECT_TRUE(ui.message_input->Focused());
  Type("!");
  EXPECT_EQ(ui.message_text, "hi!\nthere");
  Press(Event::ArrowUp);
  EXPECT_TRUE(ui.contact_menu->Focused());
  // Leaving the input keeps Alice highlighted, the contact it was opened from.
  EXPECT_EQ(ui.contact_selection, 0);
}

TEST_F(DemoUiTest, HostileDisplayNameIsDrawnWithSpacesForControlBytes) {
  // The name mixes escape sequences, BEL, CR, LF and byte 0x01 with printable text.
  model.contacts[1].display_name = "Mal\x1b[2J\x1b]0;x\x07ory\r\n\x01X";
  Press(Event::ArrowDown);
  const auto drawn = Frame();
  // The printable parts stay in order and the control bytes are drawn as spaces, in the contact
  // list, the header and the conversation alike.
  EXPECT_TRUE(drawn.Shows("[a] Mal [2J ]0;x ory X [mobile]")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows(" Mal [2J ]0;x ory X (100002) ")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Mal [2J ]0;x ory X: The same model")) << drawn.Dump();
  for (const auto& row : drawn.rows) {
    // The `c >= 0` check matters where `char` is signed: the bytes of "²" in the header are then
    // negative and must not count as control bytes.
    for (char c : row) EXPECT_FALSE(c >= 0 && c < 0x20) << "control byte drawn";
  }
}

}  // namespace
}  // namespace zelk::tui
