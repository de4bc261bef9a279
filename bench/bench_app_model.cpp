// The interface copies the client state and sorts the selected conversation on every frame: these
// measure both on a large account (5000 messages of 1 KiB, 1000 contacts); the client message ID
// checks of a new and a stored message at growing model sizes; and the service's contact list
// replacing the contacts of a model with many messages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/app_model.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::ChatMessage;
using zelk::tui::ContactEntry;
using zelk::tui::DeliveryState;
using zelk::tui::SessionRoute;

constexpr std::uint64_t kOwnUin = 100000;
constexpr std::uint64_t kFirstContactUin = 200000;
constexpr std::size_t kContacts = 1000;
constexpr std::size_t kMessages = 5000;
constexpr std::size_t kBodyBytes = 1024;

// 5000 messages spread round-robin over the first `peers` contacts, half of them own, with times
// out of insertion order so that the conversation sort has work to do.
AppModel LargeModel(std::size_t peers) {
  AppModel model(kOwnUin, "Bench User", SessionRoute{"authority", "node", "route"});
  for (std::size_t i = 0; i < kContacts; ++i) {
    ContactEntry contact;
    contact.uin = kFirstContactUin + i;
    contact.display_name = "Contact " + std::to_string(i);
    contact.group = "Group " + std::to_string(i % 10);
    model.contacts.push_back(std::move(contact));
  }
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < kMessages; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t peer = kFirstContactUin + i % peers;
    const bool own = i % 2 == 0;
    ChatMessage message;
    message.server_message_id = "server-" + std::to_string(i);
    message.client_message_id = "client-" + std::to_string(i);
    message.sender_uin = own ? kOwnUin : peer;
    message.recipient_uin = own ? peer : kOwnUin;
    message.body = std::string(kBodyBytes, static_cast<char>('a' + i % 26));
    message.unix_milliseconds = 1'700'000'000'000 + static_cast<std::int64_t>(state >> 40);
    message.delivery_state = DeliveryState::kDelivered;
    model.messages.push_back(std::move(message));
  }
  return model;
}

// Arg: the number of peers the messages are spread over (1: one conversation holds all 5000).
void BM_ConversationWith(benchmark::State& state) {
  const AppModel model = LargeModel(static_cast<std::size_t>(state.range(0)));
  std::size_t returned = 0;
  for (auto _ : state) {
    auto conversation = model.ConversationWith(kFirstContactUin);
    returned = conversation.size();
    benchmark::DoNotOptimize(conversation);
  }
  state.counters["messages"] = static_cast<double>(returned);
}
BENCHMARK(BM_ConversationWith)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CopyAppModel(benchmark::State& state) {
  const AppModel model = LargeModel(kContacts);
  for (auto _ : state) {
    AppModel copy = model;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kMessages * kBodyBytes));
}
BENCHMARK(BM_CopyAppModel)->Unit(benchmark::kMicrosecond);

// Arg: the messages the model holds, half own and half from peers. A new own message and a stored
// one are checked against the client message IDs of every message: refused for an ID a peer's
// message carries, and looked up for a free one. The lookups go through the ID index, so the cost
// should not grow with the model.
void BM_ClientMessageIdChecks(benchmark::State& state) {
  const std::size_t held = static_cast<std::size_t>(state.range(0));
  AppModel model(kOwnUin, "Bench User", SessionRoute{"authority", "node", "route"});
  ContactEntry peer;
  peer.uin = kFirstContactUin;
  peer.display_name = "Peer";
  model.contacts.push_back(peer);
  for (std::size_t i = 0; i < held; ++i) {
    const bool own = i % 2 == 0;
    model.messages.push_back(ChatMessage{"server-" + std::to_string(i), "client-" + std::to_string(i),
                                         own ? kOwnUin : kFirstContactUin, own ? kFirstContactUin : kOwnUin, "body",
                                         1'700'000'000'000 + static_cast<std::int64_t>(i), DeliveryState::kDelivered});
  }
  model.messages.EnsureIndexed();
  const std::string peers_id = "client-" + std::to_string(held - 1);
  const ChatMessage stored{"server-new", peers_id, kOwnUin, kFirstContactUin, "again", 1'800'000'000'000,
                           DeliveryState::kDelivered};
  std::string error;
  for (auto _ : state) {
    std::string client_id = peers_id;
    std::string body = "new";
    benchmark::DoNotOptimize(model.QueueOutgoing(client_id, body, 1'800'000'000'000, error));
    benchmark::DoNotOptimize(model.ImportStoredMessage(stored));
    benchmark::DoNotOptimize(model.IsClientMessageIdUsed("client-free"));
  }
  if (model.messages.size() != held) state.SkipWithError("a reused client message ID was accepted");
}
BENCHMARK(BM_ClientMessageIdChecks)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kNanosecond);

// Arg: the messages the model holds, spread over 1000 contacts. The service's list names all but
// two of them: the first, which a message was exchanged with, keeps its row, and the last, without
// any, makes the replacement read every message to learn so. A list that names every held contact
// reads none.
void BM_ReplaceContactsKeepingPeers(benchmark::State& state) {
  const std::size_t held = static_cast<std::size_t>(state.range(0));
  AppModel model(kOwnUin, "Bench User", SessionRoute{"authority", "node", "route"});
  for (std::size_t i = 0; i <= kContacts; ++i) {
    ContactEntry contact;
    contact.uin = kFirstContactUin + i;  // the last one never exchanged a message
    contact.display_name = "Contact " + std::to_string(i);
    model.contacts.push_back(std::move(contact));
  }
  for (std::size_t i = 0; i < held; ++i) {
    const std::uint64_t peer = kFirstContactUin + i % kContacts;
    const bool own = i % 2 == 0;
    model.messages.push_back(ChatMessage{"server-" + std::to_string(i), "client-" + std::to_string(i),
                                         own ? kOwnUin : peer, own ? peer : kOwnUin, "body",
                                         1'700'000'000'000 + static_cast<std::int64_t>(i), DeliveryState::kDelivered});
  }
  const std::vector<ContactEntry> held_contacts = model.contacts;
  const std::vector<ContactEntry> listed(held_contacts.begin() + 1, held_contacts.end() - 1);
  for (auto _ : state) {
    state.PauseTiming();
    model.contacts = held_contacts;
    std::vector<ContactEntry> list = listed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(model.ReplaceContacts(std::move(list)));
  }
  if (model.contacts.size() != kContacts) state.SkipWithError("the peer with messages was not kept alone");
}
BENCHMARK(BM_ReplaceContactsKeepingPeers)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
