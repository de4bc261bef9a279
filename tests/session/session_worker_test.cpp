// The session worker driven through the coordinator over the in-process doubles: a scripted
// provider and connections, an in-memory history and an event recorder, with server frames built
// as the stand-in service builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "session/session_coordinator.h"
#include "session/session_worker.h"
#include "testing/session_doubles.h"
#include "testing/service_frames.h"
#include "tests/session/session_test_config.h"

namespace zelk::tui {
namespace {

using namespace std::chrono_literals;
namespace v1 = zelk::protocol::v1;
using testing::AckFrame;
using testing::ContactListFrame;
using testing::HelloFrame;
using testing::MakeContact;
using testing::MessageEventFrame;
using testing::NumberedUuid;
using testing::ProtocolErrorFrame;
using testing::ServiceHello;
using Payload = v1::Envelope::PayloadCase;

constexpr auto kGenerous = 10s;  // only bounds a hang; the conditions end the waits
constexpr std::uint64_t kOwnUin = 123456;
constexpr std::uint64_t kAliceUin = 200001;
constexpr std::uint64_t kBobUin = 200002;
constexpr std::int64_t kStoredAt = 1700000000000;

v1::Envelope Decode(const std::string& frame) {
  v1::Envelope envelope;
  EXPECT_TRUE(testing::DecodeClientFrame(frame, envelope));
  return envelope;
}

std::vector<v1::Envelope> PayloadsOf(const std::vector<std::string>& frames, Payload payload) {
  std::vector<v1::Envelope> found;
  for (const std::string& frame : frames) {
    v1::Envelope envelope = Decode(frame);
    if (envelope.payload_case() == payload) found.push_back(std::move(envelope));
  }
  return found;
}

std::vector<v1::Envelope> SentOf(const ConnectionScript& script, Payload payload) {
  return PayloadsOf(script.SentFrames(), payload);
}

// Waits until the connection has sent count frames of the payload case.
bool WaitForSent(const ConnectionScript& script, Payload payload, std::size_t count,
                 std::chrono::milliseconds timeout = kGenerous) {
  return script.WaitForSentFrames(
      [&](const std::vector<std::string>& sent) { return PayloadsOf(sent, payload).size() >= count; }, timeout);
}

ChatMessage Stored(std::string client_id, std::uint64_t sender, std::uint64_t recipient, std::string body,
                   DeliveryState state, std::string server_id = {}, std::int64_t at = kStoredAt) {
  return ChatMessage{std::move(server_id), std::move(client_id), sender, recipient, std::move(body), at, state};
}

// A connection that hands every frame to a hook before the scripted connection sends it; the
// hook may make the send fail with a sentence.
class HookedConnection final : public SessionConnection {
 public:
  using Hook = std::function<std::optional<std::string>(const v1::Envelope&)>;
  HookedConnection(std::unique_ptr<SessionConnection> inner, Hook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  bool IsOpen() override { return inner_->IsOpen(); }
  bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error) override {
    v1::Envelope envelope;
    envelope.ParseFromArray(message.data(), static_cast<int>(message.size()));
    if (std::optional<std::string> failure = hook_(envelope)) {
      error = *failure;
      return false;
    }
    return inner_->Send(message, timeout_ms, error);
  }
  ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms) override {
    return inner_->Receive(max_bytes, timeout_ms);
  }
  void Close() override { inner_->Close(); }
  ReceiveResult ReceiveOrWake(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) override {
    return inner_->ReceiveOrWake(max_bytes, timeout_ms, wake_descriptor);
  }

 private:
  std::unique_ptr<SessionConnection> inner_;
  Hook hook_;
};

class HookedProvider final : public SessionConnectionProvider {
 public:
  explicit HookedProvider(std::shared_ptr<ScriptedConnectionProvider> inner) : inner_(std::move(inner)) {}
  void SetHook(HookedConnection::Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  RouteProbeResult ProbeRoute(const ServiceEndpoint& endpoint) override { return inner_->ProbeRoute(endpoint); }
  std::unique_ptr<SessionConnection> Connect(const ServiceEndpoint& endpoint, std::string& error) override {
    std::unique_ptr<SessionConnection> connection = inner_->Connect(endpoint, error);
    if (connection == nullptr) return nullptr;
    return std::make_unique<HookedConnection>(std::move(connection), [this](const v1::Envelope& envelope) {
      std::lock_guard lock(mutex_);
      return hook_ ? hook_(envelope) : std::nullopt;
    });
  }

 private:
  std::shared_ptr<ScriptedConnectionProvider> inner_;
  std::mutex mutex_;
  HookedConnection::Hook hook_;
};

class WorkerTest : public ::testing::Test {
 public:
  // Stores an own message through the coordinator, as the message input does.
  std::string StoreOutgoing(std::uint64_t recipient, std::string body) {
    std::string client_id;
    std::string error;
    EXPECT_TRUE(coordinator_->SendMessage(recipient, std::move(body), client_id, error)) << error;
    return client_id;
  }

 protected:
  ~WorkerTest() override { coordinator_.reset(); }

  SessionCoordinatorConfig MakeConfig() {
    SessionCoordinatorConfig config = TestCoordinatorConfig(kOwnUin, history_, hooked_);
    config.backoff_initial_ms = 1;
    config.backoff_max_ms = 1;
    config.backoff_jitter_ms = 0;
    config.route_check = [this] { return route_.load(); };
    return config;
  }

  void Start(SessionCoordinatorConfig config) {
    coordinator_ = std::make_unique<SessionCoordinator>(std::move(config), recorder_.Sink());
    std::string error;
    ASSERT_TRUE(coordinator_->Start(error)) << error;
  }
  void Start() { Start(MakeConfig()); }

  // A connection whose service says hello and lists Alice and Bob.
  std::shared_ptr<ConnectionScript> QueueReadyConnection(const v1::ServerHello& hello = ServiceHello(kOwnUin)) {
    auto script = provider_->QueueConnection();
    script->PushMessage(HelloFrame(hello));
    script->PushMessage(ContactListFrame({MakeContact(kAliceUin, "Alice"), MakeContact(kBobUin, "Bob")}));
    return script;
  }

  // Waits for the nth online event and gives its snapshot.
  std::shared_ptr<const AppModel> WaitOnline(std::size_t nth = 1) {
    EXPECT_TRUE(recorder_.WaitForCount(SessionEventKind::kOnline, nth, kGenerous));
    for (const SessionEvent& event : recorder_.Events()) {
      if (event.kind == SessionEventKind::kOnline && --nth == 0) return event.snapshot;
    }
    return nullptr;
  }

  // The snapshot of the last event with this text.
  std::shared_ptr<const AppModel> SnapshotOf(std::string_view text) {
    std::shared_ptr<const AppModel> found;
    for (const SessionEvent& event : recorder_.Events()) {
      if (event.text == text) found = event.snapshot;
    }
    return found;
  }

  std::optional<ChatMessage> HistoryRow(std::string_view client_id) {
    for (const ChatMessage& row : history_->Rows()) {
      if (row.client_message_id == client_id) return row;
    }
    return std::nullopt;
  }

  std::vector<SessionEventKind> Kinds() {
    std::vector<SessionEventKind> kinds;
    for (const SessionEvent& event : recorder_.Events()) kinds.push_back(event.kind);
    return kinds;
  }

  std::size_t CountOf(SessionEventKind kind) {
    const std::vector<SessionEventKind> kinds = Kinds();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }

  // Waits until count events of the kind carry exactly this text.
  bool WaitForTexts(SessionEventKind kind, std::string_view text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (true) {
      std::size_t same = 0;
      const std::size_t of_kind = CountOf(kind);
      for (const SessionEvent& event : recorder_.Events()) same += event.kind == kind && event.text == text;
      if (same >= count) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      recorder_.WaitForCount(kind, of_kind + 1, left);
    }
  }

  // Waits until the worker has taken this many more turns (each turn reads the outbox once).
  bool WaitForTurns(std::size_t turns = 5) {
    const std::size_t reads = log_->EntriesWithPrefix("history.LoadPendingOutgoing").size();
    return log_->WaitForPrefix("history.LoadPendingOutgoing", reads + turns, kGenerous);
  }

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<MemoryHistory> history_ = std::make_shared<MemoryHistory>(kOwnUin, log_);
  std::shared_ptr<ScriptedConnectionProvider> provider_ = std::make_shared<ScriptedConnectionProvider>(log_);
  std::shared_ptr<HookedProvider> hooked_ = std::make_shared<HookedProvider>(provider_);
  std::atomic<bool> route_{true};
  EventRecorder recorder_{log_};
  std::unique_ptr<SessionCoordinator> coordinator_;
};

// ---- Attempts, hello and events ----

TEST_F(WorkerTest, ConnectsSendsTheHelloAndGoesOnlineOnceThenReconnectsAfterALoss) {
  auto first = QueueReadyConnection();
  Start();
  const std::shared_ptr<const AppModel> online = WaitOnline();
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->connection_state, ConnectionState::kOnline);
  EXPECT_EQ(online->authority, kDefaultAuthorityHost);
  EXPECT_EQ(online->access_node, testing::kStandInAccessNode);
  EXPECT_EQ(online->route, "primary");
  EXPECT_EQ(online->own_display_name, "Tester");

  const std::vector<std::string> frames = first->SentFrames();
  ASSERT_FALSE(frames.empty());
  const v1::Envelope hello = Decode(frames[0]);
  ASSERT_EQ(hello.payload_case(), v1::Envelope::kClientHello);
  EXPECT_EQ(hello.client_hello().session_token(), kTestSessionToken);
  EXPECT_EQ(hello.client_hello().client_name(), "ZELK2 Unix TUI");
  EXPECT_EQ(hello.client_hello().client_version(), "0.2.02a");
  EXPECT_EQ(hello.client_hello().authority_server_id(), kDefaultAuthorityHost);
  EXPECT_EQ(hello.client_hello().route_id(), "primary");

  auto second = QueueReadyConnection();
  first->PushClose();
  WaitOnline(2);
  coordinator_->Stop();

