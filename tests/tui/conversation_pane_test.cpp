// The conversation pane of the demo and the live main view, drawn without a terminal.
#include "tui/conversation_pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/display_text.h"
#include "model/records.h"
#include "tests/tui/chat_test_records.h"
#include "tests/tui/reference_drawing.h"
#include "tests/tui/screen_cells.h"
#include "tui/chat_frame.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

using testing::Cells;
using testing::Contact;
using testing::Draw;
using testing::Message;
using testing::ModelWith;
using testing::OwnMessageRows;
using testing::PlaceholderChatFrame;
using testing::WholeConversationColumn;

// The messages are given out of time order and include one for Bob; the pane shows only the
// selected Alice's, ordered by time 10, 20, 30, and Bob's at time 15 is left out.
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
  // The received message is pending too, yet its row has no bracket: a state is drawn only after
  // own messages.
  EXPECT_EQ(drawn.rows[0].find('['), std::string::npos) << "a received message shows no state";
  EXPECT_FALSE(drawn.Shows("Bob")) << drawn.Dump();
  // ColumnOf finds where "[pending]" starts in row 1; that cell must be dim.
  EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(1, "[pending]"), 1).dim);
}

// An own message's delivery state follows its text as one piece, dimmed: after the text's last
// word when it fits there, else whole on the next row. The text has the pane's whole width at
// every size, as narrow as the pane at 60 x 18.
TEST(ConversationPane, AnOwnMessagesStateFollowsItsTextAsOnePiece) {
  struct Case {
    const char* body;
    DeliveryState state;
    int width;  // of the pane: 22 at 60 x 18, 42 at 80 x 24, 162 at 200 x 60
  };
  const std::string long_body =
      "This screen is demo data; nothing is sent to the network at all, ever, whatever is typed here.";
  // OwnMessageRows supplies the expected rows for each case, so the cases need not say where the
  // state lands.
  const Case cases[] = {
      {"typed while offline", DeliveryState::kServerAccepted, 22},
      {"typed while offline", DeliveryState::kPending, 22},
      {"typed while offline", DeliveryState::kDelivered, 42},
      {long_body.c_str(), DeliveryState::kFailed, 22},
      {long_body.c_str(), DeliveryState::kServerAccepted, 42},
      {long_body.c_str(), DeliveryState::kDelivered, 162},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("You: ") + c.body;
    // The label starts with a space; substr(1) hands OwnMessageRows the bracketed label alone.
    const std::string state = " [" + std::string(DeliveryStateName(c.state)) + "]";
    SCOPED_TRACE(text + state + " at " + std::to_string(c.width));
    AppModel model = ModelWith({Contact(100001, "Alice")}, {Message(100000, 100001, c.body, 10, c.state)});
    const std::vector<std::string> lines = OwnMessageRows(text, state.substr(1), c.width);
    // At most 8 rows, so the whole message fits the 8-row drawing and every expected row can be
    // compared.
    ASSERT_LE(lines.size(), 8u);
    const auto drawn = Draw(RenderConversationPane(model), c.width, 8);
    std::size_t dim_cells = 0;
    for (std::size_t y = 0; y < lines.size(); ++y) {
      std::string row = drawn.rows[y];
      while (!row.empty() && row.back() == ' ') row.pop_back();
      EXPECT_EQ(row, lines[y]) << drawn.Dump();
      for (int x = 0; x < c.width; ++x) {
        // Blank dim cells are not counted, so padding next to the state cannot change the count.
        if (drawn.Cell(x, static_cast<int>(y)).dim && drawn.Cell(x, static_cast<int>(y)).character != " ") ++dim_cells;
      }
    }
    // Only the state is dim, every character of it.
    EXPECT_EQ(dim_cells, state.size() - static_cast<std::size_t>(std::count(state.begin(), state.end(), ' ')))
        << drawn.Dump();
    const int last = static_cast<int>(lines.size()) - 1;
    // The closing bracket on the last row is dim and the "You" prefix on the first is not, so the
    // state ends the message.
    EXPECT_TRUE(drawn.Cell(drawn.ColumnOf(last, "]"), last).dim) << drawn.Dump();
    EXPECT_FALSE(drawn.Cell(drawn.ColumnOf(0, "You"), 0).dim) << drawn.Dump();
  }
}

