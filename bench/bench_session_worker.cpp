// Incoming messages per second that a signed-in session persists and acknowledges through the
// whole stack (stand-in service on loopback, libcurl WebSocket, session worker, protocol engine,
// encrypted history), against the history's durable record alone on the same disk. The disk is
// /var/tmp unless ZELK_BENCH_DISK_DIR names another directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bench/bench_support.h"
#include "service/service_endpoint.h"
#include "session/session_coordinator.h"
#include "storage/history_store.h"
#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace zelk::tui {
namespace {

using namespace bench;

const std::string kToken(43, 't');
const std::string kBody(120, 'm');
constexpr auto kBatchTimeout = std::chrono::seconds(60);

// The history's durable record of one received message, nothing else.
void BM_RecordIncomingAlone(benchmark::State& state) { RecordIncomingOn(state, DiskBase()); }
BENCHMARK(BM_RecordIncomingAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Counts the session's online and incoming-persisted events.
class Progress {
 public:
  SessionEventSink Sink() {
    return [this](const SessionEvent& event) {
      {
        std::lock_guard lock(mutex_);
        online_ = online_ || event.kind == SessionEventKind::kOnline;
        failed_ = failed_ || event.kind == SessionEventKind::kError;
      }
      changed_.notify_all();
    };
  }
  bool WaitOnline() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBatchTimeout, [&] { return online_ || failed_; }) && online_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool online_ = false;
  bool failed_ = false;
};

// Each iteration: the service sends a batch of range(0) messages from another account at once;
// it ends when the session has stored and acknowledged every one of them.
void BM_IncomingThroughSession(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  TempRoot root(DiskBase());
  auto history = std::make_shared<HistoryStore>();
  std::string error;
  if (root.path().empty() || !history->Open(kOwnUin, kKey, error, root.path())) {
    state.SkipWithError(("cannot open a history: " + error).c_str());
    return;
  }
  testing::StandInService service;
  testing::StandInProtocol protocol(service);
  protocol.AddSession(kToken, kOwnUin);
  protocol.SetContacts(kOwnUin, {testing::MakeContact(kPeerUin, "Peer")});

  SessionCoordinatorConfig config;
  if (!ParseServiceEndpoint(service.Origin(), config.endpoint, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  config.uin = kOwnUin;
  config.display_name = "Bench";
  config.session_token = kToken;
  config.client_version = "0.2.02a";
  config.history = history;
  config.route_check = [] { return true; };  // loopback needs no default route
  Progress progress;
  SessionCoordinator coordinator(std::move(config), progress.Sink());
  if (!coordinator.Start() || !progress.WaitOnline()) {
    state.SkipWithError("the session did not come online");
    return;
  }

  std::size_t delivered = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      protocol.DeliverMessage(kPeerUin, kOwnUin, kBody);
    }
    delivered += batch;
    if (!protocol.WaitForDeliveredCount(delivered, kBatchTimeout)) {
      state.SkipWithError("the session did not acknowledge every message in time");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  coordinator.Stop();
}
// A fixed number of batches, so that every run ends with the same number of messages (1000) in
// the session's model, which every event copies whole.
BENCHMARK(BM_IncomingThroughSession)->Arg(1)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingThroughSession)->Arg(100)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::tui