  const std::vector<SessionEvent> events = recorder_.Events();
  std::vector<std::string> announcements;
  for (const SessionEvent& event : events) {
    if (event.kind == SessionEventKind::kConnecting || event.kind == SessionEventKind::kReconnecting ||
        event.kind == SessionEventKind::kOnline || event.kind == SessionEventKind::kStopped) {
      announcements.push_back(std::to_string(static_cast<int>(event.kind)) + " " + event.text);
      EXPECT_EQ(event.snapshot == nullptr, event.kind != SessionEventKind::kOnline) << event.text;
    }
  }
  const std::vector<std::string> expected = {
      "0 Connecting to the service.",         "1 The session is online.",
      "3 The WebSocket session closed.",      "3 Reconnecting to the service.",
      "1 The session is online.",             "6 The session stopped."};
  EXPECT_EQ(announcements, expected);
  EXPECT_EQ(first->CloseCount(), 1u);
  EXPECT_EQ(second->CloseCount(), 1u);  // a stop while online closes the connection first
}

// The connection's receives end only with data or a wake-up, never by their time-out: whatever is
// handed over after the worker's last look (a presence change, an operation, a stored message, a
// stop) can only be acted on if handing it over wakes the worker.
TEST_F(WorkerTest, WorkHandedOverWakesAWorkerBlockedOnItsConnection) {
  auto script = QueueReadyConnection();
  script->NeverTimeOut();
  Start();
  WaitOnline();
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The contact list was synchronized.", kGenerous));
  // Each turn reads the outbox last before it blocks in its receive.
  const auto outbox_reads = [&] { return log_->EntriesWithPrefix("history.LoadPendingOutgoing").size(); };
  const auto reads_after_contacts = [&] {
    const std::vector<std::string> entries = log_->Entries();
    const auto event = std::find(entries.begin(), entries.end(), "event 2 The contact list was synchronized.");
    return std::count(event, entries.end(), "history.LoadPendingOutgoing");
  };
  for (const auto deadline = std::chrono::steady_clock::now() + kGenerous;
       reads_after_contacts() == 0 && std::chrono::steady_clock::now() < deadline;) {
    log_->WaitForPrefix("history.LoadPendingOutgoing", outbox_reads() + 1, 50ms);
  }
  ASSERT_GT(reads_after_contacts(), 0);

  std::string error;
  struct HandOver {
    const char* what;
    std::function<void()> act;
    Payload payload;
    std::size_t sent;
  };
  const HandOver hand_overs[] = {
      {"presence", [&] { EXPECT_TRUE(coordinator_->SetPresence(2, error)) << error; }, Payload::kPresenceUpdate, 2},
      {"operation", [&] { EXPECT_TRUE(coordinator_->RequestProfile(0, error)) << error; }, Payload::kProfileGetRequest, 1},
      {"message", [&] { StoreOutgoing(kAliceUin, "wake up"); }, Payload::kMessageSend, 1},
  };
  for (const HandOver& hand_over : hand_overs) {
    SCOPED_TRACE(hand_over.what);
    const std::size_t reads = outbox_reads();
    hand_over.act();
    ASSERT_TRUE(WaitForSent(*script, hand_over.payload, hand_over.sent));
    ASSERT_TRUE(log_->WaitForPrefix("history.LoadPendingOutgoing", reads + 1, kGenerous));  // blocked again
  }

  auto stopping = std::async(std::launch::async, [&] { coordinator_->Stop(); });
  const bool stopped = stopping.wait_for(kGenerous) == std::future_status::ready;
  if (!stopped) script->PushClose();  // lets a worker that missed the stop end, so the test can
  EXPECT_TRUE(stopped);
  stopping.wait();
  EXPECT_TRUE(recorder_.WaitFor(SessionEventKind::kStopped, "The session stopped.", kGenerous));
}

TEST_F(WorkerTest, TheBackOffStartsAgainAfterEachOnlineEvent) {
  SessionCoordinatorConfig config = MakeConfig();
  config.backoff_initial_ms = 20;
  config.backoff_max_ms = 600000;
  for (int i = 0; i < 7; ++i) provider_->QueueConnectFailure("Connection refused");  // 20 ... 1280 ms
  auto first = QueueReadyConnection();
  // The delay is read on the worker, from the report of the loss to the start of the next
  // attempt, so a slow test thread cannot stretch it.
  std::mutex times_mutex;
  std::optional<std::chrono::steady_clock::time_point> lost_at;
  std::optional<std::chrono::steady_clock::time_point> retried_at;
  recorder_.SetReaction([&](const SessionEvent& event) {
    std::lock_guard lock(times_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (event.text == "The WebSocket session closed.") lost_at = now;
    if (lost_at && !retried_at && event.text == "Reconnecting to the service.") retried_at = now;
  });
  Start(std::move(config));
  WaitOnline();
  QueueReadyConnection();
  first->PushClose();
  WaitOnline(2);
  coordinator_->Stop();
  std::lock_guard lock(times_mutex);
  ASSERT_TRUE(lost_at && retried_at);
  // Without the reset the delay would be 2560 ms; after the online event it is 20 ms again.
  EXPECT_LT(*retried_at - *lost_at, 1280ms);
}

TEST_F(WorkerTest, FailedAttemptsReportTheirReasonAndRestoreTheHistoryEachTime) {
  provider_->QueueProbe(RouteProbeResult{false, 502, "The route probe was rejected, truncated, or corrupted."});
  provider_->QueueConnectFailure("Refused WebSockets upgrade: 403");
  auto closed = provider_->QueueConnection();
  closed->SetOpen(false);
  QueueReadyConnection();
  history_->Seed(Stored(NumberedUuid(1), kAliceUin, kOwnUin, "kept", DeliveryState::kDelivered, "srv-1"));
  Start();
  const std::shared_ptr<const AppModel> online = WaitOnline();
  ASSERT_NE(online, nullptr);
  ASSERT_EQ(online->messages.size(), 1u);
  EXPECT_EQ(online->messages[0].body, "kept");

  std::vector<std::string> reasons;
  for (const SessionEvent& event : recorder_.Events()) {
    if (event.kind == SessionEventKind::kReconnecting) reasons.push_back(event.text);
  }
  const std::vector<std::string> expected_reasons = {"The route probe was rejected, truncated, or corrupted.",
                                                     "Refused WebSockets upgrade: 403", "The connection was lost."};
  EXPECT_EQ(reasons, expected_reasons);
  // Before the first online event every attempt announces itself as connecting.
  EXPECT_EQ(CountOf(SessionEventKind::kConnecting), 4u);

  // Every attempt rebuilt its model from the history, whether or not it connected.
  std::vector<std::string> seen;
  for (const std::string& entry : log_->Entries()) {
    if (entry.rfind("provider.", 0) == 0 || entry == "history.LoadRecent") seen.push_back(entry);
  }
  const std::vector<std::string> expected_order = {
      "provider.ProbeRoute failed", "history.LoadRecent",                               // no route to the service
      "provider.ProbeRoute",        "provider.Connect failed", "history.LoadRecent",  // upgrade refused
      "provider.ProbeRoute",        "provider.Connect",        "history.LoadRecent",  // not open
      "provider.ProbeRoute",        "provider.Connect",        "history.LoadRecent"};
  EXPECT_EQ(seen, expected_order);
  EXPECT_TRUE(closed->SentFrames().empty());  // released without a hello
}

TEST_F(WorkerTest, WithoutARouteNothingIsTriedAndTheWaitEndsWhenTheRouteReturns) {
  route_ = false;
  SessionCoordinatorConfig config = MakeConfig();
  config.backoff_initial_ms = 600000;  // only the returning route can end this wait
  config.backoff_max_ms = 600000;
  QueueReadyConnection();
  Start(std::move(config));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "No active default network route.", kGenerous));
  EXPECT_TRUE(log_->EntriesWithPrefix("provider.").empty());

  // Notifications from the screen thread do not end the wait...
  std::string error;
  ASSERT_TRUE(coordinator_->SetPresence(2, error));
  ASSERT_TRUE(coordinator_->RequestProfile(0, error)) << error;
  StoreOutgoing(kAliceUin, "wake up");
  EXPECT_FALSE(recorder_.WaitForCount(SessionEventKind::kConnecting, 2, 200ms));
  // ...the route coming back does.
  route_ = true;
  WaitOnline();
  EXPECT_EQ(log_->EntriesWithPrefix("provider.ProbeRoute").size(), 1u);
}

TEST_F(WorkerTest, AStopDuringTheReconnectWaitEndsTheWorkerAtOnce) {
  SessionCoordinatorConfig config = MakeConfig();
  config.backoff_initial_ms = 600000;
  config.backoff_max_ms = 600000;
  provider_->QueueConnectFailure("Connection refused");
  Start(std::move(config));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "Connection refused", kGenerous));
  coordinator_->Stop();  // returns only once the worker has ended
  const std::vector<SessionEventKind> expected = {SessionEventKind::kConnecting, SessionEventKind::kReconnecting,
                                                  SessionEventKind::kStopped};
  EXPECT_EQ(Kinds(), expected);
}

TEST_F(WorkerTest, NoHelloAnswerKeepsTheConnectionWithoutHeartbeatsUntilItCloses) {
  SessionCoordinatorConfig config = MakeConfig();
  config.liveness_timeout_ms = 1;
  auto script = provider_->QueueConnection();
  Start(std::move(config));
  ASSERT_TRUE(script->WaitForSentFrames(1, kGenerous));
  // Many idle turns pass; nothing but the hello goes out and the connection stays.
  EXPECT_FALSE(script->WaitForSentFrames(2, 300ms));
  EXPECT_EQ(script->CloseCount(), 0u);
  script->PushError("Connection reset by peer");
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "Connection reset by peer", kGenerous));
}

TEST_F(WorkerTest, ALostRouteWhileOnlineClosesTheConnectionAndWaitsForItsReturn) {
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  auto second = QueueReadyConnection();
  route_ = false;
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "No active default network route.", kGenerous));
  EXPECT_EQ(first->CloseCount(), 1u);
  route_ = true;
  WaitOnline(2);
}

