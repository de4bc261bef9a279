// Signed-in sessions end to end: the coordinator and its worker with the libcurl provider over
// ws://127.0.0.1 to the stand-in service speaking the protocol, and a real encrypted history in a
// temporary data root.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "session/session_coordinator.h"
#include "storage/history_store.h"
#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace zelk::tui {
namespace {

using namespace std::chrono_literals;
namespace v1 = zelk::protocol::v1;

constexpr auto kGenerous = 20s;  // only bounds a hang; the conditions end the waits
constexpr std::uint64_t kOwnUin = 123456;
// kThirdUin has no session; it appears only as a contact and as a sender injected through
// protocol_.
constexpr std::uint64_t kPeerUin = 234567;
constexpr std::uint64_t kThirdUin = 345678;
// Both tokens are registered with protocol_ in SetUp, each tied to its UIN.
constexpr std::string_view kOwnToken = "own0000000000000000000000000000000000000000";
constexpr std::string_view kPeerToken = "peer000000000000000000000000000000000000000";
// Every account's store is opened with this key, so a reopened store can read what an earlier one
// wrote, which PendingMessagesSurviveAStop relies on.
constexpr std::string_view kHistoryKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Every event of one session, with a wait for a condition over them.
class EventLog {
 public:
  // Appends under the mutex and notifies after releasing it. The lambda captures this, so the log
  // must outlive any coordinator that holds the sink.
  SessionEventSink Sink() {
    return [this](const SessionEvent& event) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    };
  }

  // Returns a copy, so callers can inspect the events without holding the lock.
  std::vector<SessionEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Checks done once before waiting and again after each notification, until it holds or the
  // timeout passes. done runs with the mutex held, so it must not call back into this log.
  bool WaitUntil(const std::function<bool(const std::vector<SessionEvent>&)>& done,
                 std::chrono::milliseconds timeout = kGenerous) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  // Kind and exact text must match in the same event.
  bool WaitFor(SessionEventKind kind, std::string_view text) const {
    return WaitUntil([&](const std::vector<SessionEvent>& events) {
      return std::any_of(events.begin(), events.end(),
                         [&](const SessionEvent& event) { return event.kind == kind && event.text == text; });
    });
  }

