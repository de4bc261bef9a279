#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tui/live_test_support.h"
#include "tests/tui/scoped_time_zone.h"
#include "tui/contact_actions_view.h"
#include "tui/history_view.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;
using testing::ExpectSeparatorReachesBothSides;
using testing::LiveDoubles;
using testing::ScopedTimeZone;

constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kZedUin = 200001;
constexpr std::uint64_t kOtherUin = 200002;
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNovemberMs = 1700000000000;
constexpr int kWidth = 100;
constexpr int kHeight = 24;

ChatMessage Received(std::string body, std::int64_t ms, std::uint64_t from = kZedUin) {
  return ChatMessage{"srv-" + body, "", from, kOwnUin, std::move(body), ms, DeliveryState::kDelivered};
}
ChatMessage Sent(std::string body, std::int64_t ms, DeliveryState state, std::uint64_t to = kZedUin) {
  return ChatMessage{"", "cli-" + body, kOwnUin, to, std::move(body), ms, state};
}

// The interface's copy: Zed (renamed since the actions view was opened) and another contact, and
// the given messages in the given order.
void SetModel(LiveUiState& state, std::vector<ChatMessage> messages, bool zed_listed = true) {
  AppModel model(kOwnUin, "Me", SessionRoute{});
  std::vector<ContactEntry> contacts{ContactEntry{kOtherUin, "Other", "", Presence::kOnline, 0, false, false}};
  if (zed_listed) contacts.push_back(ContactEntry{kZedUin, "Zed\tNew", "", Presence::kOnline, 0, false, false});
  ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
  model.messages = std::move(messages);
  testing::PutModel(state, std::move(model));
}

class HistoryViewTest : public testing::LiveViewTest {
 protected:
  HistoryViewTest() : LiveViewTest(LiveView::kHistory) {
    // As "History" in the contact actions view opens it, for the contact F4 picked.
    state->action_contact_uin = kZedUin;
    state->action_contact_name = "Zed\x1b[2J";
    state->history_selection = 0;
  }

  DrawnScreen Draw() { return DrawLive(*state, kWidth, kHeight); }

  ScopedTimeZone utc_{"UTC0"};
};