// Each frame the session sends while online: when its send fails, the connection is left and the
// session reconnects with the transport's sentence.
struct FailedSend {
  const char* name;
  Payload payload;
  std::function<void(WorkerTest&, ConnectionScript&)> provoke;
};

void PrintTo(const FailedSend& c, std::ostream* os) { *os << c.name; }

class FailedSendTest : public WorkerTest, public ::testing::WithParamInterface<FailedSend> {};

TEST_P(FailedSendTest, LeavesTheConnectionAndReconnects) {
  auto first = QueueReadyConnection();
  const Payload failing = GetParam().payload;
  // The scripted connection's own failure switch is armed the moment that frame is handed over.
  hooked_->SetHook([script = first, failing, armed = false](const v1::Envelope& envelope) mutable
                   -> std::optional<std::string> {
    if (!armed && envelope.payload_case() == failing) {
      armed = true;
      script->FailNextSends(1, "Send failed: connection reset.");
    }
    return std::nullopt;
  });
  Start();
  WaitOnline();
  auto second = QueueReadyConnection();
  GetParam().provoke(*this, *first);
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "Send failed: connection reset.", kGenerous));
  EXPECT_EQ(first->CloseCount(), 1u);
  WaitOnline(2);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOnlineFrame, FailedSendTest,
    ::testing::Values(
        FailedSend{"StoredMessage", v1::Envelope::kMessageSend,
                   [](WorkerTest& test, ConnectionScript&) { test.StoreOutgoing(kAliceUin, "lost on the way"); }},
        // The presence goes out on every new connection without being asked.
        FailedSend{"Presence", v1::Envelope::kPresenceUpdate, [](WorkerTest&, ConnectionScript&) {}},
        // A stored message makes a heartbeat due at once.
        FailedSend{"Heartbeat", v1::Envelope::kHeartbeat,
                   [](WorkerTest& test, ConnectionScript&) { test.StoreOutgoing(kAliceUin, "ping"); }},
        FailedSend{"DeliveredAcknowledgement", v1::Envelope::kAcknowledgement,
                   [](WorkerTest&, ConnectionScript& script) {
                     script.PushMessage(
                         MessageEventFrame("srv-in-1", NumberedUuid(41), kAliceUin, kOwnUin, "hi", kStoredAt));
                   }}),
    [](const ::testing::TestParamInfo<FailedSend>& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, TheRestoredModelHoldsTheNewestFiveThousandStoredMessages) {
  constexpr std::uint64_t kStored = 5001;
  for (std::uint64_t n = 0; n < kStored; ++n) {
    history_->Seed(Stored(NumberedUuid(1000 + n), kOwnUin, kAliceUin, "m" + std::to_string(n),
                          DeliveryState::kDelivered, "srv-" + std::to_string(n), kStoredAt + static_cast<std::int64_t>(n)));
  }
  QueueReadyConnection();
  Start();
  const std::shared_ptr<const AppModel> online = WaitOnline();
  ASSERT_NE(online, nullptr);
  ASSERT_EQ(online->messages.size(), 5000u);
  for (const ChatMessage& message : online->messages) {
    EXPECT_NE(message.server_message_id, "srv-0") << "the oldest row is beyond the limit";
  }
}

// The history keeps client message IDs unique per sender, the model across every message. A peer
// can send a message under the ID of an own one it received; the history keeps both, and the
// restore leaves the later one out instead of ending every session from then on.
TEST_F(WorkerTest, AStoredMessageReusingAnotherSendersClientIdIsLeftOutOfTheRestoredModel) {
  const std::string shared_id = NumberedUuid(60);
  history_->Seed(Stored(shared_id, kOwnUin, kBobUin, "mine", DeliveryState::kDelivered, "srv-60", kStoredAt));
  history_->Seed(Stored(shared_id, kBobUin, kOwnUin, "copied id", DeliveryState::kDelivered, "srv-61", kStoredAt + 1));
  history_->Seed(Stored(NumberedUuid(62), kAliceUin, kOwnUin, "after", DeliveryState::kDelivered, "srv-62",
                        kStoredAt + 2));
  QueueReadyConnection();
  Start();
  const std::shared_ptr<const AppModel> online = WaitOnline();
  ASSERT_NE(online, nullptr);
  std::vector<std::string> bodies;
  for (const ChatMessage& message : online->messages) bodies.push_back(message.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"mine", "after"}));
  EXPECT_EQ(CountOf(SessionEventKind::kError), 0u);
  EXPECT_EQ(history_->Rows().size(), 3u) << "the history keeps what it stored";
}

// ---- Presence and queued operations ----

TEST_F(WorkerTest, PresenceIsSentOnEveryConnectionAndAChangeMadeInFlightGoesNextTurn) {
  std::string error;
  auto script = QueueReadyConnection();
  coordinator_ = std::make_unique<SessionCoordinator>(MakeConfig(), recorder_.Sink());
  ASSERT_TRUE(coordinator_->SetPresence(2, error));  // chosen while offline
  bool changed_in_flight = false;
  hooked_->SetHook([&](const v1::Envelope& envelope) -> std::optional<std::string> {
    if (envelope.has_presence_update() && envelope.presence_update().status() == v1::PRESENCE_STATUS_AWAY &&
        !changed_in_flight) {
      changed_in_flight = true;
      std::string ignored;
      coordinator_->SetPresence(5, ignored);  // while Away is on its way
    }
    return std::nullopt;
  });
  ASSERT_TRUE(coordinator_->Start(error)) << error;
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kPresenceUpdate, 2));
  const std::vector<v1::Envelope> sent = SentOf(*script, v1::Envelope::kPresenceUpdate);
  EXPECT_EQ(sent[0].presence_update().status(), v1::PRESENCE_STATUS_AWAY);
  EXPECT_EQ(sent[1].presence_update().status(), v1::PRESENCE_STATUS_DO_NOT_DISTURB);
  EXPECT_NE(sent[0].request_id(), sent[1].request_id());
  ASSERT_TRUE(WaitForTexts(SessionEventKind::kUpdated, "Presence was submitted to the service.", 2));
  // Nothing more while the slot is unchanged.
  EXPECT_FALSE(WaitForSent(*script, v1::Envelope::kPresenceUpdate, 3, 200ms));
  std::shared_ptr<const AppModel> latest = SnapshotOf("Presence was submitted to the service.");
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->selected_status, Presence::kDoNotDisturb);

  // A new connection announces the current value again.
  auto next = QueueReadyConnection();
  script->PushClose();
  ASSERT_TRUE(WaitForSent(*next, v1::Envelope::kPresenceUpdate, 1));
  EXPECT_EQ(SentOf(*next, v1::Envelope::kPresenceUpdate)[0].presence_update().status(),
            v1::PRESENCE_STATUS_DO_NOT_DISTURB);
}

struct OperationCase {
  const char* name;
  std::function<bool(SessionCoordinator&, std::string&)> request;
  Payload payload;
  const char* status;
};

void PrintTo(const OperationCase& param, std::ostream* out) { *out << param.name; }

class OperationKindTest : public WorkerTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(OperationKindTest, SendsTheFrameOfItsKindAndReportsIt) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  std::string error;
  ASSERT_TRUE(GetParam().request(*coordinator_, error)) << error;
  ASSERT_TRUE(WaitForSent(*script, GetParam().payload, 1));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, GetParam().status, kGenerous));
  EXPECT_NE(SnapshotOf(GetParam().status), nullptr);
  PendingOperation left;
  EXPECT_FALSE(coordinator_->CopyFrontOperation(left));
}

// A directory search for Alice's UIN, a page of 20.
DirectoryQuery SearchForAlice() { return DirectoryQuery{kAliceUin, {}, 0, 0, {}, 20, false}; }

ProfileRecord LoadedOwnProfile() {
  ProfileRecord profile;
  profile.uin = kOwnUin;
  profile.nickname = "tester";
  profile.revision = 3;
  return profile;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OperationKindTest,
    ::testing::Values(
        OperationCase{"OwnProfile", [](auto& c, auto& e) { return c.RequestProfile(0, e); },
                      v1::Envelope::kProfileGetRequest, "Loading your profile."},
        OperationCase{"OtherProfile", [](auto& c, auto& e) { return c.RequestProfile(kAliceUin, e); },
                      v1::Envelope::kProfileGetRequest, "Loading the selected profile."},
        OperationCase{"ProfileUpdate", [](auto& c, auto& e) { return c.UpdateProfile(LoadedOwnProfile(), e); },
                      v1::Envelope::kProfileUpdateRequest, "Saving your profile."},
        OperationCase{"Directory", [](auto& c, auto& e) { return c.SearchDirectory(SearchForAlice(), e); },
                      v1::Envelope::kDirectorySearchRequest, "Searching the Global Directory."},
        OperationCase{"ContactRequest", [](auto& c, auto& e) { return c.RequestContact(kBobUin, "hi", e); },
                      v1::Envelope::kContactAuthorizationSend, "Sending the contact request."},
        OperationCase{"Accept",
                      [](auto& c, auto& e) { return c.DecideAuthorization(NumberedUuid(77), true, e); },
                      v1::Envelope::kContactAuthorizationDecision, "Authorizing the contact request."},
        OperationCase{"Decline",
                      [](auto& c, auto& e) { return c.DecideAuthorization(NumberedUuid(78), false, e); },
                      v1::Envelope::kContactAuthorizationDecision, "Declining the contact request."}),
    [](const ::testing::TestParamInfo<OperationCase>& param_info) { return std::string(param_info.param.name); });

// ---- Answers a connection still owed when it ended ----

constexpr char kOwnProfileLost[] = "The answer to your profile request was lost. Reload your profile.";
constexpr char kOtherProfileLost[] = "The answer to the profile request was lost. Open the profile again.";
constexpr char kSaveLost[] = "The answer to your profile save was lost. Reload your profile to see whether it was saved.";
constexpr char kSearchLost[] = "The answer to the directory search was lost. Search again.";
constexpr char kContactRequestLost[] = "The answer to your contact request was lost. Send it again.";
constexpr char kDecisionLost[] =
    "The answer to your authorization decision was lost. Answer the request again if it is still listed.";

