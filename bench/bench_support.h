// What the history and session benchmarks share: the accounts and key, numbered message IDs,
// throw-away data roots on tmpfs or the disk, histories filled to a size, and the benchmark of
// the history's durable record of one received message.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "storage/history_store.h"

namespace zelk::tui::bench {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kOwnUin = 100001;
inline constexpr std::uint64_t kPeerUin = 100002;
inline const std::string kKey(64, 'e');

// A canonical UUID numbered n.
inline std::string Uuid(std::uint64_t n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0f0e0d0c-0b0a-4908-8706-%012llx", static_cast<unsigned long long>(n));
  return buffer;
}

// The disk the benchmarks write to: /var/tmp unless ZELK_BENCH_DISK_DIR names another directory.
inline fs::path DiskBase() {
  if (const char* dir = std::getenv("ZELK_BENCH_DISK_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return "/var/tmp";
}

// A fresh data root below `base`, removed with the object; empty when it could not be made.
class TempRoot {
 public:
  explicit TempRoot(const fs::path& base) {
    std::string pattern = (base / "zelk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A history of `total` messages of 120 bytes: `pending` own pending ones, the rest delivered
// incoming ones, times interleaved. Filled in one transaction straight through SQL.
inline bool FillHistory(const fs::path& root, int total, int pending, std::string& error) {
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

// Each iteration: the durable record of one received message of 120 bytes in a history below
// `base` that held range(0) messages at the start, nothing else.
inline void RecordIncomingOn(benchmark::State& state, const fs::path& base) {
  TempRoot root(base);
  HistoryStore store;
  std::string error;
  if (root.path().empty() || !FillHistory(root.path(), static_cast<int>(state.range(0)), 0, error) ||
      !store.Open(kOwnUin, kKey, error, root.path())) {
    state.SkipWithError(("cannot open a history below " + base.string() + ": " + error).c_str());
    return;
  }
  ChatMessage message;
  message.sender_uin = kPeerUin;
  message.recipient_uin = kOwnUin;
  message.body = std::string(120, 'm');
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    message.server_message_id = "incoming-" + std::to_string(n);
    message.client_message_id = Uuid(1000000000 + n);
    message.unix_milliseconds = 1700000000000 + static_cast<std::int64_t>(n);
    bool inserted = false;
    if (!store.RecordIncoming(message, inserted, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace zelk::tui::bench
