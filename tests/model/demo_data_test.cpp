// The demo state and the plain-text report drawn from any client state.
#include "model/demo_data.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/model/demo_snapshot_text.h"

namespace zelk::tui {
namespace {

// The two header lines that every rendered snapshot starts with, whatever the model holds. The
// full-text expectations below are built by appending to it.
const std::string kHeader =
    "ZELK2 TUI (development)\n"
    "MODE: DEMO - no network connection, credentials, or persistent storage\n";
// The key-help line and the blank line before it. Expectations end with conversation + lines +
// kKeys, so they also prove that nothing follows the last message line.
const std::string kKeys = "\nKeys: arrows select | Enter opens/sends | Ctrl-S status | Ctrl-Q quit\n";

// Compares the whole rendered text, byte for byte, with the stored snapshot at a message limit of
// 8. Any change to the seed records or to the layout fails here.
TEST(DemoDataTest, DemoSnapshotIsExact) { EXPECT_EQ(RenderSnapshot(SeedDemoModel(), 8), kDemoSnapshot); }

// Checks the seed record by record: four contacts in the groups Friends, Friends, Work and
// General, then three delivered messages with server and client IDs numbered from 1.
TEST(DemoDataTest, SeedHoldsTheFixedRecords) {
  const AppModel model = SeedDemoModel();
  EXPECT_EQ(model.own_uin, 100000u);
  ASSERT_EQ(model.contacts.size(), 4u);
  const char* groups[] = {"Friends", "Friends", "Work", "General"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(model.contacts[i].group, groups[i]);
  ASSERT_EQ(model.messages.size(), 3u);
  // Message times in milliseconds, each 1000 after the one before.
  const std::int64_t times[] = {1787184000000, 1787184001000, 1787184002000};
  for (std::size_t i = 0; i < 3; ++i) {
    const ChatMessage& message = model.messages[i];
    EXPECT_EQ(message.server_message_id, "demo-server-" + std::to_string(i + 1));
    EXPECT_EQ(message.client_message_id, "demo-client-" + std::to_string(i + 1));
    EXPECT_EQ(message.unix_milliseconds, times[i]);
    EXPECT_EQ(message.delivery_state, DeliveryState::kDelivered);
  }
  EXPECT_EQ(model.messages[2].sender_uin, 100002u);
  EXPECT_FALSE(model.own_profile.has_value());
  EXPECT_TRUE(model.pending_requests.empty());
}

// One contact, Peer with UIN 100007, with every other field at its default. Rendered, that contact
// shows the [-] marker and Offline, with no unread count or flags.
AppModel SmallModel() {
  AppModel model(100000, "Me", SessionRoute{"auth", "node", "r1"});
  ContactEntry peer;
  peer.uin = 100007;
  peer.display_name = "Peer";
  model.contacts.push_back(peer);
  return model;
}

// Sets only the sender, recipient, body, time and state; both message IDs stay empty.
ChatMessage Message(std::uint64_t sender, std::uint64_t recipient, std::string body, std::int64_t time,
                    DeliveryState state) {
  ChatMessage message;
  message.sender_uin = sender;
  message.recipient_uin = recipient;
  message.body = std::move(body);
  message.unix_milliseconds = time;
  message.delivery_state = state;
  return message;
}

// With no contacts the text stops right after the Contacts heading, with no conversation section
// and no key line. The enum values show as the words "Free for Chat" and "error".
TEST(DemoDataTest, ModelWithoutContactsEndsAtTheContactsLine) {
  AppModel model(100000, "Me", SessionRoute{"auth", "node", "r1"});
  model.selected_status = Presence::kFreeForChat;
  model.connection_state = ConnectionState::kError;
  EXPECT_EQ(RenderSnapshot(model, 8), kHeader +
                                          "Account: Me (100000) | selected status: Free for Chat\n"
                                          "Authority: auth | access node: node | route: r1 | connection: error\n"
                                          "\n"
                                          "Contacts\n");
}

TEST(DemoDataTest, SelectionPastTheEndShowsNoConversation) {
  AppModel model = SmallModel();
  // Index 1 with only one contact: no entry gets the > marker, and the text ends with the contact
  // list, so no conversation or key line follows.
  model.selected_contact = 1;
  const std::string text = RenderSnapshot(model, 8);
  EXPECT_TRUE(text.ends_with("Contacts\n  [-] Peer (100007) - Offline\n")) << text;
}

TEST(DemoDataTest, MessageLimitKeepsTheLastMessages) {
  AppModel model = SmallModel();
  // Added out of time order: the conversation is sorted before it is cut.
  model.messages.push_back(Message(100000, 100007, "third", 30, DeliveryState::kPending));
  model.messages.push_back(Message(100007, 100000, "first", 10, DeliveryState::kDelivered));
  model.messages.push_back(Message(100007, 100000, "second", 20, DeliveryState::kFailed));
  const std::string conversation = "\nConversation with Peer (100007)\n";
  struct Case {
    std::uint64_t limit;
    std::string lines;
  };
  // Limit 0 leaves only the heading, and a limit at or above the count shows all three lines.
  // UINT64_MAX shows that a huge limit cuts nothing. The own message gets a bracketed state, while
  // the peer's failed message here shows none.
  const Case cases[] = {
      {0, ""},
      {1, "You: third [pending]\n"},
      {2, "Peer: second\nYou: third [pending]\n"},
      {3, "Peer: first\nPeer: second\nYou: third [pending]\n"},
      {UINT64_MAX, "Peer: first\nPeer: second\nYou: third [pending]\n"},
  };
  for (const Case& c : cases) {
    const std::string text = RenderSnapshot(model, c.limit);
    EXPECT_TRUE(text.ends_with(conversation + c.lines + kKeys)) << c.limit << "\n" << text;
  }
}

// Text from outside is cleaned before printing. ESC and line breaks become spaces, and the two
// bells next to a real space collapse into one space, so "bell\x07\x07 ring \xFF" prints as "bell
// ring ". The selected line also shows the [i] marker, the unread count and the mobile flag.
TEST(DemoDataTest, OutsideTextIsSanitisedAndFlagsShown) {
  AppModel model = SmallModel();
  model.own_display_name = "Me\x1B[2J";
  model.route = "r\n1";
  model.contacts[0].display_name = "Two\nLines";
  model.contacts[0].unread_count = 12;
  model.contacts[0].mobile = true;
  model.contacts[0].presence = Presence::kInvisible;
  model.messages.push_back(Message(100007, 100000, "bell\x07\x07 ring \xFF", 1, DeliveryState::kPending));
  const std::string text = RenderSnapshot(model, 8);
  EXPECT_NE(text.find("Account: Me [2J (100000)"), std::string::npos) << text;
  EXPECT_NE(text.find("| route: r 1 |"), std::string::npos) << text;
  EXPECT_NE(text.find("> [i] Two Lines (100007) - Invisible - unread 12 - mobile\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nConversation with Two Lines (100007)\nTwo Lines: bell ring \n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace zelk::tui