  // Waits for a snapshot in which the predicate holds and gives it.
  std::shared_ptr<const AppModel> WaitForModel(const std::function<bool(const AppModel&)>& holds) const {
    std::shared_ptr<const AppModel> found;
    WaitUntil([&](const std::vector<SessionEvent>& events) {
      for (const SessionEvent& event : events) {
        // Scans oldest first, so the earliest matching snapshot is returned; the result stays null
        // after a timeout.
        if (event.snapshot != nullptr && holds(*event.snapshot)) {
          found = event.snapshot;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Counts under the lock, at the moment of the call, without waiting.
  std::size_t Count(SessionEventKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const SessionEvent& event) { return event.kind == kind; }));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SessionEvent> events_;
};

// Over history rows or a model's messages.
template <class Messages>
const ChatMessage* FindByClientId(const Messages& messages, std::string_view client_id) {
  // Returns the first match, or null when the ID is absent. The pointer points into messages and
  // is valid only while that container lives.
  for (const ChatMessage& message : messages) {
    if (message.client_message_id == client_id) return &message;
  }
  return nullptr;
}

// One signed-in account: its history, its events and its coordinator.
struct Client {
  // Field order matters: coordinator is declared last, so it is destroyed first, before the
  // EventLog its sink points at and the history it writes to.
  std::uint64_t uin = 0;
  std::shared_ptr<HistoryStore> history;
  EventLog events;
  std::unique_ptr<SessionCoordinator> coordinator;

  // Stores the message and returns its client message ID. On a refusal the test is marked failed
  // and the ID comes back empty.
  std::string Send(std::uint64_t recipient, std::string body) {
    std::string client_id;
    std::string error;
    EXPECT_TRUE(coordinator->SendMessage(recipient, std::move(body), client_id, error)) << error;
    return client_id;
  }

  // Reads persisted rows straight from the store, up to 5000, independent of any event snapshot.
  std::vector<ChatMessage> Settled() const {
    std::string error;
    std::vector<ChatMessage> rows = history->LoadRecent(5000, error);
    EXPECT_EQ(error, "");
    return rows;
  }

  // Outgoing rows still pending, up to 128.
  std::vector<ChatMessage> Pending() const {
    std::string error;
    std::vector<ChatMessage> rows = history->LoadPendingOutgoing(128, error);
    EXPECT_EQ(error, "");
    return rows;
  }

  // Waits for any snapshot in which the message with this ID has reached the state; returns null
  // after the timeout.
  std::shared_ptr<const AppModel> WaitForState(std::string_view client_id, DeliveryState state) const {
    return events.WaitForModel([&](const AppModel& model) {
      const ChatMessage* message = FindByClientId(model.messages, client_id);
      return message != nullptr && message->delivery_state == state;
    });
  }
};

class EndToEndTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX and creates the directory. The endpoint comes from service_'s
  // origin, so every coordinator connects to that local service.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-session-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    data_root_ = pattern;
    std::string error;
    ASSERT_TRUE(ParseServiceEndpoint(service_.Origin(), endpoint_, error)) << error;
    protocol_.AddSession(std::string(kOwnToken), kOwnUin);
    protocol_.AddSession(std::string(kPeerToken), kPeerUin);
    // Own has Peer and Third as contacts and Peer has Own; WaitOnline depends on these lists not
    // being empty.
    protocol_.SetContacts(kOwnUin, {testing::MakeContact(kPeerUin, "Peer"), testing::MakeContact(kThirdUin, "Third")});
    protocol_.SetContacts(kPeerUin, {testing::MakeContact(kOwnUin, "Own")});
  }

  // Clients go first, so their coordinators stop and join through their destructors before the
  // data root is removed; removal errors are ignored.
  void TearDown() override {
    clients_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(data_root_, ignored);
  }

  // Opens a new store for the UIN under data_root_. A failed open fails the test, but the store is
  // still returned.
  std::shared_ptr<HistoryStore> OpenHistory(std::uint64_t uin) {
    auto store = std::make_shared<HistoryStore>();
    std::string error;
    EXPECT_TRUE(store->Open(uin, std::string(kHistoryKey), error, data_root_)) << error;
    return store;
  }

  // Short backoff and a 10 ms route poll keep reconnects quick in these tests.
  SessionCoordinatorConfig Config(std::uint64_t uin, std::string_view token, std::shared_ptr<HistoryStore> history) {
    SessionCoordinatorConfig config;
    config.endpoint = endpoint_;
    config.uin = uin;
    config.display_name = "UIN " + std::to_string(uin);
    config.session_token = std::string(token);
    config.client_version = "0.2.02a";
    config.history = std::move(history);
    config.backoff_initial_ms = 20;
    config.backoff_max_ms = 40;
    config.backoff_jitter_ms = 10;
    config.route_check = [] { return true; };  // the loopback needs no default route
    config.route_poll_interval_ms = 10;
    return config;
  }

  // A store passed in is reused, so a test can keep one across coordinators. The returned
  // reference stays valid as clients_ grows, because each Client is heap-held.
  Client& StartClient(std::uint64_t uin, std::string_view token, std::shared_ptr<HistoryStore> history = nullptr) {
    auto client = std::make_unique<Client>();
    client->uin = uin;
    client->history = history != nullptr ? std::move(history) : OpenHistory(uin);
    client->coordinator =
        std::make_unique<SessionCoordinator>(Config(uin, token, client->history), client->events.Sink());
    std::string error;
    EXPECT_TRUE(client->coordinator->Start(error)) << error;
    clients_.push_back(std::move(client));
    return *clients_.back();
  }

  // Returns null if the online event or a contact snapshot never arrives.
  static std::shared_ptr<const AppModel> WaitOnline(const Client& client) {
    EXPECT_TRUE(client.events.WaitFor(SessionEventKind::kOnline, "The session is online."));
    // The contact list follows the hello.
    return client.events.WaitForModel([](const AppModel& model) { return !model.contacts.empty(); });
  }

  std::filesystem::path data_root_;
  testing::StandInService service_;
  // Built over service_, which is why service_ is declared before it.
  testing::StandInProtocol protocol_{service_};
  ServiceEndpoint endpoint_;
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(EndToEndTest, ASignInTokenBringsTheSessionOnline) {
  service_.AddAccount({"me@example.org", "correct horse battery", kOwnUin, "Me"});
  std::string password = "correct horse battery";
  // Signs in over HTTP first; the issued token then opens the live session.
  const AuthResult login = ServiceClient().Login(endpoint_, "me@example.org", password);
  ASSERT_TRUE(login.ok) << login.error_message;

  Client& client = StartClient(kOwnUin, login.session_token);
  const std::shared_ptr<const AppModel> online = WaitOnline(client);
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->connection_state, ConnectionState::kOnline);
  EXPECT_EQ(online->access_node, testing::kStandInAccessNode);
  ASSERT_NE(online->FindContact(kPeerUin), nullptr);
  EXPECT_EQ(online->FindContact(kPeerUin)->display_name, "Peer");

  // The route was probed before the WebSocket opened, and the presence went out once online.
  const std::vector<testing::RecordedRequest> requests = service_.Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const testing::RecordedRequest& request) {
    return request.method == "POST" && request.target == "/v1/network/probe";
  }));
  ASSERT_TRUE(protocol_.WaitForReceived(v1::Envelope::kPresenceUpdate, 1, kGenerous));
  EXPECT_EQ(protocol_.PresenceOf(kOwnUin), v1::PRESENCE_STATUS_ONLINE);
  const std::vector<testing::ClientFrame> hellos = protocol_.ReceivedOf(v1::Envelope::kClientHello);
  ASSERT_EQ(hellos.size(), 1u);
  // Exactly one hello, carrying the issued token.
  EXPECT_EQ(hellos[0].envelope.client_hello().session_token(), login.session_token);

  client.coordinator->Stop();
  EXPECT_TRUE(client.events.WaitFor(SessionEventKind::kStopped, "The session stopped."));
}