struct LostAnswerCase {
  const char* name;
  std::function<bool(SessionCoordinator&, std::string&)> request;
  Payload payload;
  // What the service answers before the connection ends (nothing when it returns no frame).
  std::function<std::string(const std::string& request_id)> answer;
  std::string notice;  // empty: nothing was lost
};

void PrintTo(const LostAnswerCase& param, std::ostream* out) { *out << param.name; }

class LostAnswerTest : public WorkerTest, public ::testing::WithParamInterface<LostAnswerCase> {};

// The service takes a request and the connection ends before its answer (or after it). The
// reconnecting event says, after why the connection ended, that the answer was lost and what to
// do; once the session is back and its first frames are handled, the status says it again, once.
// An answered request says nothing.
TEST_P(LostAnswerTest, AConnectionEndingBeforeTheAnswerSaysItWasLostAndWhatToDo) {
  const LostAnswerCase& c = GetParam();
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  std::string error;
  ASSERT_TRUE(c.request(*coordinator_, error)) << error;
  ASSERT_TRUE(WaitForSent(*first, c.payload, 1));
  const std::string request_id = SentOf(*first, c.payload)[0].request_id();
  if (c.answer) {
    const std::size_t updates = CountOf(SessionEventKind::kUpdated);
    first->PushMessage(c.answer(request_id));
    ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kUpdated, updates + 1, kGenerous));
  }
  auto second = QueueReadyConnection();
  first->PushClose();
  const std::string closed = "The WebSocket session closed.";
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kReconnecting, 1, kGenerous));
  WaitOnline(2);
  // Some idle turns of the new connection.
  ASSERT_TRUE(WaitForTurns());

  std::vector<std::string> reconnecting;
  std::vector<std::string> notices;
  std::size_t online_seen = 0;
  for (const SessionEvent& event : recorder_.Events()) {
    if (event.kind == SessionEventKind::kOnline) ++online_seen;
    if (event.kind == SessionEventKind::kReconnecting) reconnecting.push_back(event.text);
    if (event.text.find("was lost") != std::string::npos && event.kind != SessionEventKind::kReconnecting) {
      EXPECT_EQ(online_seen, 2u) << "said once the session is back";
      EXPECT_EQ(event.kind, SessionEventKind::kUpdated);
      EXPECT_NE(event.snapshot, nullptr);
      notices.push_back(event.text);
    }
  }
  const std::vector<std::string> expected_reconnecting = {c.notice.empty() ? closed : closed + " " + c.notice,
                                                          "Reconnecting to the service."};
  EXPECT_EQ(reconnecting, expected_reconnecting);
  EXPECT_EQ(notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LostAnswerTest,
    ::testing::Values(
        LostAnswerCase{"OwnProfile", [](auto& c, auto& e) { return c.RequestProfile(0, e); },
                       v1::Envelope::kProfileGetRequest, nullptr, kOwnProfileLost},
        LostAnswerCase{"OwnProfileLoaded", [](auto& c, auto& e) { return c.RequestProfile(0, e); },
                       v1::Envelope::kProfileGetRequest,
                       [](const std::string& id) { return testing::ProfileEventFrame(id, kOwnUin, "tester", 3, true); },
                       ""},
        LostAnswerCase{"OtherProfile", [](auto& c, auto& e) { return c.RequestProfile(kAliceUin, e); },
                       v1::Envelope::kProfileGetRequest, nullptr, kOtherProfileLost},
        LostAnswerCase{"ProfileSave", [](auto& c, auto& e) { return c.UpdateProfile(LoadedOwnProfile(), e); },
                       v1::Envelope::kProfileUpdateRequest, nullptr, kSaveLost},
        // Taken, but not yet saved: whether it was saved is still unknown.
        LostAnswerCase{"ProfileSaveAccepted", [](auto& c, auto& e) { return c.UpdateProfile(LoadedOwnProfile(), e); },
                       v1::Envelope::kProfileUpdateRequest,
                       [](const std::string& id) { return AckFrame(id, v1::ACK_KIND_SERVER_ACCEPTED, id); }, kSaveLost},
        LostAnswerCase{"ProfileSaved", [](auto& c, auto& e) { return c.UpdateProfile(LoadedOwnProfile(), e); },
                       v1::Envelope::kProfileUpdateRequest,
                       [](const std::string& id) { return testing::ProfileUpdateResultFrame(id, 4); }, ""},
        LostAnswerCase{"Directory", [](auto& c, auto& e) { return c.SearchDirectory(SearchForAlice(), e); },
                       v1::Envelope::kDirectorySearchRequest, nullptr, kSearchLost},
        LostAnswerCase{"DirectoryAnswered", [](auto& c, auto& e) { return c.SearchDirectory(SearchForAlice(), e); },
                       v1::Envelope::kDirectorySearchRequest,
                       [](const std::string& id) { return testing::DirectoryFrame(id, {}); }, ""},
        LostAnswerCase{"ContactRequest", [](auto& c, auto& e) { return c.RequestContact(kBobUin, "hi", e); },
                       v1::Envelope::kContactAuthorizationSend, nullptr, kContactRequestLost},
        LostAnswerCase{"ContactRequestAccepted", [](auto& c, auto& e) { return c.RequestContact(kBobUin, "hi", e); },
                       v1::Envelope::kContactAuthorizationSend,
                       [](const std::string& id) { return AckFrame(id, v1::ACK_KIND_SERVER_ACCEPTED, id); }, ""},
        LostAnswerCase{"ContactRequestRefused", [](auto& c, auto& e) { return c.RequestContact(kBobUin, "hi", e); },
                       v1::Envelope::kContactAuthorizationSend,
                       [](const std::string& id) { return ProtocolErrorFrame(id, "not_allowed", "Not allowed.", false); },
                       ""},
        LostAnswerCase{"Decision", [](auto& c, auto& e) { return c.DecideAuthorization(NumberedUuid(77), true, e); },
                       v1::Envelope::kContactAuthorizationDecision, nullptr, kDecisionLost},
        LostAnswerCase{"DecisionAccepted",
                       [](auto& c, auto& e) { return c.DecideAuthorization(NumberedUuid(78), false, e); },
                       v1::Envelope::kContactAuthorizationDecision,
                       [](const std::string& id) { return AckFrame(id, v1::ACK_KIND_SERVER_ACCEPTED, id); }, ""}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& param_info) { return std::string(param_info.param.name); });

// Several kinds lost on one connection are told in one status, in the order of the kinds; a
// reconnect that fails first repeats them, and the session that is back tells them once.
TEST_F(WorkerTest, AnswersLostOnOneConnectionAreToldTogetherUntilTheSessionIsBack) {
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  std::string error;
  ASSERT_TRUE(coordinator_->SearchDirectory(SearchForAlice(), error)) << error;
  ASSERT_TRUE(coordinator_->UpdateProfile(LoadedOwnProfile(), error)) << error;
  ASSERT_TRUE(coordinator_->RequestProfile(kAliceUin, error)) << error;
  ASSERT_TRUE(WaitForSent(*first, v1::Envelope::kProfileGetRequest, 1));
  provider_->QueueConnectFailure("Connection refused");
  auto second = QueueReadyConnection();
  first->PushClose();
  WaitOnline(2);
  ASSERT_TRUE(WaitForTurns());

  const std::string lost = std::string(kOtherProfileLost) + " " + kSaveLost + " " + kSearchLost;
  std::vector<std::string> texts;
  for (const SessionEvent& event : recorder_.Events()) {
    if (event.kind == SessionEventKind::kReconnecting || event.text.find("was lost") != std::string::npos) {
      texts.push_back(event.text);
    }
  }
  const std::vector<std::string> expected = {"The WebSocket session closed. " + lost, "Reconnecting to the service.",
                                             "Connection refused. " + lost, "Reconnecting to the service.", lost};
  EXPECT_EQ(texts, expected);
}

TEST_F(WorkerTest, AnOperationWhoseSendFailedIsSentOnTheNextConnection) {
  auto first = QueueReadyConnection();
  std::atomic<int> failures{0};
  hooked_->SetHook([&](const v1::Envelope& envelope) -> std::optional<std::string> {
    if (envelope.has_contact_authorization_send() && failures.fetch_add(1) == 0) {
      return std::string("The WebSocket send timed out.");
    }
    return std::nullopt;
  });
  Start();
  WaitOnline();
  auto second = QueueReadyConnection();
  std::string error;
  ASSERT_TRUE(coordinator_->RequestContact(kBobUin, "please", error)) << error;
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "The WebSocket send timed out.", kGenerous));
  ASSERT_TRUE(WaitForSent(*second, v1::Envelope::kContactAuthorizationSend, 1));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "Sending the contact request.", kGenerous));
  EXPECT_TRUE(SentOf(*first, v1::Envelope::kContactAuthorizationSend).empty());
  const v1::Envelope resent = SentOf(*second, v1::Envelope::kContactAuthorizationSend)[0];
  EXPECT_EQ(resent.contact_authorization_send().recipient_uin(), kBobUin);
  EXPECT_EQ(resent.contact_authorization_send().message(), "please");
  PendingOperation left;
  EXPECT_FALSE(coordinator_->CopyFrontOperation(left));
}

TEST_F(WorkerTest, AnOperationItsEncoderRefusesLeavesTheQueueWithTheSentenceAndTheConnectionStays) {
  auto script = QueueReadyConnection();
  script->SetReceiveWait(1ms);
  Start();
  WaitOnline();
  // The service answers none of them, so the 129th finds every slot awaiting an answer.
  std::string error;
  for (int i = 0; i < 128; ++i) {
    ASSERT_TRUE(coordinator_->RequestProfile(0, error)) << i << ": " << error;
  }
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kProfileGetRequest, 128));
  ASSERT_TRUE(coordinator_->RequestProfile(kAliceUin, error)) << error;
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "Too many profile or directory operations are pending.",
                                kGenerous));
  EXPECT_EQ(SentOf(*script, v1::Envelope::kProfileGetRequest).size(), 128u);
  PendingOperation left;
  EXPECT_FALSE(coordinator_->CopyFrontOperation(left));
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
  EXPECT_EQ(script->CloseCount(), 0u);
}

// ---- The outbox ----

