// The chat-screen elements shared by the demo and the live main view, drawn without a terminal.
#include "tui/chat_view.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/display_text.h"
#include "model/records.h"
#include "tests/tui/reference_drawing.h"
#include "tests/tui/screen_cells.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

using testing::Cells;
using testing::Draw;
using testing::WholeConversationColumn;

// A contact in the "Friends" group with only UIN, name and presence set; every other field keeps
// its default.
ContactEntry Contact(std::uint64_t uin, std::string name, Presence presence = Presence::kOnline) {
  ContactEntry contact;
  contact.uin = uin;
  contact.display_name = std::move(name);
  contact.group = "Friends";
  contact.presence = presence;
  return contact;
}

// Both message ids are derived from `when`, so messages with distinct times get distinct ids.
ChatMessage Message(std::uint64_t from, std::uint64_t to, std::string body, std::int64_t when,
                    DeliveryState state = DeliveryState::kDelivered) {
  ChatMessage message;
  message.server_message_id = "s" + std::to_string(when);
  message.client_message_id = "c" + std::to_string(when);
  message.sender_uin = from;
  message.recipient_uin = to;
  message.body = std::move(body);
  message.unix_milliseconds = when;
  message.delivery_state = state;
  return message;
}

// The model's own user is UIN 100000, so messages sent from 100000 are the ones drawn as "You:".
AppModel ModelWith(std::vector<ContactEntry> contacts, std::vector<ChatMessage> messages = {}) {
  AppModel model(100000, "Me", SessionRoute{});
  model.contacts = std::move(contacts);
  model.messages = std::move(messages);
  return model;
}

// Expected labels follow "mark name (unread) [birthday] [mobile]". Each part after the name
// appears only when its field is set or non-zero.
TEST(FormatContactLabel, ShowsMarkNameAndOnlyTheFlagsThatAreSet) {
  struct Case {
    const char* name;
    Presence presence;
    std::uint64_t unread;
    bool birthday;
    bool mobile;
    const char* expected;
  };
  const Case cases[] = {
      {"Alice", Presence::kOnline, 0, false, false, "[+] Alice"},
      {"Alice", Presence::kAway, 3, true, true, "[a] Alice (3) [birthday] [mobile]"},
      {"Bob", Presence::kDoNotDisturb, 12, false, false, "[d] Bob (12)"},
      {"Bob", Presence::kOffline, 0, false, true, "[-] Bob [mobile]"},
      {"Eve", static_cast<Presence>(42), 0, true, false, "[-] Eve [birthday]"},
      {"Line\nbreak\x1b[31m", Presence::kInvisible, 0, false, false, "[i] Line break [31m"},
  };
  for (const Case& c : cases) {
    ContactEntry contact = Contact(100001, c.name, c.presence);
    contact.unread_count = c.unread;
    contact.birthday = c.birthday;
    contact.mobile = c.mobile;
    EXPECT_EQ(FormatContactLabel(contact), c.expected) << c.name;
  }
}

// The limit is inclusive at 60 columns by 18 rows. Either dimension below it alone is enough, as
// 59 x 40 and 100 x 17 show.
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

// At 59 x 17, just under the limit, the bold title sits on row 1 inside the border and the resize
// message follows. "Ctrl-Q quits" is dim on row 3, well away from the left edge.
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

  // At 30 columns the same message no longer fits on one row and breaks between "Resize" and "to".
  const auto narrow = Draw(RenderSmallTerminalScreen(), 30, 10);
  EXPECT_TRUE(narrow.Shows("Terminal too small. Resize")) << narrow.Dump();
  EXPECT_TRUE(narrow.Shows("to at least 60 x 18.")) << narrow.Dump();
}