TEST_F(HistoryViewTest, DrawsTheConversationAndTheSelectedMessage) {
  const struct {
    const char* name;
    std::vector<ChatMessage> messages;
    bool zed_listed;
    int selection;
    std::vector<std::string> labels;
    std::vector<std::string> shown;
  } cases[] = {
      {"no messages", {Received("elsewhere", kNovemberMs, kOtherUin)}, true, 0, {},
       {" Protected history ", "╭ Messages ", "No messages.", "╭ Message ", "No messages with this contact.",
        "[Back]", "0 messages", " Up/Down selects | Esc returns to actions | Ctrl-Q quits "}},
      {"one received", {Received("hello", kNovemberMs)}, true, 0, {"2023-11-14 22:13  Zed New: hello"},
       {"From: Zed [2J", "Time: 2023-11-14 22:13", "Delivery: received", "1 messages"}},
      {"own pending",
       {Received("hello", kNovemberMs), Sent("on its way", kNovemberMs + 60'000, DeliveryState::kPending)}, true, 1,
       {"2023-11-14 22:13  Zed New: hello", "2023-11-14 22:14  You: on its way"},
       {"From: You", "Time: 2023-11-14 22:14", "Delivery: pending", "2 messages"}},
      {"own refused", {Sent("no", kNovemberMs, DeliveryState::kFailed)}, true, 0, {"2023-11-14 22:13  You: no"},
       {"Delivery: failed"}},
      {"control characters", {Received("a\nb\x1b[31mc", 0)}, true, 0, {"unknown time  Zed New: a b [31mc"},
       {"Time: unknown time", "a b [31mc"}},
      // Oldest first; equal times keep the model's order; other conversations are left out.
      {"order",
       {Sent("third", kNovemberMs + 1, DeliveryState::kDelivered), Received("first", kNovemberMs),
        Sent("to other", kNovemberMs, DeliveryState::kDelivered, kOtherUin), Received("second", kNovemberMs)},
       true, 2,
       {"2023-11-14 22:13  Zed New: first", "2023-11-14 22:13  Zed New: second", "2023-11-14 22:13  You: third"},
       {"Delivery: delivered", "3 messages"}},
      // The list needs the contact's current name; the details and the count do not.
      {"contact gone", {Received("hello", kNovemberMs), Received("again", kNovemberMs + 1)}, false, 1, {},
       {"No messages.", "From: Zed [2J", "again", "2 messages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(*state, c.messages, c.zed_listed);
    state->history_selection = c.selection;
    const DrawnScreen screen = Draw();
    EXPECT_EQ(state->history_labels, c.labels);
    EXPECT_EQ(state->history_selection, c.selection);
    for (const std::string& text : c.shown) EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) ASSERT_NE(screen.Cell(x, y).character, "\x1b") << screen.Dump();
    }
    // The message-list window is 42 columns wide, borders included.
    EXPECT_EQ(screen.ColumnOf(screen.RowWith(" Messages "), "╭ Message "), 1 + 42) << screen.Dump();
  }
}

TEST_F(HistoryViewTest, SelectionKeepsItsIndexAsTheConversationChanges) {
  std::vector<ChatMessage> messages{Received("first", kNovemberMs), Received("second", kNovemberMs + 60'000)};
  SetModel(*state, messages);
  state->history_selection = 1;
  Draw();

  // A newer message arrives: the selected one stays selected and the new one is listed below it.
  messages.push_back(Received("newest", kNovemberMs + 120'000));
  SetModel(*state, messages);
  DrawnScreen screen = Draw();
  EXPECT_EQ(state->history_selection, 1);
  EXPECT_EQ(state->history_labels.back(), "2023-11-14 22:15  Zed New: newest");
  EXPECT_TRUE(screen.Shows("Time: 2023-11-14 22:14")) << screen.Dump();

  // The conversation shrinks below the selection: the last message is selected.
  state->history_selection = 2;
  SetModel(*state, {Received("first", kNovemberMs)});
  screen = Draw();
  EXPECT_EQ(state->history_selection, 0);
  EXPECT_TRUE(screen.Shows("Time: 2023-11-14 22:13")) << screen.Dump();
}

// The highlighted message as a snapshot changes the conversation around it: it stays highlighted
// wherever the change puts it (found by its sender and the ID that sender gave it), and when it
// is gone the highlight keeps its index.
TEST_F(HistoryViewTest, TheHighlightStaysOnItsMessageWhenASnapshotChangesTheConversation) {
  const std::vector<ChatMessage> three = {Received("first", kNovemberMs), Sent("second", kNovemberMs + 60'000, DeliveryState::kPending),
                                          Received("third", kNovemberMs + 120'000)};
  ChatMessage accepted = three[1];
  accepted.server_message_id = "srv-second";
  accepted.delivery_state = DeliveryState::kServerAccepted;
  const struct {
    const char* name;
    int highlighted;
    std::vector<ChatMessage> after;
    int expected;
    const char* details;  // a text of the details after the change
  } cases[] = {
      {"an older message sent late", 2, {Sent("late", kNovemberMs - 60'000, DeliveryState::kServerAccepted), three[0], three[1], three[2]},
       3, "Time: 2023-11-14 22:15"},
      {"the oldest left the rebuilt model", 2, {three[1], three[2]}, 1, "Time: 2023-11-14 22:15"},
      {"the own message accepted", 1, {three[0], accepted, three[2]}, 1, "Delivery: server accepted"},
      {"the pending own message not yet sent again", 1, {three[0], three[2]}, 1, "Time: 2023-11-14 22:15"},
      {"a reply below", 0, {three[0], three[1], three[2], Received("fourth", kNovemberMs + 180'000)}, 0,
       "Time: 2023-11-14 22:13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(*state, three);
    state->history_selection = c.highlighted;
    state->history_conversation.highlighted_index = -1;  // the selection set here, not one followed from the last case
    Draw();
    SetModel(*state, c.after);
    const DrawnScreen screen = Draw();
    EXPECT_EQ(state->history_selection, c.expected);
    EXPECT_TRUE(screen.Shows(c.details)) << screen.Dump();
  }
}

// "History" in the contact actions opens the conversation at its first message as it is now,
// whatever was highlighted when it was last shown.
TEST_F(HistoryViewTest, HistoryOpensAtTheFirstMessage) {
  SetModel(*state, {Received("first", kNovemberMs), Received("second", kNovemberMs + 60'000)});
  Draw();
  EXPECT_EQ(state->history_selection, 0);
  SetModel(*state, {Sent("late", kNovemberMs - 60'000, DeliveryState::kServerAccepted), Received("first", kNovemberMs),
                    Received("second", kNovemberMs + 60'000)});
  state->view_index = static_cast<int>(LiveView::kContactActions);
  state->actions_selection = static_cast<int>(ContactAction::kHistory);
  OnContactAction(*state);
  const DrawnScreen screen = Draw();
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kHistory));
  EXPECT_EQ(state->history_selection, 0);
  EXPECT_TRUE(screen.Shows("From: You")) << screen.Dump();
}

TEST_F(HistoryViewTest, ArrowsMoveTheDetailsThroughTheConversation) {
  SetModel(*state, {Received("first", kNovemberMs), Received("second", kNovemberMs + 60'000)});
  Draw();
  state->history_list->TakeFocus();
  state->root->OnEvent(ftxui::Event::ArrowDown);
  const DrawnScreen screen = Draw();
  EXPECT_EQ(state->history_selection, 1);
  EXPECT_TRUE(screen.Shows("Time: 2023-11-14 22:14")) << screen.Dump();
}

// A 10 KB message (a URL without spaces in it) is read whole in the details: the details pane
// follows the list in the focus order, End brings its tail into view beside the headers, Home its
// head, and Down at its bottom goes on to Back.
TEST_F(HistoryViewTest, ALongMessageIsReadToItsEndInTheDetails) {
  std::string body = "opening words ";
  for (int i = 0; body.size() < 10'000; ++i) body += "word" + std::to_string(i) + " ";
  body += "https://example.test/" + std::string(300, 'p') + " closing TAILEND";
  SetModel(*state, {Received("first", kNovemberMs), Received(body, kNovemberMs + 60'000)});
  for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{60, 18}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto draw = [&, w = width, h = height] { return DrawLive(*state, w, h); };
    state->history_selection = 0;  // another message first: the details start again at the top
    draw();
    state->history_selection = 1;
    state->history_list->TakeFocus();
    draw();

    state->root->OnEvent(ftxui::Event::ArrowDown);  // past the last entry of the list
    EXPECT_TRUE(state->history_details->Focused());
    DrawnScreen screen = draw();
    EXPECT_TRUE(screen.Shows("From: Zed")) << screen.Dump();
    EXPECT_FALSE(screen.Shows("TAILEND")) << screen.Dump();

    state->root->OnEvent(ftxui::Event::End);
    screen = draw();
    EXPECT_TRUE(screen.Shows("TAILEND")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("From: Zed")) << "the headers stay beside the body's end\n" << screen.Dump();
    EXPECT_FALSE(screen.Shows("opening words")) << screen.Dump();
    EXPECT_EQ(state->history_selection, 1) << "the keys scrolled the details, not the list";

    state->root->OnEvent(ftxui::Event::Home);
    EXPECT_TRUE(draw().Shows("opening words"));
    state->root->OnEvent(ftxui::Event::End);
    draw();
    state->root->OnEvent(ftxui::Event::ArrowDown);
    EXPECT_FALSE(state->history_details->Focused());
    EXPECT_FALSE(state->history_list->Focused());
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kHistory));
  }
}

// Thirty messages with the tenth highlighted, its body of 250 characters: Right takes the focus
// into its details and leaves the highlight; there the body scrolls to its end beside the sender,
// time and delivery, above a separator from side to side of the window; Left returns to the list.
TEST_F(HistoryViewTest, RightReadsTheHighlightedMessageWholeAndLeftReturnsToTheList) {
  std::string body = "opening words";
  while (body.size() < 240) body += " and more";
  body += " TAILEND";
  std::vector<ChatMessage> messages;
  for (int i = 0; i < 30; ++i) {
    messages.push_back(Received(i == 9 ? body : "line " + std::to_string(i), kNovemberMs + 60'000LL * i));
  }
  SetModel(*state, messages);
  state->session_running = true;  // the key handler moves the focus only in a session
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{kWidth, kHeight}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    state->history_selection = 9;
    state->history_list->TakeFocus();
    DrawnScreen screen = DrawLive(*state, width, height);
    if (height == 18) {
      EXPECT_FALSE(screen.Shows("TAILEND")) << "at 60 x 18 the end is below\n" << screen.Dump();
    }

    EXPECT_TRUE(state->root->OnEvent(ftxui::Event::ArrowRight));
    EXPECT_TRUE(state->history_details->Focused());
    state->root->OnEvent(ftxui::Event::End);
    screen = DrawLive(*state, width, height);
    EXPECT_EQ(state->history_selection, 9);
    EXPECT_TRUE(screen.Shows("TAILEND")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("From: Zed")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("received")) << screen.Dump();
    // The separator under the headers runs from the window's left side to its right one.
    const int row = ExpectSeparatorReachesBothSides(screen, "╭ Message ");
    ASSERT_GE(row, 0);
    EXPECT_EQ(screen.Cell(width - 2, row).character, "┤") << screen.Dump();
    EXPECT_EQ(screen.Cell(width - 3, row).character, "─") << screen.Dump();

    EXPECT_TRUE(state->root->OnEvent(ftxui::Event::ArrowLeft));
    EXPECT_TRUE(state->history_list->Focused());
    EXPECT_EQ(state->history_selection, 9);
  }

  // At 60 x 18 a name of two rows makes the headers fill the pane: all of it scrolls, and the
  // separator still runs to the window's right side.
  state->action_contact_name = "Zed of the two rows";
  const DrawnScreen screen = DrawLive(*state, 60, 18);
  const int row = ExpectSeparatorReachesBothSides(screen, "╭ Message ");
  ASSERT_GE(row, 0);
  EXPECT_EQ(screen.Cell(58, row).character, "┤") << screen.Dump();
}

// A conversation of count messages with Zed, alternating sides, a minute apart.
std::vector<ChatMessage> LongConversation(int count) {
  std::vector<ChatMessage> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::int64_t ms = kNovemberMs + 60'000LL * i;
    messages.push_back(i % 2 == 0 ? Received("line " + std::to_string(i), ms)
                                  : Sent("line " + std::to_string(i), ms, DeliveryState::kDelivered));
  }
  return messages;
}

TEST_F(HistoryViewTest, KeysMoveThroughAConversationOfFiftyThousandMessages) {
  constexpr int kCount = 50000;
  SetModel(*state, LongConversation(kCount));
  Draw();
  state->history_list->TakeFocus();
  // The list window is 24 rows less the header, the separators, the Back button, the status, the
  // hint and the borders: 14 rows, so a page is 13.
  struct Step {
    ftxui::Event key;
    int selected;
  };
  const Step steps[] = {{ftxui::Event::End, kCount - 1},      {ftxui::Event::PageUp, kCount - 14},
                        {ftxui::Event::ArrowUp, kCount - 15}, {ftxui::Event::Home, 0},
                        {ftxui::Event::PageDown, 13},         {ftxui::Event::ArrowDown, 14}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key.input());
    state->root->OnEvent(step.key);
    const DrawnScreen screen = Draw();
    EXPECT_EQ(state->history_selection, step.selected);
    // The highlighted entry is drawn in the list, marked and inverted.
    const std::string body = "line " + std::to_string(step.selected);
    const int row = screen.RowWith(": " + body + " ");
    ASSERT_GE(row, 0) << screen.Dump();
    EXPECT_EQ(screen.ColumnOf(row, "> 2023-"), 2) << screen.Dump();
    EXPECT_TRUE(screen.Cell(2, row).inverted) << screen.Dump();
    // The details show the same message.
    EXPECT_TRUE(screen.Shows(step.selected % 2 == 0 ? "From: Zed [2J" : "From: You")) << screen.Dump();
    const int details = screen.RowWith(" Message ");
    EXPECT_GE(screen.RowWith(" " + body + " "), details) << screen.Dump();
  }
  // Only the rows the window showed were labelled.
  const auto labelled = std::count_if(state->history_labels.begin(), state->history_labels.end(),
                                      [](const std::string& label) { return !label.empty(); });
  EXPECT_LE(labelled, 6 * 14);
}

TEST_F(HistoryViewTest, EveryRowIsDrawnWhateverTheLengthOfTheConversation) {
  state->status_line.Set("Showing the locally protected conversation history.");
  for (const int count : {50000, 60000}) {
    SetModel(*state, LongConversation(count));
    state->history_selection = count - 1;
    for (const auto& [width, height] : {std::pair{60, 18}, std::pair{100, 24}, std::pair{200, 60}}) {
      SCOPED_TRACE(std::to_string(count) + " messages at " + std::to_string(width) + "x" + std::to_string(height));
      const DrawnScreen screen = DrawLive(*state, width, height);
      EXPECT_EQ(screen.RowWith(" Protected history "), 1) << screen.Dump();
      EXPECT_GE(screen.RowWith("line " + std::to_string(count - 1)), 0) << screen.Dump();
      EXPECT_EQ(screen.RowWith("[Back]"), height - 4) << screen.Dump();
      EXPECT_EQ(screen.RowWith(std::to_string(count) + " messages"), height - 4) << screen.Dump();
      EXPECT_EQ(screen.RowWith(" Showing the locally protected conversation history."), height - 3) << screen.Dump();
      EXPECT_EQ(screen.RowWith(" Up/Down selects | Esc returns to actions | Ctrl-Q quits "), height - 2)
          << screen.Dump();
      EXPECT_EQ(screen.rows[static_cast<std::size_t>(height - 1)].rfind("╰", 0), 0u) << screen.Dump();
    }
  }
}

TEST_F(HistoryViewTest, LabelsFollowEachSnapshotAndTheActionContact) {
  SetModel(*state, {Received("first", kNovemberMs), Received("second", kNovemberMs + 60'000)});
  Draw();
  EXPECT_EQ(state->history_labels[1], "2023-11-14 22:14  Zed New: second");

  // A new snapshot with the same number of messages, one of them changed: its label follows.
  SetModel(*state, {Received("first", kNovemberMs), Received("changed", kNovemberMs + 60'000)});
  DrawnScreen screen = Draw();
  EXPECT_EQ(state->history_labels[1], "2023-11-14 22:14  Zed New: changed");
  EXPECT_TRUE(screen.Shows("Zed New: changed")) << screen.Dump();

  // The same snapshot, opened for the other contact: its conversation is listed.
  AppModel model = *state->ModelSnapshot();
  model.messages.push_back(Received("from other", kNovemberMs, kOtherUin));
  testing::PutModel(*state, std::move(model));
  Draw();
  state->action_contact_uin = kOtherUin;
  state->action_contact_name = "Other";
  screen = Draw();
  EXPECT_EQ(state->history_labels, (std::vector<std::string>{"2023-11-14 22:13  Other: from other"}));
  EXPECT_TRUE(screen.Shows("1 messages")) << screen.Dump();
  EXPECT_FALSE(screen.Shows("changed")) << screen.Dump();
}

}  // namespace
}  // namespace zelk::tui