TEST_F(WorkerTest, StoredMessagesGoOutOncePerConnectionWhenTheirRecipientIsAContact) {
  auto script = provider_->QueueConnection();
  script->SetReceiveWait(2ms);
  script->PushMessage(HelloFrame(ServiceHello(kOwnUin)));
  history_->Seed(Stored(NumberedUuid(10), kOwnUin, kAliceUin, "stored while offline", DeliveryState::kPending, {},
                        kStoredAt));
  Start();
  WaitOnline();
  // Alice is no contact yet: the message waits through many turns.
  ASSERT_TRUE(log_->WaitForPrefix("history.LoadPendingOutgoing", 5, kGenerous));
  EXPECT_TRUE(SentOf(*script, v1::Envelope::kMessageSend).empty());

  script->PushMessage(ContactListFrame({MakeContact(kAliceUin, "Alice")}));
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 1));
  // The send makes a heartbeat due; once it is answered the turns read the outbox again.
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kHeartbeat, 1));
  script->PushMessage(testing::HeartbeatFrame(kStoredAt));
  ASSERT_TRUE(WaitForTurns());
  const std::vector<v1::Envelope> sent = SentOf(*script, v1::Envelope::kMessageSend);
  ASSERT_EQ(sent.size(), 1u);  // still pending in the history, yet sent once on this connection
  EXPECT_EQ(sent[0].message_send().client_message_id(), NumberedUuid(10));
  EXPECT_EQ(sent[0].message_send().recipient_uin(), kAliceUin);
  EXPECT_EQ(sent[0].message_send().text(), "stored while offline");
  EXPECT_EQ(sent[0].message_send().sent_at_ms(), kStoredAt);
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "A persisted message was submitted to the service.",
                                kGenerous));

  // Accepted, then delivered: both reach the history and the model.
  script->PushMessage(AckFrame(sent[0].request_id(), v1::ACK_KIND_SERVER_ACCEPTED, "srv-10"));
  script->PushMessage(AckFrame({}, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-10"));
  // Three frames handled since the send: the heartbeat answer and the two acknowledgements.
  ASSERT_TRUE(WaitForTexts(SessionEventKind::kUpdated, "Session state updated.", 3));
  const std::optional<ChatMessage> row = HistoryRow(NumberedUuid(10));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->delivery_state, DeliveryState::kDelivered);
  EXPECT_EQ(row->server_message_id, "srv-10");
}

TEST_F(WorkerTest, SendingFromTheOutboxKeepsTheSelectedContactSoUnreadCountsStayRight) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The contact list was synchronized.", kGenerous));
  coordinator_->ShowConversation(kAliceUin);  // the screen shows Alice's conversation
  StoreOutgoing(kBobUin, "to Bob");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 1));
  script->PushMessage(MessageEventFrame("srv-in-1", NumberedUuid(20), kBobUin, kOwnUin, "from Bob", kStoredAt));
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kIncomingPersisted, 1, kGenerous));
  const std::shared_ptr<const AppModel> model = SnapshotOf("Incoming messages were persisted before acknowledgement.");
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->SelectedContact(), nullptr);
  EXPECT_EQ(model->SelectedContact()->uin, kAliceUin);
  ASSERT_NE(model->FindContact(kBobUin), nullptr);
  EXPECT_EQ(model->FindContact(kBobUin)->unread_count, 1u);
  EXPECT_EQ(model->ConversationWith(kBobUin).size(), 2u);
}

TEST_F(WorkerTest, AStoredMessageOverTheNegotiatedLimitFailsForGoodAndTheConnectionStays) {
  v1::ServerHello hello = ServiceHello(kOwnUin);
  hello.set_max_message_bytes(10);
  auto script = QueueReadyConnection(hello);
  Start();
  WaitOnline();
  const std::string too_long = StoreOutgoing(kAliceUin, "eleven byte");
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The message exceeds the negotiated server limit.",
                                kGenerous));
  std::optional<ChatMessage> row = HistoryRow(too_long);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->delivery_state, DeliveryState::kFailed);
  const std::shared_ptr<const AppModel> model = SnapshotOf("The message exceeds the negotiated server limit.");
  ASSERT_NE(model, nullptr);
  const std::vector<ChatMessage> conversation = model->ConversationWith(kAliceUin);
  ASSERT_EQ(conversation.size(), 1u);
  EXPECT_EQ(conversation[0].delivery_state, DeliveryState::kFailed);

  // The same connection carries the next message.
  const std::string fits = StoreOutgoing(kAliceUin, "short");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 1));
  EXPECT_EQ(SentOf(*script, v1::Envelope::kMessageSend)[0].message_send().client_message_id(), fits);
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
  EXPECT_EQ(CountOf(SessionEventKind::kOnline), 1u);
}

TEST_F(WorkerTest, AStoredMessageWaitsWhileEveryMessageSlotAwaitsTheServiceAnswer) {
  auto script = QueueReadyConnection();
  script->SetReceiveWait(1ms);
  for (std::uint64_t n = 1; n <= 128; ++n) {
    history_->Seed(Stored(NumberedUuid(1000 + n), kOwnUin, kAliceUin, "queued", DeliveryState::kPending, {},
                          kStoredAt + static_cast<std::int64_t>(n)));
  }
  Start();
  WaitOnline();
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 128));
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kHeartbeat, 1));
  // Stored with an older time (a clock set back), so the outbox reads it among the 128 in flight.
  const std::string late = NumberedUuid(2000);
  history_->Seed(Stored(late, kOwnUin, kAliceUin, "late", DeliveryState::kPending, {}, kStoredAt));
  script->PushMessage(testing::HeartbeatFrame(kStoredAt));
  ASSERT_TRUE(WaitForTurns());
  EXPECT_EQ(SentOf(*script, v1::Envelope::kMessageSend).size(), 128u);
  EXPECT_EQ(HistoryRow(late)->delivery_state, DeliveryState::kPending);

  // One acceptance frees a slot, and the waiting message goes out on the same connection.
  const v1::Envelope first = SentOf(*script, v1::Envelope::kMessageSend).at(0);
  script->PushMessage(AckFrame(first.request_id(), v1::ACK_KIND_SERVER_ACCEPTED, "srv-1"));
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 129));
  EXPECT_EQ(SentOf(*script, v1::Envelope::kMessageSend).back().message_send().client_message_id(), late);
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
}

TEST_F(WorkerTest, AMissedHeartbeatAnswerDropsTheConnectionAndTheMessageGoesOutAgain) {
  SessionCoordinatorConfig config = MakeConfig();
  config.liveness_timeout_ms = 100;
  auto first = QueueReadyConnection();
  Start(std::move(config));
  WaitOnline();
  auto second = QueueReadyConnection();
  const std::string client_id = StoreOutgoing(kAliceUin, "are you there");
  // The send makes a heartbeat due at the next idle turn; the service answers nothing.
  ASSERT_TRUE(WaitForSent(*first, v1::Envelope::kHeartbeat, 1));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting,
                                "The service did not answer the heartbeat before the liveness deadline.", kGenerous));
  ASSERT_TRUE(WaitForSent(*second, v1::Envelope::kMessageSend, 1));
  const v1::Envelope before = SentOf(*first, v1::Envelope::kMessageSend).at(0);
  const v1::Envelope after = SentOf(*second, v1::Envelope::kMessageSend).at(0);
  EXPECT_EQ(before.message_send().client_message_id(), client_id);
  EXPECT_EQ(after.message_send().client_message_id(), client_id);
  EXPECT_NE(before.request_id(), after.request_id());
  EXPECT_EQ(first->CloseCount(), 1u);
  // Only the heartbeat was sent after the message while waiting for its answer.
  const std::vector<std::string> frames = first->SentFrames();
  EXPECT_EQ(Decode(frames.back()).payload_case(), v1::Envelope::kHeartbeat);
}

TEST(LivenessTimeoutTest, TakesTheConfiguredTimeElseHalfTheIntervalWithinFiveToFifteenSeconds) {
  struct Case {
    std::int64_t configured_ms;
    std::uint32_t heartbeat_seconds;
    std::int64_t expected_ms;
  };
  for (const Case& c : std::initializer_list<Case>{{100, 30, 100},
                                                    {0, 30, 15000},
                                                    {0, 20, 10000},
                                                    {0, 21, 10000},  // whole seconds: 21 / 2 = 10
                                                    {0, 5, 5000},
                                                    {0, 90, 15000},
                                                    {-1, 20, 10000}}) {
    EXPECT_EQ(LivenessTimeout(c.configured_ms, c.heartbeat_seconds).count(), c.expected_ms)
        << c.configured_ms << " ms configured, " << c.heartbeat_seconds << " s interval";
  }
}

// A stored message makes a heartbeat due at once; what happens next depends on the liveness
// deadline and on whether some frame answers. Times are taken on the worker thread (when the
// heartbeat is handed to the connection and when the drop is reported), so a slow test thread
// cannot stretch or shrink them.
struct LivenessCase {
  const char* name;
  std::int64_t configured_ms;
  std::uint32_t heartbeat_seconds;
  bool answered;
  bool dropped;
  std::chrono::milliseconds earliest;  // a drop: not before this after the heartbeat
  std::chrono::milliseconds latest;    // a drop: before this; no drop: watched this long
};

void PrintTo(const LivenessCase& c, std::ostream* os) { *os << c.name; }

class LivenessTest : public WorkerTest, public ::testing::WithParamInterface<LivenessCase> {};