// The same clamping cases as in the chat frame tests: -1 rises to 0, and indexes past the last
// contact fall to 2.
TEST(SyncContactMenu, ClampsTheHighlightAndSelectsItWithoutClearingUnread) {
  struct Case {
    int selection;
    int expected;
  };
  const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 2}, {50, 2}};
  for (const Case& c : cases) {
    AppModel model = ModelWith({Contact(100001, "A"), Contact(100002, "B"), Contact(100003, "C")});
    for (auto& contact : model.contacts) contact.unread_count = 4;
    std::vector<std::string> labels = {"stale"};
    int selection = c.selection;
    SyncContactMenu(model, labels, selection);
    EXPECT_EQ(selection, c.expected) << c.selection;
    EXPECT_EQ(model.selected_contact, static_cast<std::uint64_t>(c.expected)) << c.selection;
    EXPECT_EQ(labels, (std::vector<std::string>{"[+] A (4)", "[+] B (4)", "[+] C (4)"}));
    EXPECT_EQ(model.contacts[static_cast<std::size_t>(c.expected)].unread_count, 4u);
  }
}

// Same empty-model checks as in the chat frame tests: labels emptied, no selection, fallback title
// and placeholder pane.
TEST(SyncContactMenu, NoContactsLeavesNoLabelsAndNoSelection) {
  AppModel model = ModelWith({});
  std::vector<std::string> labels = {"gone"};
  int selection = -1;
  SyncContactMenu(model, labels, selection);
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(model.SelectedContact(), nullptr);
  EXPECT_EQ(ConversationTitle(model), " Conversation ");
  EXPECT_TRUE(Draw(RenderConversationPane(model), 40, 3).Shows("No contact selected"));
}

// The messages are out of time order and one belongs to Bob. Alice's pane shows only her
// conversation, one row per message in time order 10, 20, 30. Own rows carry a dim state tag.
// Alice's own row shows no tag even though its state is pending.
TEST(ConversationPane, OwnMessagesCarryTheirStateAndTheContactsDoNot) {
  AppModel model = ModelWith({Contact(100001, "Alice"), Contact(100002, "Bob")},
                             {
                                 Message(100000, 100001, "second, pending", 20, DeliveryState::kPending),
                                 Message(100001, 100000, "first, from Alice", 10, DeliveryState::kPending),
                                 Message(100002, 100000, "for Bob's pane only", 15),
                                 Message(100000, 100001, "third, failed", 30, DeliveryState::kFailed),
                             });
  EXPECT_EQ(ConversationTitle(model), " Alice (100001) ");
  const auto drawn = Draw(RenderConversationPane(model), 60, 6);
  EXPECT_EQ(drawn.RowWith("Alice: first, from Alice"), 0) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("You: second, pending"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("You: third, failed"), 2) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("[pending]"), 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("[failed]"), 2) << drawn.Dump();
  EXPECT_EQ(drawn.rows[0].find('['), std::string::npos) << "a received message shows no state";
  EXPECT_FALSE(drawn.Shows("Bob")) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(1, "[pending]"), 1).dim);
}

// The own message is too long for a 50-column pane. It wraps onto further rows, its state tag
// stays on the first row, and its last word is still drawn.
TEST(ConversationPane, LongOwnLineWrapsAndKeepsItsState) {
  const std::string body = "This screen is demo data; nothing is sent to the network at all, ever.";
  AppModel model = ModelWith({Contact(100001, "Alice")}, {Message(100000, 100001, body, 10)});
  const auto drawn = Draw(RenderConversationPane(model), 50, 4);
  EXPECT_EQ(drawn.RowWith("[delivered]"), 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("ever.")) << drawn.Dump();
}

// A selected contact with no messages gets one dim line at the top of the pane.
TEST(ConversationPane, EmptyConversationSaysSo) {
  AppModel model = ModelWith({Contact(100001, "Alice")});
  const auto drawn = Draw(RenderConversationPane(model), 50, 3);
  EXPECT_EQ(drawn.RowWith("No messages in this demo conversation."), 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(0, 0).dim);
}

// Thirty one-row messages do not fit in 5 rows, so the newest stays visible and the oldest scroll
// off. The trailing blank in "number 1 " keeps it from matching "number 10" to "number 19".
TEST(ConversationPane, NewestMessageStaysInViewWhenThePaneOverflows) {
  std::vector<ChatMessage> messages;
  for (int i = 1; i <= 30; ++i) messages.push_back(Message(100001, 100000, "number " + std::to_string(i), i));
  AppModel model = ModelWith({Contact(100001, "Alice")}, std::move(messages));
  const auto drawn = Draw(RenderConversationPane(model), 40, 5);
  EXPECT_TRUE(drawn.Shows("Alice: number 30")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("Alice: number 1 ")) << drawn.Dump();
}