TEST_F(EndToEndTest, MessagesTravelBothWaysAndAreAcknowledgedAndStored) {
  Client& own = StartClient(kOwnUin, kOwnToken);
  Client& peer = StartClient(kPeerUin, kPeerToken);
  WaitOnline(own);
  WaitOnline(peer);

  const std::string client_id = own.Send(kPeerUin, "Hello, Peer.");
  // The peer stores it and acknowledges it; the service tells the sender it was delivered.
  ASSERT_NE(own.WaitForState(client_id, DeliveryState::kDelivered), nullptr);
  const std::vector<ChatMessage> sender_rows = own.Settled();
  const ChatMessage* sent = FindByClientId(sender_rows, client_id);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->delivery_state, DeliveryState::kDelivered);
  EXPECT_FALSE(sent->server_message_id.empty());
  // A delivered message is no longer among the pending rows.
  EXPECT_TRUE(own.Pending().empty());

  const std::vector<ChatMessage> recipient_rows = peer.Settled();
  const ChatMessage* received = FindByClientId(recipient_rows, client_id);
  ASSERT_NE(received, nullptr);
  // Sender and recipient share the server ID and timestamp of the same message.
  EXPECT_EQ(received->server_message_id, sent->server_message_id);
  EXPECT_EQ(received->sender_uin, kOwnUin);
  EXPECT_EQ(received->body, "Hello, Peer.");
  EXPECT_EQ(received->unix_milliseconds, sent->unix_milliseconds);
  EXPECT_TRUE(peer.events.WaitFor(SessionEventKind::kIncomingPersisted,
                                  "Incoming messages were persisted before acknowledgement."));

  // A message from an account without a session here reaches the own history and is acknowledged.
  const std::string from_third = protocol_.DeliverMessage(kThirdUin, kOwnUin, "Hi from the third account.");
  ASSERT_TRUE(protocol_.WaitForDeliveredCount(2, kGenerous));
  const std::vector<ChatMessage> rows = own.Settled();
  ASSERT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const ChatMessage& row) {
    return row.server_message_id == from_third && row.body == "Hi from the third account." &&
           row.sender_uin == kThirdUin;
  }));
}

