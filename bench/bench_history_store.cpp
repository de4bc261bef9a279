// Cost of the history operations the live session runs most: one durable incoming record per
// received message (synchronous=FULL, so every commit syncs: on tmpfs and on the disk), the
// model rebuild from the newest 5000 messages, and the outbox load of every online turn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "storage/history_store.h"

namespace zelk::tui {
namespace {

using namespace bench;

// Arg: the messages the history holds already.
void BM_RecordIncoming_Tmpfs(benchmark::State& state) { RecordIncomingOn(state, "/dev/shm"); }
void BM_RecordIncoming_Disk(benchmark::State& state) { RecordIncomingOn(state, DiskBase()); }
BENCHMARK(BM_RecordIncoming_Tmpfs)->Arg(0)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordIncoming_Disk)->Arg(0)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// LoadRecent(5000) over a history of range(0) messages.
void BM_LoadRecent5000(benchmark::State& state) {
  TempRoot root("/dev/shm");
  std::string error;
  HistoryStore store;
  if (!FillHistory(root.path(), static_cast<int>(state.range(0)), 128, error) ||
      !store.Open(kOwnUin, kKey, error, root.path())) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto messages = store.LoadRecent(5000, error);
    if (messages.size() != 5000) {
      state.SkipWithError("LoadRecent returned fewer rows than asked for.");
      break;
    }
    benchmark::DoNotOptimize(messages.data());
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_LoadRecent5000)->Arg(6000)->Arg(50000)->Unit(benchmark::kMillisecond);

// LoadPendingOutgoing(128), as every online turn asks, with range(0) pending rows among 50000.
void BM_LoadPendingOutgoing(benchmark::State& state) {
  TempRoot root("/dev/shm");
  std::string error;
  HistoryStore store;
  const int pending = static_cast<int>(state.range(0));
  if (!FillHistory(root.path(), 50000, pending, error) ||
      !store.Open(kOwnUin, kKey, error, root.path())) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::size_t expected = pending < 128 ? static_cast<std::size_t>(pending) : 128;
  for (auto _ : state) {
    auto messages = store.LoadPendingOutgoing(128, error);
    if (messages.size() != expected) {
      state.SkipWithError("LoadPendingOutgoing returned an unexpected number of rows.");
      break;
    }
    benchmark::DoNotOptimize(messages.data());
  }
}
BENCHMARK(BM_LoadPendingOutgoing)->Arg(0)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk::tui