// In the name the escape and the bell each become one space, and the CR LF pair becomes a single
// space. In the body the tab, the escape and the byte 0xff each become one space. The printable
// rest of each escape sequence stays as text.
TEST(ConversationPane, HostileTextIsDrawnWithSpacesForControls) {
  ContactEntry evil = Contact(100001, "Ev\x1b]0;owned\x07il\r\nName");
  AppModel model = ModelWith({evil}, {Message(100001, 100000, "bo\tdy\x1b[2J\xff!", 10)});
  EXPECT_EQ(ConversationTitle(model), " Ev ]0;owned il Name (100001) ");
  const auto drawn = Draw(RenderConversationPane(model), 60, 2);
  EXPECT_EQ(drawn.RowWith("Ev ]0;owned il Name: bo dy [2J !"), 0) << drawn.Dump();
}

// The pane is compared cell by cell with WholeConversationColumn drawn in the same frame. The test
// runs four conversations, five terminal sizes and two statuses; the longer status wraps onto
// several rows, so the pane's height changes. When the whole column does not show the newest head,
// the pane is checked on its own instead.
TEST(ConversationPane, DrawsWhatTheWholeConversationWouldDrawAtEverySize) {
  const std::string words = "a fairly long chat line with enough words to wrap more than once in a narrow pane";
  std::string giant;
  for (int i = 0; i < 60; ++i) giant += "word" + std::to_string(i) + " ";
  struct Conversation {
    const char* what;
    std::vector<ChatMessage> messages;
  };
  std::vector<Conversation> conversations;
  conversations.push_back({"short", {Message(100001, 100000, "hi", 1), Message(100000, 100001, "hello", 2)}});
  {
    Conversation longer{"long, wrapping, own rows pending", {}};
    for (int i = 1; i <= 300; ++i) {
      // Every third message is own and pending. Each body takes i % 80 characters of `words`, so
      // row heights range from one line to several.
      const bool own = i % 3 == 0;
      longer.messages.push_back(Message(own ? 100000 : 100001, own ? 100001 : 100000,
                                        std::to_string(i) + " " + words.substr(0, static_cast<std::size_t>(i % 80)), i,
                                        own ? DeliveryState::kPending : DeliveryState::kDelivered));
    }
    conversations.push_back(std::move(longer));
  }
  {
    Conversation skewed{"times out of order", {}};
    for (int i = 1; i <= 80; ++i) {
      // 37 and 101 share no factor, so (i * 37) % 101 gives 80 distinct times in scrambled order,
      // and with them distinct ids.
      skewed.messages.push_back(Message(100001, 100000, "at " + std::to_string((i * 37) % 101), (i * 37) % 101));
    }
    conversations.push_back(std::move(skewed));
  }
  // The pending own message is 120 words long, meant to wrap past the pane at some of the sizes
  // tried.
  conversations.push_back(
      {"newest taller than the pane", {Message(100001, 100000, "before", 1), Message(100000, 100001, giant + giant, 2, DeliveryState::kPending)}});
  const std::string statuses[] = {"short status", words + " " + words + " " + words};
  struct Size {
    int width;
    int height;
  };
  int taller_than_the_pane = 0;
  for (const Conversation& conversation : conversations) {
    AppModel model = ModelWith({Contact(100001, "Alice")}, conversation.messages);
    // newest_head is the sender prefix and first word of the newest message; older_word is the
    // first word of the one before it. Every conversation here has at least two messages, so both
    // indexes exist.
    const std::vector<ChatMessage> ordered = model.ConversationWith(100001);
    const ChatMessage& newest = ordered.back();
    const bool newest_own = newest.sender_uin == model.own_uin;
    const std::string newest_head = (newest_own ? "You: " : "Alice: ") + newest.body.substr(0, newest.body.find(' '));
    const std::string older_body = ordered[ordered.size() - 2].body;
    const std::string older_word = older_body.substr(0, older_body.find(' '));
    for (const Size size : {Size{60, 18}, Size{61, 19}, Size{80, 24}, Size{100, 30}, Size{200, 60}}) {
      for (const std::string& status : statuses) {
        // Both drawings use the same frame, title and status, so any difference in cells comes
        // from the pane element alone.
        const auto parts_around = [&](ftxui::Element pane) {
          ChatFrameParts parts;
          parts.header = ftxui::text("HEADER");
          parts.contacts = ftxui::text("CONTACTS");
          parts.conversation_title = ConversationTitle(model);
          parts.conversation = std::move(pane);
          parts.message_input = ftxui::text("INPUT");
          parts.status = ftxui::paragraph(status) | ftxui::dim;
          parts.footer = ftxui::text("FOOTER");
          return Draw(RenderChatFrame(std::move(parts)), size.width, size.height);
        };
        const testing::DrawnScreen pane = parts_around(RenderConversationPane(model));
        const testing::DrawnScreen whole = parts_around(WholeConversationColumn(model));
        const std::string where = std::string(conversation.what) + " at " + std::to_string(size.width) + "x" +
                                  std::to_string(size.height) + ", status " + std::to_string(status.size());
        if (!whole.Shows(newest_head)) {
          // The newest row is taller than the pane: it is shown from its first line, with its
          // delivery state, rather than from somewhere in its middle, and nothing older is shown.
          const int title = pane.RowWith(ConversationTitle(model));
          EXPECT_EQ(pane.RowWith(newest_head), title + 1) << where << "\n" << pane.Dump();
          if (newest_own) {
            EXPECT_EQ(pane.RowWith("[" + std::string(DeliveryStateName(newest.delivery_state)) + "]"), title + 1)
                << where << "\n" << pane.Dump();
          }
          EXPECT_FALSE(pane.Shows(older_word)) << where << "\n" << pane.Dump();
          ++taller_than_the_pane;
          continue;
        }
        // When the newest head is visible in the whole column, the pane must match that column
        // cell for cell.
        EXPECT_EQ(Cells(pane), Cells(whole)) << where;
      }
    }
  }
  // Guards that the taller-than-the-pane branch ran at least once, so its checks are not dead
  // code.
  EXPECT_GT(taller_than_the_pane, 0) << "some newest row was taller than its pane";
}