TEST_F(EndToEndTest, AConnectionDroppedMidSendDeliversTheMessageExactlyOnce) {
  Client& own = StartClient(kOwnUin, kOwnToken);
  Client& peer = StartClient(kPeerUin, kPeerToken);
  WaitOnline(own);
  WaitOnline(peer);
  // The service takes the message, forwards it, and loses the connection before it answers.
  protocol_.AddRule({.payload = v1::Envelope::kMessageSend, .what = testing::Misbehaviour::kDropAfterProcessing});

  const std::string client_id = own.Send(kPeerUin, "Only once, please.");
  // Reaching Delivered needs a reconnect and a second send of the same message.
  ASSERT_NE(own.WaitForState(client_id, DeliveryState::kDelivered), nullptr);
  EXPECT_GE(own.events.Count(SessionEventKind::kReconnecting), 1u);

  const std::vector<testing::ClientFrame> sends = protocol_.ReceivedOf(v1::Envelope::kMessageSend);
  // The two sends use different connections and fresh request IDs but the same client ID. The
  // service accepted both yet stored and delivered once, so the client ID is what makes the second
  // a repeat.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_NE(sends[0].connection, sends[1].connection);
  EXPECT_EQ(sends[0].envelope.message_send().client_message_id(), client_id);
  EXPECT_EQ(sends[1].envelope.message_send().client_message_id(), client_id);
  EXPECT_NE(sends[0].envelope.request_id(), sends[1].envelope.request_id());

  const std::vector<testing::ServiceMessage> stored = protocol_.Messages();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].accept_count, 2u);
  EXPECT_EQ(stored[0].delivery_count, 1u);
  const std::vector<ChatMessage> recipient_rows = peer.Settled();
  EXPECT_EQ(std::count_if(recipient_rows.begin(), recipient_rows.end(),
                          [&](const ChatMessage& row) { return row.client_message_id == client_id; }),
            1);
  const std::vector<ChatMessage> sender_rows = own.Settled();
  const ChatMessage* sent = FindByClientId(sender_rows, client_id);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->server_message_id, stored[0].message_id);
}

// The message is written while the service never answers the hello, so it stays pending until a
// later coordinator sends it.
TEST_F(EndToEndTest, PendingMessagesSurviveAStopAndGoOutWithTheNextCoordinator) {
  protocol_.SetSilent(true);  // the service takes the connection and never says hello
  std::shared_ptr<HistoryStore> history = OpenHistory(kOwnUin);
  std::string client_id;
  {
    Client& first = StartClient(kOwnUin, kOwnToken, history);
    // Waiting for the hello to arrive means the send happens after connecting but before any
    // server hello.
    ASSERT_TRUE(protocol_.WaitForReceived(v1::Envelope::kClientHello, 1, kGenerous));
    client_id = first.Send(kPeerUin, "Written while the service was silent.");
    first.coordinator->Stop();
    ASSERT_TRUE(first.events.WaitFor(SessionEventKind::kStopped, "The session stopped."));
    // Destroys the first coordinator, so it no longer uses history when the store is closed below.
    clients_.clear();
  }
  // Closed and released, so the next store reads the file afresh.
  history->Close();
  history.reset();
  // No send was tried while the service was silent.
  EXPECT_TRUE(protocol_.ReceivedOf(v1::Envelope::kMessageSend).empty());

  protocol_.SetSilent(false);
  Client& second = StartClient(kOwnUin, kOwnToken, OpenHistory(kOwnUin));
  // The new coordinator finds the pending row in the reopened store and sends it. No peer client
  // runs here, so ServerAccepted is the state awaited.
  ASSERT_NE(second.WaitForState(client_id, DeliveryState::kServerAccepted), nullptr);
  const std::vector<testing::ClientFrame> sends = protocol_.ReceivedOf(v1::Envelope::kMessageSend);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].envelope.message_send().client_message_id(), client_id);
  EXPECT_EQ(sends[0].envelope.message_send().text(), "Written while the service was silent.");
  const std::vector<ChatMessage> rows = second.Settled();
  const ChatMessage* row = FindByClientId(rows, client_id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->delivery_state, DeliveryState::kServerAccepted);
}

