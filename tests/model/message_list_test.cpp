// The message list of a model: copies that share storage yet never see each other's changes, ID
// lookups that give the same first match as a plain scan, and copies read on another thread while
// the original changes.
#include "model/message_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelk::tui {
namespace {

constexpr std::uint64_t kOwn = 100000;
constexpr std::uint64_t kPeer = 100001;
// Two full blocks and part of a third.
constexpr std::size_t kCount = 2 * MessageList::kBlockMessages + 5;

// For even n, kOwn sends to kPeer, and for odd n the roles swap. The client ID and body carry n
// and the time is n + 1, so neighbouring messages always differ.
ChatMessage Numbered(std::size_t n, std::string server_id = {}) {
  return ChatMessage{std::move(server_id), "client-" + std::to_string(n), n % 2 == 0 ? kOwn : kPeer,
                     n % 2 == 0 ? kPeer : kOwn, "body " + std::to_string(n), static_cast<std::int64_t>(n + 1),
                     DeliveryState::kPending};
}

// Flattens each message to body/server ID/state number, so a change to any of those three shows up
// in the result.
std::vector<std::string> Bodies(const MessageList& list) {
  std::vector<std::string> bodies;
  for (const ChatMessage& message : list) bodies.push_back(message.body + "/" + message.server_message_id + "/" +
                                                           std::to_string(static_cast<int>(message.delivery_state)));
  return bodies;
}

MessageList Filled() {
  MessageList list;
  for (std::size_t n = 0; n < kCount; ++n) list.push_back(Numbered(n, "srv-" + std::to_string(n)));
  return list;
}

// Each change is run twice. First it is applied to a list a copy was taken from, and the copy must
// keep the old content; then it is applied to a copy, and the original must keep it. Covered:
// appending, state writes in a full block and in the partial last block, an ID write, writable
// indexing and whole replacement.
TEST(MessageListTest, CopiesNeverSeeEachOthersChanges) {
  struct Change {
    const char* name;
    std::function<void(MessageList&)> apply;
  };
  const Change changes[] = {
      {"append", [](MessageList& list) { list.push_back(Numbered(999)); }},
      {"state in a full block", [](MessageList& list) { list.SetDeliveryState(3, DeliveryState::kFailed); }},
      {"state in the last block",
       [](MessageList& list) { list.SetDeliveryState(kCount - 1, DeliveryState::kDelivered); }},
      {"server ID in a full block",
       [](MessageList& list) { list.SetServerIdAndState(70, "renamed", DeliveryState::kServerAccepted); }},
      {"writable access", [](MessageList& list) { list[1].body = "rewritten"; }},
      {"replacement", [](MessageList& list) { list = std::vector<ChatMessage>{Numbered(5)}; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const MessageList original = Filled();
    const std::vector<std::string> before = Bodies(original);

    MessageList changed_original = original;
    const MessageList copy = changed_original;
    change.apply(changed_original);
    EXPECT_EQ(Bodies(copy), before);
    // Shows the change took effect, so the unchanged copy above is not passing trivially.
    EXPECT_NE(Bodies(changed_original), before);

    MessageList changed_copy = original;
    change.apply(changed_copy);
    EXPECT_EQ(Bodies(original), before);
  }
}

TEST(MessageListTest, LookupsGiveTheFirstMatchOfAPlainScan) {
  // Repeated and empty IDs, which only direct writes can produce, across the block boundaries.
  MessageList list;
  for (std::size_t n = 0; n < kCount; ++n) {
    // Every third message gets an empty server ID and the rest reuse srv-0 to srv-49, so server
    // IDs can recur. Every seventh message also shares one client ID.
    ChatMessage message = Numbered(n, n % 3 == 0 ? std::string() : "srv-" + std::to_string(n % 50));
    if (n % 7 == 0) message.client_message_id = "client-shared";
    list.push_back(std::move(message));
  }
  // The reference lookup returns the lowest position whose field equals the ID and whose sender
  // matches. An empty ID never matches, and kNone is returned when nothing does.
  const auto scan = [&](const MessageList& in, std::string ChatMessage::*field, const std::string& id,
                        std::uint64_t sender) {
    for (std::size_t position = 0; position < in.size(); ++position) {
      if (!id.empty() && in[position].*field == id && in[position].sender_uin == sender) return position;
    }
    return MessageList::kNone;
  };
  // The list mixes the empty ID, repeated IDs, srv-50 (which n % 50 never produces), "renamed"
  // (which exists only after the writes below) and "missing".
  const auto check_all = [&](const MessageList& in) {
    for (const std::string id : {"", "srv-1", "srv-2", "srv-49", "srv-50", "client-shared", "client-8", "client-130",
                                 "renamed", "missing"}) {
      for (const std::uint64_t sender : {kOwn, kPeer}) {
        SCOPED_TRACE(id + " from " + std::to_string(sender));
        const auto from = [&](const ChatMessage& message) { return message.sender_uin == sender; };
        EXPECT_EQ(in.FindServerId(id, from), scan(in, &ChatMessage::server_message_id, id, sender));
        EXPECT_EQ(in.FindClientId(id, from), scan(in, &ChatMessage::client_message_id, id, sender));
      }
    }
  };
  ASSERT_TRUE(list.IsIndexed());  // indexed while filled
  check_all(list);
  // An ID moved by the list's own operation: found under the new ID only.
  list.SetServerIdAndState(130, "renamed", DeliveryState::kServerAccepted);
  // Message 49 already holds srv-49, so this moves the first match for srv-49 from position 49 to
  // position 2.
  list.SetServerIdAndState(2, "srv-49", DeliveryState::kServerAccepted);
  ASSERT_TRUE(list.IsIndexed());
  check_all(list);
  const MessageList copy = list;  // no index: every lookup scans
  ASSERT_FALSE(copy.IsIndexed());
  check_all(copy);
  list[4].server_message_id = "srv-1";  // a direct write drops the index ...
  ASSERT_FALSE(list.IsIndexed());
  check_all(list);
  list.EnsureIndexed();  // ... until it is built again
  ASSERT_TRUE(list.IsIndexed());
  check_all(list);
}

// The reader thread only reads the copy taken before the loop. The main thread's state writes and
// kCount appends must never show through that copy; they leave the original at twice kCount.
TEST(MessageListTest, ACopyReadsOnAnotherThreadWhileTheOriginalChanges) {
  MessageList list = Filled();
  const MessageList snapshot = list;
  const std::vector<std::string> expected = Bodies(snapshot);
  std::thread reader([&] {
    for (int round = 0; round < 20; ++round) EXPECT_EQ(Bodies(snapshot), expected);
  });
  for (std::size_t n = 0; n < kCount; ++n) {
    list.SetDeliveryState(n, DeliveryState::kDelivered);
    list.push_back(Numbered(kCount + n));
  }
  reader.join();
  EXPECT_EQ(list.size(), 2 * kCount);
}

}  // namespace
}  // namespace zelk::tui