// The main view draws the pane through the rows it keeps per snapshot, contact and size: frame
// after frame, and after the size changes and changes back, it draws what a fresh pane draws, a
// newest row taller than the pane included (from its first line).
TEST(ConversationPane, TheKeptRowsDrawWhatAFreshPaneDraws) {
  std::string giant;
  for (int i = 0; i < 120; ++i) giant += "word" + std::to_string(i) + " ";
  // The model is shared and const so the cache can keep rows for this one snapshot across frames.
  const auto alice = std::make_shared<const AppModel>(
      ModelWith({Contact(100001, "Alice"), Contact(100002, "Bob")},
                {Message(100001, 100000, "before", 1), Message(100000, 100001, giant, 2, DeliveryState::kPending),
                 Message(100002, 100000, "from Bob", 3)}));
  // The one cache lives across all frames. Only the overload taking the shared model and the cache
  // uses it; the fresh drawing does not.
  ConversationPaneCache cache;
  const auto drawn = [](ftxui::Element pane, int width, int height) {
    ChatFrameParts parts;
    parts.header = ftxui::text("HEADER");
    parts.contacts = ftxui::text("CONTACTS");
    parts.conversation_title = " Title ";
    parts.conversation = std::move(pane);
    parts.message_input = ftxui::text("INPUT");
    parts.status = ftxui::text("STATUS");
    parts.footer = ftxui::text("FOOTER");
    return Cells(Draw(RenderChatFrame(std::move(parts)), width, height));
  };
  struct Frame {
    int width;
    int height;
    std::size_t contact;
  };
  int taller = 0;
  // The sequence repeats a size, grows to 200 x 60 and returns, then switches to Bob and back to
  // Alice. Each frame must equal an uncached drawing for the same contact and size.
  for (const Frame frame : {Frame{60, 18, 0}, Frame{60, 18, 0}, Frame{200, 60, 0}, Frame{60, 18, 0},
                            Frame{60, 18, 1}, Frame{60, 18, 0}}) {
    const ContactEntry& contact = alice->contacts[frame.contact];
    const std::string where = contact.display_name + " at " + std::to_string(frame.width) + "x" +
                              std::to_string(frame.height);
    const std::string fresh = drawn(RenderConversationPane(*alice, &contact), frame.width, frame.height);
    EXPECT_EQ(drawn(RenderConversationPane(alice, &contact, cache), frame.width, frame.height), fresh) << where;
    // A frame counts as taller when the giant message's first word is shown but the earlier
    // "before" is not.
    if (fresh.find("You: word0 ") != std::string::npos && fresh.find("before") == std::string::npos) ++taller;
  }
  EXPECT_GT(taller, 0) << "the newest row was taller than some pane";
}