TEST_F(EndToEndTest, ARepeatedDeliveryIsStoredOnceAndAcknowledgedEachTime) {
  Client& own = StartClient(kOwnUin, kOwnToken);
  WaitOnline(own);
  const std::string message_id = protocol_.DeliverMessage(kPeerUin, kOwnUin, "Twice on the wire.");
  ASSERT_TRUE(protocol_.WaitForDeliveredCount(1, kGenerous));
  // Sends the same message ID a second time.
  protocol_.Redeliver(message_id);
  // Two persisted events, one for each delivery, even though only one row is kept.
  ASSERT_TRUE(own.events.WaitUntil([](const std::vector<SessionEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const SessionEvent& event) {
             return event.kind == SessionEventKind::kIncomingPersisted;
           }) >= 2;
  }));
  // Each delivery is acknowledged as recipient-delivered for that message ID.
  ASSERT_TRUE(protocol_.WaitForReceived(v1::Envelope::kAcknowledgement, 2, kGenerous));
  for (const testing::ClientFrame& frame : protocol_.ReceivedOf(v1::Envelope::kAcknowledgement)) {
    EXPECT_EQ(frame.envelope.acknowledgement().kind(), v1::ACK_KIND_RECIPIENT_DELIVERED);
    EXPECT_EQ(frame.envelope.acknowledgement().target_id(), message_id);
  }
  const std::vector<ChatMessage> rows = own.Settled();
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [&](const ChatMessage& row) { return row.server_message_id == message_id; }),
            1);
}

TEST_F(EndToEndTest, ARetryableRefusalReconnectsAndTheMessageIsAcceptedOnTheNextConnection) {
  // The send is refused with a retryable code. The client reports the code as its reconnect text
  // and sends the message again on the next connection.
  protocol_.AddRule({.payload = v1::Envelope::kMessageSend,
                     .what = testing::Misbehaviour::kProtocolError,
                     .code = "try_again",
                     .retryable = true});
  Client& own = StartClient(kOwnUin, kOwnToken);
  WaitOnline(own);
  const std::string client_id = own.Send(kPeerUin, "Second time lucky.");
  ASSERT_NE(own.WaitForState(client_id, DeliveryState::kServerAccepted), nullptr);
  EXPECT_TRUE(own.events.WaitFor(SessionEventKind::kReconnecting, "try_again"));
  EXPECT_EQ(protocol_.ReceivedOf(v1::Envelope::kMessageSend).size(), 2u);
  // Only the accepted send is stored by the service.
  EXPECT_EQ(protocol_.Messages().size(), 1u);
}

