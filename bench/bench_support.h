// What the history and session benchmarks share: the accounts and key, numbered message IDs,
// throw-away data roots on tmpfs or the disk, and the benchmark of the history's durable record
// of one received message.
#pragma once

#include <benchmark/benchmark.h>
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

// Each iteration: the durable record of one received message of 120 bytes in a fresh history
// below `base`, nothing else.
inline void RecordIncomingOn(benchmark::State& state, const fs::path& base) {
  TempRoot root(base);
  HistoryStore store;
  std::string error;
  if (root.path().empty() || !store.Open(kOwnUin, kKey, error, root.path())) {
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
    message.server_message_id = "srv-" + std::to_string(n);
    message.client_message_id = Uuid(n);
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