TEST(ConversationPane, EmptyConversationSaysSo) {
  AppModel model = ModelWith({Contact(100001, "Alice")});
  // With no messages the pane's first row holds a placeholder line, drawn dim.
  const auto drawn = Draw(RenderConversationPane(model), 50, 3);
  EXPECT_EQ(drawn.RowWith("No messages in this demo conversation."), 0) << drawn.Dump();
  EXPECT_TRUE(drawn.Cell(0, 0).dim);
}

TEST(ConversationPane, NewestMessageStaysInViewWhenThePaneOverflows) {
  std::vector<ChatMessage> messages;
  for (int i = 1; i <= 30; ++i) messages.push_back(Message(100001, 100000, "number " + std::to_string(i), i));
  AppModel model = ModelWith({Contact(100001, "Alice")}, std::move(messages));
  // Thirty one-row messages cannot fit 5 rows, so the oldest must give way.
  const auto drawn = Draw(RenderConversationPane(model), 40, 5);
  EXPECT_TRUE(drawn.Shows("Alice: number 30")) << drawn.Dump();
  // The trailing space keeps "number 10" to "number 19" from matching.
  EXPECT_FALSE(drawn.Shows("Alice: number 1 ")) << drawn.Dump();
}

TEST(ConversationPane, HostileTextIsDrawnWithSpacesForControls) {
  ContactEntry evil = Contact(100001, "Ev\x1b]0;owned\x07il\r\nName");
  AppModel model = ModelWith({evil}, {Message(100001, 100000, "bo\tdy\x1b[2J\xff!", 10)});
  // Control bytes each become a space, except the CR LF pair, which the expected title shows as
  // one space.
  EXPECT_EQ(ConversationTitle(model), " Ev ]0;owned il Name (100001) ");
  const auto drawn = Draw(RenderConversationPane(model), 60, 2);
  // In the body the tab, the escape byte and the invalid byte each become one space.
  EXPECT_EQ(drawn.RowWith("Ev ]0;owned il Name: bo dy [2J !"), 0) << drawn.Dump();
}

// RenderConversationPane must match WholeConversationColumn cell for cell inside the same frame,
// across four conversations, five sizes and two status lengths.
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
      // Every third message is own and pending; bodies take i % 80 characters of words, so their
      // lengths cycle from empty to 79.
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
      // Times run 37, 74, 10, ... for i = 1, 2, 3; since 101 is prime and i stays below it, all 80
      // times differ but arrive out of order.
      skewed.messages.push_back(Message(100001, 100000, "at " + std::to_string((i * 37) % 101), (i * 37) % 101));
    }
    conversations.push_back(std::move(skewed));
  }
  // The newest body is 120 words, so at some sizes it alone is taller than the pane.
  conversations.push_back(
      {"newest taller than the pane", {Message(100001, 100000, "before", 1), Message(100000, 100001, giant + giant, 2, DeliveryState::kPending)}});
  // The long status is three copies of words, about 248 characters, so it wraps at every tested
  // width, even 200.
  const std::string statuses[] = {"short status", words + " " + words + " " + words};
  struct Size {
    int width;
    int height;
  };
  int taller_than_the_pane = 0;
  for (const Conversation& conversation : conversations) {
    AppModel model = ModelWith({Contact(100001, "Alice")}, conversation.messages);
    const std::vector<ChatMessage> ordered = model.ConversationWith(100001);
    const ChatMessage& newest = ordered.back();
    const std::string newest_head =
        (newest.sender_uin == model.own_uin ? "You: " : "Alice: ") + newest.body.substr(0, newest.body.find(' '));
    for (const Size size : {Size{60, 18}, Size{61, 19}, Size{80, 24}, Size{100, 30}, Size{200, 60}}) {
      for (const std::string& status : statuses) {
        // Both drawings get the same title and dim status row, so any difference comes from the
        // pane alone.
        const auto parts_around = [&](ftxui::Element pane) {
          const ftxui::Element title = RenderConversationTitle(model.SelectedContact());
          const ftxui::Element status_row = ftxui::paragraph(status) | ftxui::dim;
          return Draw(RenderChatFrame(PlaceholderChatFrame(std::move(pane), title, status_row)), size.width,
                      size.height);
        };
        const testing::DrawnScreen pane = parts_around(RenderConversationPane(model));
        const testing::DrawnScreen whole = parts_around(WholeConversationColumn(model));
        const std::string where = std::string(conversation.what) + " at " + std::to_string(size.width) + "x" +
                                  std::to_string(size.height) + ", status " + std::to_string(status.size());
        EXPECT_EQ(Cells(pane), Cells(whole)) << where;
        if (!whole.Shows(newest_head)) {
          // The newest row is taller than the pane: its end is shown, the own message's state on
          // the pane's last row, right above the window's bottom border.
          const int state_row = pane.RowWith("[pending]");
          EXPECT_GE(state_row, 0) << where << "\n" << pane.Dump();
          // The row under the state row must hold the window's bottom-left corner.
          EXPECT_NE(pane.rows[static_cast<std::size_t>(state_row + 1)].find("╰"), std::string::npos)
              << where << "\n" << pane.Dump();
          ++taller_than_the_pane;
        }
      }
    }
  }
  // Ensures the taller-than-the-pane branch ran at least once, so its checks were not skipped.
  EXPECT_GT(taller_than_the_pane, 0) << "some newest row was taller than its pane";
}