TEST_F(EndToEndTest, ProfileDirectoryAndContactRequestsRoundTrip) {
  v1::UserProfile own_profile;
  own_profile.set_nickname("Owner");
  own_profile.set_home_city("Tallinn");
  protocol_.SetProfile(kOwnUin, own_profile, 4);
  v1::UserProfile peer_profile;
  peer_profile.set_nickname("Peerless");
  protocol_.SetProfile(kPeerUin, peer_profile, 1);
  // Replaces the contacts set in SetUp, so Own and Peer begin as non-contacts.
  protocol_.SetContacts(kOwnUin, {testing::MakeContact(kThirdUin, "Third")});
  protocol_.SetContacts(kPeerUin, {testing::MakeContact(kThirdUin, "Third")});
  Client& own = StartClient(kOwnUin, kOwnToken);
  Client& peer = StartClient(kPeerUin, kPeerToken);
  WaitOnline(own);
  WaitOnline(peer);
  std::string error;

  // The own profile is loaded, changed and saved under the next revision.
  ASSERT_TRUE(own.coordinator->RequestProfile(0, error)) << error;
  const std::shared_ptr<const AppModel> loaded =
      own.events.WaitForModel([](const AppModel& model) { return model.own_profile.has_value(); });
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->own_profile->nickname, "Owner");
  EXPECT_EQ(loaded->own_profile->home_city, "Tallinn");
  EXPECT_EQ(loaded->own_profile->revision, 4u);
  ProfileRecord changed = *loaded->own_profile;
  changed.nickname = "Owner Renamed";
  // The update carries revision 4 as loaded, and the saved profile comes back at revision 5.
  ASSERT_TRUE(own.coordinator->UpdateProfile(changed, error)) << error;
  ASSERT_TRUE(own.events.WaitFor(SessionEventKind::kUpdated, "Your profile was saved."));
  const std::shared_ptr<const AppModel> saved = own.events.WaitForModel([](const AppModel& model) {
    return model.own_profile.has_value() && model.own_profile->revision == 5;
  });
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->own_profile->nickname, "Owner Renamed");

  // The directory finds the peer by a part of its nickname.
  DirectoryQuery query;
  // The partial text must match the nickname Peerless, as the result check below shows.
  query.criteria.push_back({2, "peerl"});
  query.page_size = 20;
  ASSERT_TRUE(own.coordinator->SearchDirectory(query, error)) << error;
  const std::shared_ptr<const AppModel> found =
      own.events.WaitForModel([](const AppModel& model) { return !model.directory_results.empty(); });
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->directory_results.size(), 1u);
  EXPECT_EQ(found->directory_results[0].uin, kPeerUin);
  EXPECT_EQ(found->directory_results[0].nickname, "Peerless");
  // Peer is connected, so the result shows Online.
  EXPECT_EQ(found->directory_results[0].presence, Presence::kOnline);

  // A contact request, accepted by the peer, makes each a contact of the other.
  ASSERT_TRUE(own.coordinator->RequestContact(kPeerUin, "May I add you?", error)) << error;
  ASSERT_TRUE(own.events.WaitFor(SessionEventKind::kUpdated, "The contact request is awaiting authorization."));
  const std::shared_ptr<const AppModel> asked =
      peer.events.WaitForModel([](const AppModel& model) { return !model.pending_requests.empty(); });
  ASSERT_NE(asked, nullptr);
  const PendingRequest request = asked->pending_requests[0];
  EXPECT_EQ(request.uin, kOwnUin);
  EXPECT_EQ(request.message, "May I add you?");
  // The request shows the nickname saved earlier in this test, not the first one.
  EXPECT_EQ(request.display_name, "Owner Renamed");
  ASSERT_TRUE(peer.coordinator->DecideAuthorization(request.request_id, true, error)) << error;
  ASSERT_TRUE(own.events.WaitFor(SessionEventKind::kUpdated, "The contact request was accepted."));
  EXPECT_NE(own.events.WaitForModel([](const AppModel& model) { return model.HasContact(kPeerUin); }), nullptr);
  EXPECT_NE(peer.events.WaitForModel([](const AppModel& model) {
    return model.HasContact(kOwnUin) && model.pending_requests.empty();
  }),
            nullptr);
  ASSERT_TRUE(protocol_.WaitForReceived(v1::Envelope::kAcknowledgement, 1, kGenerous));
  // The service processed exactly this one authorization ID.
  EXPECT_EQ(protocol_.ProcessedAuthorizations(), std::vector<std::string>{request.request_id});
}

// The stand-in sends an account's whole contact list after each of its hellos, an empty one for an
// account that was given none: at every connection the client learns that the list is empty.
TEST_F(EndToEndTest, AnAccountWithoutContactsGetsAnEmptyContactListAtEachHello) {
  constexpr std::uint64_t kLoneUin = 456789;
  constexpr std::string_view kLoneToken = "lone000000000000000000000000000000000000000";
  protocol_.AddSession(std::string(kLoneToken), kLoneUin);
  Client& lone = StartClient(kLoneUin, kLoneToken);
  // Builds a predicate that is true once at least count synchronized, empty contact-list snapshots
  // have arrived; one more is expected after each hello.
  const auto empty_lists = [](std::size_t count) {
    return [count](const std::vector<SessionEvent>& events) {
      return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const SessionEvent& event) {
               return event.text == "The contact list was synchronized." && event.snapshot != nullptr &&
                      event.snapshot->contact_list_synchronized && event.snapshot->contacts.empty();
             })) >= count;
    };
  };
  ASSERT_TRUE(lone.events.WaitUntil(empty_lists(1)));
  // Forces a reconnect; only this account is connected, so the second hello counted is its own.
  protocol_.DropConnections(kLoneUin);
  ASSERT_TRUE(protocol_.WaitForHellos(2, kGenerous));
  EXPECT_TRUE(lone.events.WaitUntil(empty_lists(2)));
}