// The same layout checks as in the chat frame tests, with the placeholder parts built inline.
TEST(ChatFrame, ArrangesTheSharedRows) {
  ChatFrameParts parts;
  parts.header = ftxui::text("HEADER");
  parts.contacts = ftxui::text("CONTACTS");
  parts.conversation_title = " Title ";
  parts.conversation = ftxui::text("PANE");
  parts.message_input = ftxui::text("INPUT");
  parts.status = ftxui::text("STATUS");
  parts.footer = ftxui::text("FOOTER");
  const auto drawn = Draw(RenderChatFrame(std::move(parts)), 80, 20);
  EXPECT_EQ(drawn.RowWith("HEADER"), 1) << drawn.Dump();
  const int windows = drawn.RowWith(" Contacts ");
  EXPECT_EQ(windows, 3) << drawn.Dump();
  EXPECT_EQ(drawn.ColumnOf(windows, " Title "), 1 + kContactsWindowWidth + 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("CONTACTS"), 4);
  EXPECT_EQ(drawn.RowWith("PANE"), 4);
  EXPECT_EQ(drawn.RowWith(" Message: INPUT"), 16) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("STATUS"), 17);
  EXPECT_EQ(drawn.RowWith("FOOTER"), 18);
  EXPECT_EQ(drawn.rows[windows].substr(0, std::string("│╭").size()), "│╭") << "rounded windows";
}

// The footer on one row when it fits, else on more rows: every hint whole on one row, the left
// text whole at the left of the first, and nothing else drawn (so nothing overlaps).
TEST(Footer, WrapsOntoMoreRowsWithEveryHintWhole) {
  const std::vector<std::string> live = {"F2 search", "F3 details", "F4 actions", "F5 requests", "^S status", "^Q quit"};
  std::vector<std::string> live_pending = live;
  live_pending[3] = "F5 requests (12)";
  const std::vector<std::string> demo = {"Enter open/send", "Esc contacts", "Ctrl-S status", "Ctrl-Q quit"};
  // `rows` is how many of the four drawn rows may hold anything.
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
    // Counts rows with any non-blank character, and joins all rows into one text with "\n" between
    // them.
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
      // A hint broken across two rows cannot be found in the joined text, so this assertion is
      // what proves every hint is whole.
      const std::size_t at = rest.find(hint);
      ASSERT_NE(at, std::string::npos) << hint;
      rest.replace(at, hint.size(), std::string(hint.size(), ' '));
      // Blanks the first separator still present, one per hint. Anything left non-blank afterwards
      // means text drawn twice, cut or overlapping.
      const std::size_t separator = rest.find(" | ");
      if (separator != std::string::npos) rest.replace(separator, 3, "   ");
    }
    EXPECT_EQ(rest.find_first_not_of(" \n"), std::string::npos) << rest;
    // The hints end at the right edge of every row that holds any.
    for (const std::string& row : drawn.rows) {
      if (row.find_first_not_of(' ') != std::string::npos) {
        // The last column of each used row holds a hint's last character, so the hints are
        // right-aligned.
        EXPECT_NE(row.back(), ' ') << row;
      }
    }
  }
}

}  // namespace
}  // namespace zelk::tui