// One cache serves every frame; each cached drawing must equal a fresh one through a repeated
// size, a resize, a switch to Bob and back.
TEST(ConversationPane, TheKeptRowsDrawWhatAFreshPaneDraws) {
  std::string giant;
  for (int i = 0; i < 120; ++i) giant += "word" + std::to_string(i) + " ";
  // Held by a shared pointer to const, as the cached overload of RenderConversationPane takes it.
  const auto alice = std::make_shared<const AppModel>(
      ModelWith({Contact(100001, "Alice"), Contact(100002, "Bob")},
                {Message(100001, 100000, "before", 1), Message(100000, 100001, giant, 2, DeliveryState::kPending),
                 Message(100002, 100000, "from Bob", 3)}));
  ConversationPaneCache cache;
  const auto drawn = [](ftxui::Element pane, int width, int height) {
    return Cells(Draw(RenderChatFrame(PlaceholderChatFrame(std::move(pane))), width, height));
  };
  struct Frame {
    int width;
    int height;
    std::size_t contact;
  };
  int taller = 0;
  for (const Frame frame : {Frame{60, 18, 0}, Frame{60, 18, 0}, Frame{200, 60, 0}, Frame{60, 18, 0},
                            Frame{60, 18, 1}, Frame{60, 18, 0}}) {
    const ContactEntry& contact = alice->contacts[frame.contact];
    const std::string where = contact.display_name + " at " + std::to_string(frame.width) + "x" +
                              std::to_string(frame.height);
    const std::string fresh = drawn(RenderConversationPane(*alice, &contact), frame.width, frame.height);
    // The cached drawing must equal the fresh drawing of the same frame, whatever the cache kept
    // from earlier frames.
    EXPECT_EQ(drawn(RenderConversationPane(alice, &contact, cache), frame.width, frame.height), fresh) << where;
    // The newest row filled the pane: its end and state are shown, its start and the row before
    // it are not.
    if (frame.contact == 0 && fresh.find("You: word0 ") == std::string::npos &&
        fresh.find("before") == std::string::npos) {
      EXPECT_NE(fresh.find("word119"), std::string::npos) << where << "\n" << fresh;
      std::string dimmed_state;
      // Each character followed by \x01 is how the Cells string marks a dim cell, so this finds
      // "[pending]" drawn dim.
      for (const char c : std::string("[pending]")) dimmed_state += std::string(1, c) + "\x01";
      EXPECT_NE(fresh.find(dimmed_state), std::string::npos) << where << "\n" << fresh;
      ++taller;
    }
  }
  EXPECT_GT(taller, 0) << "the newest row was taller than some pane";
}

}  // namespace
}  // namespace zelk::tui
