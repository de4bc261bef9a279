// Cost of the history operations the live session runs most: one durable incoming record per
// received message (synchronous=FULL, so every commit syncs: on tmpfs and on the disk), the
// model rebuild from the newest 5000 messages, and the outbox load of every online turn.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "storage/history_store.h"

namespace zelk::tui {
namespace {

using namespace bench;

void BM_RecordIncoming_Tmpfs(benchmark::State& state) { RecordIncomingOn(state, "/dev/shm"); }
void BM_RecordIncoming_Disk(benchmark::State& state) { RecordIncomingOn(state, DiskBase()); }
BENCHMARK(BM_RecordIncoming_Tmpfs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordIncoming_Disk)->Unit(benchmark::kMicrosecond);

// A history of `total` messages of 120 bytes: `pending` own pending ones, the rest delivered
// incoming ones, times interleaved. Filled in one transaction straight through SQL.
bool FillHistory(const fs::path& root, int total, int pending, std::string& error) {
  HistoryStore store;
  if (!store.Open(kOwnUin, kKey, error, root)) return false;
  store.Close();
  const fs::path file = root / "zelk2" / std::to_string(kOwnUin) / "history.sqlite3";
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_key(db, kKey.data(), static_cast<int>(kKey.size())) == SQLITE_OK &&
            ExecSql(db, "PRAGMA cipher_log_level = NONE;", error) &&
            ExecSql(db, "BEGIN;", error) &&
            PrepareStatement(db,
                             "INSERT INTO messages(server_message_id, client_message_id,"
                             " sender_uin, recipient_uin, peer_uin, body, unix_milliseconds,"
                             " delivery_state) VALUES(?, ?, ?, ?, ?, ?, ?, ?);",
                             &insert, error);
  const std::string body(120, 'b');
  const int pending_every = pending > 0 ? total / pending : 0;
  int pending_left = pending;
  for (int i = 0; ok && i < total; ++i) {
    const bool own = pending_left > 0 && i % pending_every == 0;
    if (own) --pending_left;
    const std::string server = "srv-" + std::to_string(i);
    const std::string client = Uuid(static_cast<std::uint64_t>(i));
    if (own) {
      sqlite3_bind_null(insert, 1);
    } else {
      sqlite3_bind_text(insert, 1, server.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(insert, 2, client.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(own ? kOwnUin : kPeerUin));
    sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(own ? kPeerUin : kOwnUin));
    sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(kPeerUin));
    sqlite3_bind_text(insert, 6, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 7, 1700000000000 + i);
    sqlite3_bind_int(insert, 8, own ? 0 : 2);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    if (!ok) error = sqlite3_errmsg(db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (ok) ok = ExecSql(db, "COMMIT;", error);
  sqlite3_close(db);
  return ok;
}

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