struct FatalEnding {
  const char* name;
  // Arranged before the session starts.
  std::function<void(testing::StandInProtocol&)> arrange;
  // Done once the session is online; may store a message and give its client message ID.
  std::function<std::string(testing::StandInProtocol&, Client&)> act;
  const char* text;
  DeliveryState message_state;  // of the stored message, when there is one
  bool online_first = true;     // the session comes online before it ends
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FatalEnding& param, std::ostream* out) { *out << param.name; }

class FatalEndingTest : public EndToEndTest, public ::testing::WithParamInterface<FatalEnding> {};

// Each ending must leave an error as the last event, no reconnect, a single hello and requests
// refused. A message stored by act must be found in the expected state.
TEST_P(FatalEndingTest, EndsTheSessionWithAnErrorAndNoReconnect) {
  GetParam().arrange(protocol_);
  Client& own = StartClient(kOwnUin, kOwnToken);
  if (GetParam().online_first) WaitOnline(own);
  const std::string client_id = GetParam().act(protocol_, own);
  ASSERT_TRUE(own.events.WaitFor(SessionEventKind::kError, GetParam().text));
  own.coordinator->Stop();  // joins the ended worker
  const std::vector<SessionEvent> events = own.events.Events();
  EXPECT_EQ(events.back().kind, SessionEventKind::kError);
  EXPECT_EQ(own.events.Count(SessionEventKind::kReconnecting), 0u);
  // A single hello shows the client never reconnected.
  EXPECT_EQ(protocol_.ReceivedOf(v1::Envelope::kClientHello).size(), 1u);
  std::string error;
  EXPECT_FALSE(own.coordinator->RequestProfile(0, error));
  EXPECT_EQ(error, "The live session is not running.");
  if (!client_id.empty()) {
    std::vector<ChatMessage> rows = own.Settled();
    // The message may be among the settled or the pending rows, so both are searched.
    for (const ChatMessage& pending : own.Pending()) rows.push_back(pending);
    const ChatMessage* row = FindByClientId(rows, client_id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->delivery_state, GetParam().message_state);
  }
}

// RefusedMessage adds a refusal without setting retryable, and the message ends Failed with the
// service's text as the error. RevokedSession stores no message. UnsafeHello and InvalidFrame do
// not wait to come online: a hello with a heartbeat interval of 4 seconds is refused, and an
// invalid frame is tied to the presence update.
INSTANTIATE_TEST_SUITE_P(
    Endings, FatalEndingTest,
    ::testing::Values(
        FatalEnding{"RefusedMessage",
                    [](testing::StandInProtocol& protocol) {
                      protocol.AddRule({.payload = v1::Envelope::kMessageSend,
                                        .what = testing::Misbehaviour::kProtocolError,
                                        .code = "recipient_blocked",
                                        .message = "The recipient does not accept your messages."});
                    },
                    [](testing::StandInProtocol&, Client& client) { return client.Send(kPeerUin, "Blocked?"); },
                    "The recipient does not accept your messages.", DeliveryState::kFailed},
        FatalEnding{"RevokedSession", [](testing::StandInProtocol&) {},
                    [](testing::StandInProtocol& protocol, Client&) {
                      protocol.RevokeSession(kOwnUin);
                      return std::string();
                    },
                    "The current session was revoked.", DeliveryState::kPending},
        FatalEnding{"UnsafeHello",
                    [](testing::StandInProtocol& protocol) {
                      protocol.EditHello([](v1::ServerHello& hello) { hello.set_heartbeat_interval_seconds(4); });
                    },
                    [](testing::StandInProtocol&, Client& client) {
                      // Stored before the hello arrives: it stays pending through the failure.
                      return client.Send(kPeerUin, "Never sent.");
                    },
                    "The server hello does not satisfy the ZELK2 safety contract.", DeliveryState::kPending, false},
        FatalEnding{"InvalidFrame",
                    [](testing::StandInProtocol& protocol) {
                      protocol.AddRule({.payload = v1::Envelope::kPresenceUpdate,
                                        .what = testing::Misbehaviour::kInvalidFrame});
                    },
                    [](testing::StandInProtocol&, Client&) { return std::string(); },
                    "The server frame is not valid protocol v1.", DeliveryState::kPending, false}),
    [](const ::testing::TestParamInfo<FatalEnding>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelk::tui