TEST_P(LivenessTest, DropsOnlyAnUnansweredHeartbeatAfterItsDeadline) {
  const LivenessCase& c = GetParam();
  SessionCoordinatorConfig config = MakeConfig();
  config.liveness_timeout_ms = c.configured_ms;
  v1::ServerHello hello = ServiceHello(kOwnUin);
  hello.set_heartbeat_interval_seconds(c.heartbeat_seconds);
  auto script = QueueReadyConnection(hello);
  std::mutex times_mutex;
  std::optional<std::chrono::steady_clock::time_point> heartbeat_at;
  std::optional<std::chrono::steady_clock::time_point> dropped_at;
  hooked_->SetHook([&, script](const v1::Envelope& envelope) -> std::optional<std::string> {
    if (envelope.payload_case() == v1::Envelope::kHeartbeat) {
      std::lock_guard lock(times_mutex);
      if (!heartbeat_at) heartbeat_at = std::chrono::steady_clock::now();
      if (c.answered) script->PushMessage(testing::PresenceFrame(kAliceUin, v1::PRESENCE_STATUS_AWAY));
    }
    return std::nullopt;
  });
  recorder_.SetReaction([&](const SessionEvent& event) {
    std::lock_guard lock(times_mutex);
    if (event.kind == SessionEventKind::kReconnecting && !dropped_at) dropped_at = std::chrono::steady_clock::now();
  });
  Start(std::move(config));
  WaitOnline();
  StoreOutgoing(kAliceUin, "ping me");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kHeartbeat, 1));
  if (!c.dropped) {
    EXPECT_FALSE(recorder_.WaitForCount(SessionEventKind::kReconnecting, 1, c.latest));
    EXPECT_EQ(script->CloseCount(), 0u);
    coordinator_->Stop();
    return;
  }
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting,
                                "The service did not answer the heartbeat before the liveness deadline.", 20s));
  coordinator_->Stop();
  std::lock_guard lock(times_mutex);
  ASSERT_TRUE(heartbeat_at && dropped_at);
  EXPECT_GE(*dropped_at - *heartbeat_at, c.earliest);
  EXPECT_LT(*dropped_at - *heartbeat_at, c.latest);
}

INSTANTIATE_TEST_SUITE_P(
    Heartbeats, LivenessTest,
    ::testing::Values(
        LivenessCase{"ConfiguredDeadline", 200, 30, false, true, 200ms, 10s},
        // 10 s negotiated: half of it, 5 s (the slow case), well before the 15 s ceiling.
        LivenessCase{"DerivedFromTheNegotiatedInterval", 0, 10, false, true, 5s, 14s},
        LivenessCase{"AnyFrameAnswers", 200, 30, true, false, 0ms, 1s},
        LivenessCase{"BeyondTheClocksRangeNeverExpires", std::numeric_limits<std::int64_t>::max(), 30, false, false,
                     0ms, 500ms}),
    [](const ::testing::TestParamInfo<LivenessCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, AFrameArrivingWhileAMessageAwaitsItsAcceptanceDoesNotPostponeTheHeartbeat) {
  // With the default 30 s interval, a heartbeat re-armed by the frame would not go out for 30 s.
  auto script = QueueReadyConnection();
  hooked_->SetHook([script](const v1::Envelope& envelope) -> std::optional<std::string> {
    if (envelope.payload_case() == v1::Envelope::kMessageSend) {
      script->PushMessage(testing::PresenceFrame(kAliceUin, v1::PRESENCE_STATUS_AWAY));
    }
    return std::nullopt;
  });
  Start();
  WaitOnline();
  StoreOutgoing(kAliceUin, "awaiting acceptance");
  EXPECT_TRUE(WaitForSent(*script, v1::Envelope::kHeartbeat, 1));
}

// The one slow case: the negotiated interval of an idle connection is whole seconds.
TEST_F(WorkerTest, AnIdleConnectionSendsAHeartbeatAfterTheNegotiatedInterval) {
  v1::ServerHello hello = ServiceHello(kOwnUin);
  hello.set_heartbeat_interval_seconds(5);
  auto script = QueueReadyConnection(hello);
  // Both times are taken on the worker: when the last frame before the idle stretch was handled
  // (the contact list) and when the heartbeat is handed to the connection.
  std::mutex times_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_frame_at;
  std::optional<std::chrono::steady_clock::time_point> heartbeat_at;
  recorder_.SetReaction([&](const SessionEvent& event) {
    std::lock_guard lock(times_mutex);
    if (event.text == "The contact list was synchronized.") last_frame_at = std::chrono::steady_clock::now();
  });
  hooked_->SetHook([&](const v1::Envelope& envelope) -> std::optional<std::string> {
    std::lock_guard lock(times_mutex);
    if (envelope.payload_case() == v1::Envelope::kHeartbeat && !heartbeat_at) {
      heartbeat_at = std::chrono::steady_clock::now();
    }
    return std::nullopt;
  });
  Start();
  WaitOnline();
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kHeartbeat, 1, 15s));
  {
    std::lock_guard lock(times_mutex);
    ASSERT_TRUE(last_frame_at && heartbeat_at);
    EXPECT_GE(*heartbeat_at - *last_frame_at, 4900ms);
  }
  EXPECT_GT(SentOf(*script, v1::Envelope::kHeartbeat)[0].heartbeat().sent_at_ms(), 0);
  script->PushMessage(testing::HeartbeatFrame(kStoredAt));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "Session state updated.", kGenerous));
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
  coordinator_->Stop();
}

// ---- Incoming messages and protocol errors ----

TEST_F(WorkerTest, IncomingMessagesAreStoredBeforeTheyAreAcknowledged) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  script->PushMessage(MessageEventFrame("srv-in-7", NumberedUuid(30), kAliceUin, kOwnUin, "hello", kStoredAt));
  script->PushMessage(MessageEventFrame("srv-in-7", NumberedUuid(30), kAliceUin, kOwnUin, "hello", kStoredAt));
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kIncomingPersisted, 2, kGenerous));
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kAcknowledgement, 2));

  // Each acknowledgement follows the record of its message, and the event follows both.
  const std::vector<std::string> entries = log_->Entries();
  std::vector<std::string> order;
  for (const std::string& entry : entries) {
    if (entry.rfind("history.RecordIncoming", 0) == 0 || entry == "connection.Send" ||
        entry.rfind("event 4", 0) == 0) {
      order.push_back(entry);
    }
  }
  const auto first_record = std::find(order.begin(), order.end(), "history.RecordIncoming srv-in-7");
  ASSERT_NE(first_record, order.end());
  const std::vector<std::string> tail(first_record, order.end());
  const std::string persisted = "event 4 Incoming messages were persisted before acknowledgement.";
  const std::vector<std::string> expected = {"history.RecordIncoming srv-in-7", "connection.Send", persisted,
                                             "history.RecordIncoming srv-in-7", "connection.Send", persisted};
  EXPECT_EQ(tail, expected);
  for (const v1::Envelope& ack : SentOf(*script, v1::Envelope::kAcknowledgement)) {
    EXPECT_EQ(ack.acknowledgement().kind(), v1::ACK_KIND_RECIPIENT_DELIVERED);
    EXPECT_EQ(ack.acknowledgement().target_id(), "srv-in-7");
  }
  // The repeated delivery left one row.
  EXPECT_EQ(history_->Rows().size(), 1u);
}

// What arrived stays visible through a drop: the rebuilt model of the next connection lists the
// stranger who wrote and keeps Bob's unread message counted, and so does the service's list that
// follows, which names neither the stranger nor anything about what was read.
TEST_F(WorkerTest, AReconnectKeepsAStrangersConversationAndEveryUnreadCount) {
  constexpr std::uint64_t kStrangerUin = 300003;
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  first->PushMessage(MessageEventFrame("srv-in-1", NumberedUuid(31), kStrangerUin, kOwnUin, "who am I", kStoredAt));
  first->PushMessage(MessageEventFrame("srv-in-2", NumberedUuid(32), kBobUin, kOwnUin, "unread", kStoredAt + 1));
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kIncomingPersisted, 2, kGenerous));

  QueueReadyConnection();
  first->PushClose();
  const std::shared_ptr<const AppModel> online = WaitOnline(2);
  ASSERT_TRUE(WaitForTexts(SessionEventKind::kUpdated, "The contact list was synchronized.", 2));
  const std::shared_ptr<const AppModel> listed = SnapshotOf("The contact list was synchronized.");
  for (const auto& [name, model] : {std::pair{"rebuilt", online}, std::pair{"listed", listed}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(model, nullptr);
    const ContactEntry* bob = model->FindContact(kBobUin);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->unread_count, 1u);
    const ContactEntry* stranger = model->FindContact(kStrangerUin);
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(stranger->display_name, "UIN 300003");
    EXPECT_EQ(stranger->unread_count, 1u);
    EXPECT_EQ(model->ConversationWith(kStrangerUin).size(), 1u);
  }
  // The service's contacts first, in its order, then the stranger.
  std::vector<std::uint64_t> order;
  for (const ContactEntry& contact : listed->contacts) order.push_back(contact.uin);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{kAliceUin, kBobUin, kStrangerUin}));
}

// The snapshot of the last event of this kind once count of them have come.
std::shared_ptr<const AppModel> LastSnapshotOf(const EventRecorder& recorder, SessionEventKind kind, std::size_t count) {
  EXPECT_TRUE(recorder.WaitForCount(kind, count, kGenerous));
  std::shared_ptr<const AppModel> found;
  for (const SessionEvent& event : recorder.Events()) {
    if (event.kind == kind) found = event.snapshot;
  }
  return found;
}

// The unread counts of Alice and Bob, and the UIN of the selected contact (0: none).
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> CountsAndSelection(const AppModel& model) {
  const ContactEntry* alice = model.FindContact(kAliceUin);
  const ContactEntry* bob = model.FindContact(kBobUin);
  const ContactEntry* selected = model.SelectedContact();
  return {alice == nullptr ? 99 : alice->unread_count, bob == nullptr ? 99 : bob->unread_count,
          selected == nullptr ? 0 : selected->uin};
}

