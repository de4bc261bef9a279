// The signed-in session through the whole stack (stand-in service on loopback, libcurl WebSocket,
// session worker, protocol engine, encrypted history), with histories of 0, 5,000 and 50,000
// messages: incoming messages persisted and acknowledged per second against the history's
// durable record alone on the same disk, the idle latencies of both directions, and coming online
// again (model rebuild and history loads). The disk is /var/tmp unless ZELK_BENCH_DISK_DIR names
// another directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bench/bench_support.h"
#include "model/app_model.h"
#include "proto/zelk_protocol.pb.h"
#include "service/service_endpoint.h"
#include "session/session_coordinator.h"
#include "session/session_worker.h"
#include "storage/history_store.h"
#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace zelk::tui {
namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
namespace v1 = zelk::protocol::v1;

const std::string kToken(43, 't');
const std::string kBody(120, 'm');
constexpr auto kBatchTimeout = std::chrono::seconds(60);

// The history's durable record of one received message, nothing else; Arg: the messages the
// history holds already.
void BM_RecordIncomingAlone(benchmark::State& state) { RecordIncomingOn(state, DiskBase()); }
BENCHMARK(BM_RecordIncomingAlone)->Arg(0)->Arg(5000)->Arg(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Counts the session's events and keeps the time of the last incoming-persisted one.
class Progress {
 public:
  SessionEventSink Sink() {
    return [this](const SessionEvent& event) {
      {
        std::lock_guard lock(mutex_);
        online_ = online_ || event.kind == SessionEventKind::kOnline;
        failed_ = failed_ || event.kind == SessionEventKind::kError;
        ++events_;
        if (event.kind == SessionEventKind::kIncomingPersisted) {
          ++persisted_;
          persisted_at_ = Clock::now();
        }
      }
      changed_.notify_all();
    };
  }
  bool WaitOnline() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBatchTimeout, [&] { return online_ || failed_; }) && online_;
  }
  // Waits for the nth incoming-persisted event and gives its time.
  bool WaitPersisted(std::size_t nth, Clock::time_point& at) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kBatchTimeout, [&] { return persisted_ >= nth || failed_; }) || failed_) return false;
    at = persisted_at_;
    return true;
  }
  std::size_t Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until some event follows the first count events.
  void WaitEventsAbove(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kBatchTimeout, [&] { return events_ > count || failed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool online_ = false;
  bool failed_ = false;
  std::size_t events_ = 0;
  std::size_t persisted_ = 0;
  Clock::time_point persisted_at_;
};

// A signed-in session online against the stand-in service, over a history on the disk that held
// `history_rows` messages when the session started.
class OnlineSession {
 public:
  OnlineSession(benchmark::State& state, int history_rows, const fs::path& base = DiskBase())
      : root_(base), protocol_(service_) {
    std::string error;
    if (root_.path().empty() || !FillHistory(root_.path(), history_rows, 0, error) ||
        !history_->Open(kOwnUin, kKey, error, root_.path())) {
      state.SkipWithError(("cannot open a history: " + error).c_str());
      return;
    }
    protocol_.AddSession(kToken, kOwnUin);
    protocol_.SetContacts(kOwnUin, {testing::MakeContact(kPeerUin, "Peer")});
    SessionCoordinatorConfig config;
    if (!ParseServiceEndpoint(service_.Origin(), config.endpoint, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    config.uin = kOwnUin;
    config.display_name = "Bench";
    config.session_token = kToken;
    config.client_version = "0.2.02a";
    config.history = history_;
    config.route_check = [] { return true; };  // loopback needs no default route
    coordinator_ = std::make_unique<SessionCoordinator>(std::move(config), progress_.Sink());
    if (!coordinator_->Start() || !progress_.WaitOnline()) {
      state.SkipWithError("the session did not come online");
      return;
    }
    ready_ = true;
  }
  ~OnlineSession() {
    if (coordinator_ != nullptr) coordinator_->Stop();
  }

  bool ready() const { return ready_; }
  testing::StandInProtocol& protocol() { return protocol_; }
  SessionCoordinator& coordinator() { return *coordinator_; }
  HistoryStore& history() { return *history_; }
  Progress& progress() { return progress_; }

 private:
  TempRoot root_;
  std::shared_ptr<HistoryStore> history_ = std::make_shared<HistoryStore>();
  testing::StandInService service_;
  testing::StandInProtocol protocol_;
  Progress progress_;
  std::unique_ptr<SessionCoordinator> coordinator_;
  bool ready_ = false;
};

// Each iteration: the service sends a batch of range(0) messages from another account at once;
// it ends when the session has stored and acknowledged every one of them. range(1): the messages
// the history held when the session started.
void BM_IncomingThroughSession(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  OnlineSession session(state, static_cast<int>(state.range(1)));
  if (!session.ready()) return;
  std::size_t delivered = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      session.protocol().DeliverMessage(kPeerUin, kOwnUin, kBody);
    }
    delivered += batch;
    if (!session.protocol().WaitForDeliveredCount(delivered, kBatchTimeout)) {
      state.SkipWithError("the session did not acknowledge every message in time");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
// A fixed number of messages per run (1000), so that every run ends with the same model size.
BENCHMARK(BM_IncomingThroughSession)
    ->Args({1, 0})
    ->Args({1, 5000})
    ->Args({1, 50000})
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingThroughSession)
    ->Args({100, 0})
    ->Args({100, 5000})
    ->Args({100, 50000})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Where the latency benchmarks keep the history: Arg 0 the disk, 1 tmpfs (the same road without
// the cost of syncing to the disk).
fs::path LatencyBase(const benchmark::State& state) { return state.range(0) == 0 ? DiskBase() : fs::path("/dev/shm"); }

// Idle latency of the outgoing road: from SendMessage (which stores the message as pending) to
// the service holding its frame. Between iterations the session settles: the service has
// accepted the message and the worker has recorded that.
void BM_SendMessageToWire(benchmark::State& state) {
  OnlineSession session(state, 5000, LatencyBase(state));
  if (!session.ready()) return;
  std::size_t sent = 0;
  std::string client_id;
  std::string error;
  for (auto _ : state) {
    const auto started = Clock::now();
    if (!session.coordinator().SendMessage(kPeerUin, kBody, client_id, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    ++sent;
    if (!session.protocol().WaitForReceived(v1::Envelope::kMessageSend, sent, kBatchTimeout)) {
      state.SkipWithError("the message did not leave in time");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // Settled once nothing is pending in the history any more.
    for (std::size_t seen = session.progress().Events();
         !session.history().LoadPendingOutgoing(1, error).empty(); seen = session.progress().Events()) {
      session.progress().WaitEventsAbove(seen);
    }
  }
}
BENCHMARK(BM_SendMessageToWire)->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Idle latency of the incoming road: from the service sending one message to the session's
// incoming-persisted event, the history's durable record included.
void BM_IncomingToEvent(benchmark::State& state) {
  OnlineSession session(state, 5000, LatencyBase(state));
  if (!session.ready()) return;
  std::size_t delivered = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    session.protocol().DeliverMessage(kPeerUin, kOwnUin, kBody);
    Clock::time_point persisted_at;
    if (!session.progress().WaitPersisted(++delivered, persisted_at)) {
      state.SkipWithError("the message was not persisted in time");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(persisted_at - started).count());
    // Idle again once the service holds the acknowledgement.
    if (!session.protocol().WaitForDeliveredCount(delivered, kBatchTimeout)) {
      state.SkipWithError("the message was not acknowledged in time");
      break;
    }
  }
}
BENCHMARK(BM_IncomingToEvent)->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Coming online again: what the worker does with the history at every attempt (load the newest
// 5000 settled messages, rebuild its model from them) and at its first turn (load the outbox);
// range(0): the messages in the history, on the disk.
void BM_RebuildOnReconnect(benchmark::State& state) {
  TempRoot root(DiskBase());
  HistoryStore history;
  std::string error;
  if (root.path().empty() || !FillHistory(root.path(), static_cast<int>(state.range(0)), 10, error) ||
      !history.Open(kOwnUin, kKey, error, root.path())) {
    state.SkipWithError(("cannot open a history: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    AppModel model(kOwnUin, "Bench", SessionRoute{std::string(kDefaultAuthorityHost), "", "primary"});
    for (const ChatMessage& message : history.LoadRecent(5000, error)) {
      if (RestoreHistoryMessage(model, message)) {
        state.SkipWithError("a stored message was refused");
        return;
      }
    }
    benchmark::DoNotOptimize(history.LoadPendingOutgoing(128, error));
    benchmark::DoNotOptimize(model.messages.size());
  }
}
BENCHMARK(BM_RebuildOnReconnect)->Arg(5000)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::tui