// A message counts as unread unless the screen shows its sender's conversation; showing one reads
// it, and the screen hears of that in an update that leaves the status line alone. Sending from
// the outbox does not move the counting, nor does the service's contact list.
TEST_F(WorkerTest, UnreadCountsFollowTheConversationTheScreenShows) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The contact list was synchronized.", kGenerous));
  struct Step {
    const char* name;
    std::optional<std::uint64_t> show;  // what the screen shows from this step on
    std::vector<std::uint64_t> senders;
    bool to_bob_first = false;  // a message to Bob leaves the outbox before they write
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> expected;  // Alice, Bob, selected
  };
  const std::vector<Step> steps = {
      {"nothing shown yet", std::nullopt, {kAliceUin}, false, {1, 0, 0}},
      {"Alice shown", kAliceUin, {}, false, {0, 0, kAliceUin}},
      {"both write to Alice's screen", std::nullopt, {kAliceUin, kBobUin}, false, {0, 1, kAliceUin}},
      {"a message to Bob goes out", std::nullopt, {kAliceUin}, true, {0, 1, kAliceUin}},
      {"another view covers it", 0, {kAliceUin, kBobUin}, false, {1, 2, 0}},
      {"Bob shown", kBobUin, {kBobUin}, false, {1, 0, kBobUin}},
  };
  std::size_t incoming = 0;
  std::size_t sent = 0;
  int next_id = 40;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t updates = CountOf(SessionEventKind::kUpdated);
    if (step.show) coordinator_->ShowConversation(*step.show);
    if (step.to_bob_first) {
      StoreOutgoing(kBobUin, "to Bob");
      ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, ++sent));
    }
    for (const std::uint64_t sender : step.senders) {
      ++next_id;
      script->PushMessage(MessageEventFrame("srv-in-" + std::to_string(next_id), NumberedUuid(next_id), sender,
                                            kOwnUin, "hello", kStoredAt + next_id));
    }
    std::shared_ptr<const AppModel> model;
    if (step.senders.empty()) {
      // Only the reading: an update with no sentence carries it.
      ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kUpdated, updates + 1, kGenerous));
      const SessionEvent last = recorder_.Events().back();
      EXPECT_EQ(last.kind, SessionEventKind::kUpdated);
      EXPECT_EQ(last.text, "");
      model = last.snapshot;
    } else {
      incoming += step.senders.size();
      model = LastSnapshotOf(recorder_, SessionEventKind::kIncomingPersisted, incoming);
    }
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(CountsAndSelection(*model), step.expected);
  }
}

// A drop keeps which conversation is read and every answer on the screen: the rebuilt model of the
// next connection selects the shown contact (its messages still read as they arrive), keeps the
// other counts, reads what was shown while the connection was down, and holds the page of results
// with its cursor and the profile that was open.
TEST_F(WorkerTest, AReconnectKeepsTheShownConversationTheCountsAndTheAnswersOnTheScreen) {
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The contact list was synchronized.", kGenerous));
  coordinator_->ShowConversation(kAliceUin);
  std::string error;
  ASSERT_TRUE(coordinator_->SearchDirectory(SearchForAlice(), error)) << error;
  ASSERT_TRUE(WaitForSent(*first, v1::Envelope::kDirectorySearchRequest, 1));
  first->PushMessage(testing::DirectoryFrame(
      SentOf(*first, v1::Envelope::kDirectorySearchRequest)[0].request_id(),
      {testing::DirectoryRow(kAliceUin, "Al", v1::PRESENCE_STATUS_ONLINE, true),
       testing::DirectoryRow(300003, "Pat", v1::PRESENCE_STATUS_AWAY, false)},
      "next-page"));
  ASSERT_TRUE(coordinator_->RequestProfile(kAliceUin, error)) << error;
  ASSERT_TRUE(WaitForSent(*first, v1::Envelope::kProfileGetRequest, 1));
  first->PushMessage(testing::ProfileEventFrame(SentOf(*first, v1::Envelope::kProfileGetRequest)[0].request_id(),
                                                kAliceUin, "Al", 2, false));
  first->PushMessage(MessageEventFrame("srv-in-1", NumberedUuid(51), kBobUin, kOwnUin, "b1", kStoredAt + 1));
  first->PushMessage(MessageEventFrame("srv-in-2", NumberedUuid(52), kBobUin, kOwnUin, "b2", kStoredAt + 2));
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kIncomingPersisted, 2, kGenerous));

  // Down, and no connection to be had: the screen shows Bob, then Alice again, meanwhile.
  provider_->QueueConnectFailure("Connection refused");
  first->PushClose();
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "Connection refused", kGenerous));
  coordinator_->ShowConversation(kBobUin);
  coordinator_->ShowConversation(kAliceUin);
  auto second = QueueReadyConnection();
  const std::shared_ptr<const AppModel> online = WaitOnline(2);
  ASSERT_NE(online, nullptr);
  // Rebuilt from the history, which knows Bob alone; Bob was shown while the connection was down.
  EXPECT_EQ(online->FindContact(kAliceUin), nullptr);
  EXPECT_EQ(CountsAndSelection(*online), std::make_tuple(99u, 0u, 0u));
  ASSERT_EQ(online->directory_results.size(), 2u);
  EXPECT_EQ(online->directory_results[1].uin, 300003u);
  EXPECT_EQ(online->directory_cursor, "next-page");
  ASSERT_TRUE(online->viewed_profile.has_value());
  EXPECT_EQ(online->viewed_profile->uin, kAliceUin);
  EXPECT_EQ(online->viewed_profile->nickname, "Al");

  // Once the service lists Alice she is selected, and her messages are read as they arrive.
  ASSERT_TRUE(WaitForTexts(SessionEventKind::kUpdated, "The contact list was synchronized.", 2));
  const std::shared_ptr<const AppModel> listed = SnapshotOf("The contact list was synchronized.");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(CountsAndSelection(*listed), std::make_tuple(0u, 0u, kAliceUin));
  second->PushMessage(MessageEventFrame("srv-in-3", NumberedUuid(53), kAliceUin, kOwnUin, "a1", kStoredAt + 3));
  second->PushMessage(MessageEventFrame("srv-in-4", NumberedUuid(54), kBobUin, kOwnUin, "b3", kStoredAt + 4));
  const std::shared_ptr<const AppModel> later = LastSnapshotOf(recorder_, SessionEventKind::kIncomingPersisted, 4);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(CountsAndSelection(*later), std::make_tuple(0u, 1u, kAliceUin));
  EXPECT_EQ(later->directory_cursor, "next-page");
}

TEST_F(WorkerTest, ARetryableErrorAboutAMessageReconnectsAndSendsItAgain) {
  auto first = QueueReadyConnection();
  Start();
  WaitOnline();
  auto second = QueueReadyConnection();
  const std::string client_id = StoreOutgoing(kAliceUin, "retry me");
  ASSERT_TRUE(WaitForSent(*first, v1::Envelope::kMessageSend, 1));
  first->PushMessage(ProtocolErrorFrame(SentOf(*first, v1::Envelope::kMessageSend)[0].request_id(), "busy", "", true));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kReconnecting, "busy", kGenerous));
  ASSERT_TRUE(WaitForSent(*second, v1::Envelope::kMessageSend, 1));
  EXPECT_EQ(SentOf(*second, v1::Envelope::kMessageSend)[0].message_send().client_message_id(), client_id);
  EXPECT_EQ(HistoryRow(client_id)->delivery_state, DeliveryState::kPending);
}

TEST_F(WorkerTest, ANonRetryableErrorAboutAMessageFailsItInTheHistoryThenEndsTheSession) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  const std::string client_id = StoreOutgoing(kAliceUin, "refused");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 1));
  script->PushMessage(ProtocolErrorFrame(SentOf(*script, v1::Envelope::kMessageSend)[0].request_id(), "blocked",
                                         "The recipient does not accept messages.", false));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kError, "The recipient does not accept messages.", kGenerous));
  coordinator_->Stop();
  EXPECT_EQ(HistoryRow(client_id)->delivery_state, DeliveryState::kFailed);
  EXPECT_EQ(Kinds().back(), SessionEventKind::kError);
  EXPECT_EQ(script->CloseCount(), 1u);
  std::string error;
  EXPECT_FALSE(coordinator_->RequestProfile(0, error));
  EXPECT_EQ(error, "The live session is not running.");
}

// The refusal ends the session, and its last event is the only one that can tell the interface
// that the message failed: it brings the model with the message failed and the session in error.
TEST_F(WorkerTest, TheErrorEventOfARefusedMessageCarriesTheModelWithTheMessageFailed) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  const std::string kept_id = StoreOutgoing(kBobUin, "kept");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 1));
  const std::string client_id = StoreOutgoing(kAliceUin, "refused");
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kMessageSend, 2));
  script->PushMessage(ProtocolErrorFrame(SentOf(*script, v1::Envelope::kMessageSend)[1].request_id(), "blocked",
                                         "The recipient does not accept messages.", false));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kError, "The recipient does not accept messages.", kGenerous));
  coordinator_->Stop();

  const SessionEvent last = recorder_.Events().back();
  ASSERT_EQ(last.kind, SessionEventKind::kError);
  ASSERT_NE(last.snapshot, nullptr);
  EXPECT_EQ(last.snapshot->connection_state, ConnectionState::kError);
  for (const ContactEntry& contact : last.snapshot->contacts) {
    EXPECT_EQ(contact.presence, Presence::kOffline) << contact.uin;
  }
  std::map<std::string, DeliveryState> states;
  for (const ChatMessage& message : last.snapshot->messages) states[message.client_message_id] = message.delivery_state;
  EXPECT_EQ(states, (std::map<std::string, DeliveryState>{{kept_id, DeliveryState::kPending},
                                                          {client_id, DeliveryState::kFailed}}));
  EXPECT_EQ(CountOf(SessionEventKind::kError), 1u);
  EXPECT_EQ(CountOf(SessionEventKind::kStopped), 0u);
}

TEST_F(WorkerTest, AnAuthorizationResultIsAcknowledgedAsProcessed) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  script->PushMessage(testing::AuthorizationResultFrame(NumberedUuid(40), kBobUin, "Bob", true));
  ASSERT_TRUE(WaitForSent(*script, v1::Envelope::kAcknowledgement, 1));
  const v1::Envelope ack = SentOf(*script, v1::Envelope::kAcknowledgement)[0];
  EXPECT_EQ(ack.acknowledgement().kind(), v1::ACK_KIND_EVENT_PROCESSED);
  EXPECT_EQ(ack.acknowledgement().target_id(), NumberedUuid(40));
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kUpdated, "The contact request was accepted.", kGenerous));
}

struct FatalFrameCase {
  const char* name;
  std::function<std::string()> frame;
  const char* text;
};

void PrintTo(const FatalFrameCase& param, std::ostream* out) { *out << param.name; }

class FatalFrameTest : public WorkerTest, public ::testing::WithParamInterface<FatalFrameCase> {};

TEST_P(FatalFrameTest, EndsTheSessionWithoutReconnecting) {
  auto script = QueueReadyConnection();
  QueueReadyConnection();  // never used
  Start();
  WaitOnline();
  script->PushMessage(GetParam().frame());
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kError, GetParam().text, kGenerous));
  coordinator_->Stop();
  EXPECT_EQ(Kinds().back(), SessionEventKind::kError);
  EXPECT_EQ(recorder_.Events().back().snapshot, nullptr);
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
  EXPECT_EQ(script->CloseCount(), 1u);
  EXPECT_EQ(log_->EntriesWithPrefix("provider.Connect").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FatalFrameTest,
    ::testing::Values(FatalFrameCase{"Revoked", [] { return testing::RevokedFrame(); },
                                     "The current session was revoked."},
                      FatalFrameCase{"NotAnEnvelope", [] { return std::string("\x12\x10short", 7); },
                                     "The server frame is not valid protocol v1."},
                      FatalFrameCase{"FatalError",
                                     [] { return ProtocolErrorFrame({}, "account_closed", "", false); },
                                     "account_closed"},
                      FatalFrameCase{"SecondHello", [] { return HelloFrame(ServiceHello(kOwnUin)); },
                                     "The server sent a duplicate session hello."},
                      // A protocol error without code and message still ends with a sentence.
                      FatalFrameCase{"SilentError", [] { return ProtocolErrorFrame({}, "", "", false); },
                                     "The service ended the session."}),
    [](const ::testing::TestParamInfo<FatalFrameCase>& param_info) { return std::string(param_info.param.name); });

// ---- History failures ----

struct HistoryFailureCase {
  const char* name;
  HistoryOperation operation;
  const char* sentence;  // empty: the history gives no reason
  // Brings the session to the point where the operation is used.
  std::function<void(WorkerTest&, SessionCoordinator&, ConnectionScript&)> provoke;
  const char* fatal;
};

void PrintTo(const HistoryFailureCase& param, std::ostream* out) { *out << param.name; }

class HistoryFailureTest : public WorkerTest, public ::testing::WithParamInterface<HistoryFailureCase> {};

// An own message is sent, then the service's answer to it arrives.
void SendThenAnswer(WorkerTest& test, ConnectionScript& script, bool deliver) {
  test.StoreOutgoing(kAliceUin, "to Alice");
  ASSERT_TRUE(WaitForSent(script, v1::Envelope::kMessageSend, 1));
  const std::string request_id = SentOf(script, v1::Envelope::kMessageSend)[0].request_id();
  if (deliver) {
    script.PushMessage(AckFrame(request_id, v1::ACK_KIND_SERVER_ACCEPTED, "srv-a"));
    script.PushMessage(AckFrame({}, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-a"));
  } else {
    script.PushMessage(ProtocolErrorFrame(request_id, "no", "Refused.", false));
  }
}

// What brings the session to the failing operation.
void NothingMore(WorkerTest&, SessionCoordinator&, ConnectionScript&) {}
void SendAndDeliver(WorkerTest& test, SessionCoordinator&, ConnectionScript& script) {
  SendThenAnswer(test, script, true);
}
void SendAndRefuse(WorkerTest& test, SessionCoordinator&, ConnectionScript& script) {
  SendThenAnswer(test, script, false);
}
void ReceiveFromAlice(WorkerTest&, SessionCoordinator&, ConnectionScript& script) {
  script.PushMessage(MessageEventFrame("srv-i", NumberedUuid(50), kAliceUin, kOwnUin, "hi", kStoredAt));
}

TEST_P(HistoryFailureTest, EndsTheSessionWithItsSentence) {
  auto script = QueueReadyConnection();
  QueueReadyConnection();
  Start();
  WaitOnline();
  history_->FailOperation(GetParam().operation, GetParam().sentence);
  GetParam().provoke(*this, *coordinator_, *script);
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kError, GetParam().fatal, kGenerous))
      << (recorder_.Events().empty() ? "" : recorder_.Events().back().text);
  coordinator_->Stop();
  EXPECT_EQ(Kinds().back(), SessionEventKind::kError);
  EXPECT_EQ(CountOf(SessionEventKind::kReconnecting), 0u);
  EXPECT_EQ(script->CloseCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, HistoryFailureTest,
    ::testing::Values(
        HistoryFailureCase{"PendingLoad", HistoryOperation::kLoadPendingOutgoing, "The disk is gone.", NothingMore,
                           "Pending message recovery failed: The disk is gone."},
        // A load refused without a sentence must not pass for an empty outbox.
        HistoryFailureCase{"PendingLoadWithoutReason", HistoryOperation::kLoadPendingOutgoing, "", NothingMore,
                           "Pending message recovery failed: The history operation failed."},
        HistoryFailureCase{"Accepted", HistoryOperation::kMarkServerAccepted, "The disk is full.", SendAndDeliver,
                           "Outgoing acceptance persistence failed: The disk is full."},
        HistoryFailureCase{"AcceptedWithoutReason", HistoryOperation::kMarkServerAccepted, "", SendAndDeliver,
                           "Outgoing acceptance persistence failed: The history operation failed."},
        HistoryFailureCase{"Delivered", HistoryOperation::kMarkDelivered, "", SendAndDeliver,
                           "Outgoing delivery persistence failed: The history operation failed."},
        HistoryFailureCase{"Rejected", HistoryOperation::kMarkRejected, "The disk is full.", SendAndRefuse,
                           "Outgoing rejection persistence failed: The disk is full."},
        HistoryFailureCase{"Incoming", HistoryOperation::kRecordIncoming, "The disk is full.", ReceiveFromAlice,
                           "Incoming persistence failed: The disk is full."},
        HistoryFailureCase{"IncomingWithoutReason", HistoryOperation::kRecordIncoming, "", ReceiveFromAlice,
                           "Incoming persistence failed: The history operation failed."}),
    [](const ::testing::TestParamInfo<HistoryFailureCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(WorkerTest, AnIncomingMessageWhoseRecordFailedIsNeverAcknowledged) {
  auto script = QueueReadyConnection();
  Start();
  WaitOnline();
  history_->FailOperation(HistoryOperation::kRecordIncoming, "The disk is full.");
  script->PushMessage(MessageEventFrame("srv-x", NumberedUuid(60), kAliceUin, kOwnUin, "lost?", kStoredAt));
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kError, 1, kGenerous));
  coordinator_->Stop();
  EXPECT_TRUE(SentOf(*script, v1::Envelope::kAcknowledgement).empty());
}

TEST_F(WorkerTest, AFailedRestoreEndsTheSessionBeforeAnyHello) {
  struct Case {
    std::function<void(MemoryHistory&)> setup;
    const char* fatal;
  };
  const Case cases[] = {
      {[](MemoryHistory& h) { h.FailOperation(HistoryOperation::kLoadRecent, "file is not a database"); },
       "Protected history recovery failed: file is not a database"},
      // A load refused without a sentence must not pass for an empty history.
      {[](MemoryHistory& h) { h.FailOperation(HistoryOperation::kLoadRecent, ""); },
       "Protected history recovery failed: The history operation failed."},
      // A stored message between two other accounts cannot be part of this account's model.
      {[](MemoryHistory& h) {
         h.Seed(Stored(NumberedUuid(70), kAliceUin, kBobUin, "not ours", DeliveryState::kDelivered, "srv-70"));
       },
       "Protected history contains an invalid message."},
  };
  for (const Case& c : cases) {
    log_ = std::make_shared<CallLog>();
    history_ = std::make_shared<MemoryHistory>(kOwnUin, log_);
    provider_ = std::make_shared<ScriptedConnectionProvider>(log_);
    hooked_ = std::make_shared<HookedProvider>(provider_);
    EventRecorder recorder(log_);
    c.setup(*history_);
    auto script = QueueReadyConnection();
    SessionCoordinatorConfig config = MakeConfig();
    SessionCoordinator coordinator(std::move(config), recorder.Sink());
    ASSERT_TRUE(coordinator.Start());
    ASSERT_TRUE(recorder.WaitFor(SessionEventKind::kError, c.fatal, kGenerous)) << c.fatal;
    coordinator.Stop();
    EXPECT_TRUE(script->SentFrames().empty()) << c.fatal;
    EXPECT_EQ(script->CloseCount(), 1u) << c.fatal;  // the opened connection was released
    EXPECT_EQ(recorder.Events().size(), 2u) << c.fatal;
  }
}

// ---- RestoreHistoryMessage ----

TEST(RestoreHistoryMessageTest, TellsWhetherTheModelRefusedTheStoredMessage) {
  AppModel model(kOwnUin, "Me", SessionRoute{std::string(kDefaultAuthorityHost), "", "primary"});
  const ChatMessage good = Stored(NumberedUuid(1), kAliceUin, kOwnUin, "hi", DeliveryState::kDelivered, "srv-1");
  EXPECT_FALSE(RestoreHistoryMessage(model, good));
  ASSERT_EQ(model.messages.size(), 1u);
  EXPECT_EQ(model.messages[0].body, "hi");
  EXPECT_TRUE(model.HasContact(kAliceUin));  // a contact is made for the stored conversation
  EXPECT_TRUE(RestoreHistoryMessage(model, good));  // the same client message ID again
  EXPECT_TRUE(RestoreHistoryMessage(
      model, Stored(NumberedUuid(2), kAliceUin, kBobUin, "not ours", DeliveryState::kDelivered, "srv-2")));
  EXPECT_EQ(model.messages.size(), 1u);
  // Another sender's message under a client ID the model holds is left out, not refused: the
  // history may hold it, and it is no fault of the history.
  for (const std::uint64_t sender : {kOwnUin, kBobUin}) {
    SCOPED_TRACE(sender);
    EXPECT_FALSE(RestoreHistoryMessage(model, Stored(NumberedUuid(1), sender, sender == kOwnUin ? kAliceUin : kOwnUin,
                                                     "same id", DeliveryState::kDelivered, "srv-3")));
    EXPECT_EQ(model.messages.size(), 1u);
  }
}

}  // namespace
}  // namespace zelk::tui
