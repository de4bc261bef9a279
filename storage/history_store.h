// The protected message history of one signed-in account: an SQLCipher-encrypted SQLite file per
// account below the user's data directory, behind the SessionHistory interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "storage/session_history.h"

// SQLite's handle types (declared the same way by sqlite3.h).
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace zelk::tui {

struct HistoryFolder;

// A history key is this many characters of 0-9 and a-f (32 random bytes, written in hexadecimal).
inline constexpr std::size_t kHistoryKeyLength = 64;

// True exactly for a text of the form of a history key.
bool IsHistoryKey(std::string_view key) noexcept;

// Runs a script with sqlite3_exec. On failure `error` becomes the message SQLite returned for the
// script (or sqlite3_errmsg of the connection when there is none); emptied on success.
bool ExecSql(sqlite3* db, const char* sql, std::string& error);

// sqlite3_prepare_v2 of the whole text. On success a statement already in `slot` is finalized and
// the new one stored; on failure `error` becomes sqlite3_errmsg and the slot is unchanged.
bool PrepareStatement(sqlite3* db, const char* sql, sqlite3_stmt** slot, std::string& error);

// The column's text (all its bytes, NULs included); a NULL column gives an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column);

// Where the history of `uin` lives: <data root>/zelk2/<uin>/history.sqlite3. The data root is the
// override when it is not empty, else XDG_DATA_HOME when set and not empty, else
// HOME/.local/share when HOME is set and not empty. False when there is no data root.
bool HistoryDatabasePath(std::uint64_t uin, const std::filesystem::path& data_root_override,
                         std::filesystem::path& path);

class HistoryStore final : public SessionHistory {
 public:
  HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;
  ~HistoryStore() override;

  // Opens (creating when needed) the history of `account_uin` with the 64 lower-case hexadecimal
  // characters of its key. The key is overwritten with zeros on every path before the call
  // returns. Only a closed store can be opened; a failed open leaves it closed. Below the data
  // root nothing is followed through a symbolic link: a link in place of the zelk2 folder, the
  // account folder, the file or a side file of SQLite refuses the open and changes nothing. A
  // zelk2 or account folder that is not the user's own, or that others may write to, is refused
  // the same way, with a sentence that names it. SQLite reaches the files through the account
  // folder as it was checked (an open descriptor, by its name under /proc/self/fd), so that a folder
  // renamed or swapped for a link during the open sends no file anywhere else; the open then
  // fails. Without /proc (a container that does not mount it) the open is refused before anything
  // is created, with a sentence that says the history needs it.
  bool Open(std::uint64_t account_uin, std::string history_key, std::string& error,
            const std::filesystem::path& data_root_override = {});
  // Closes the connection, if any, and resets the store to closed. Harmless on a closed store.
  void Close();

  bool RecordIncoming(const ChatMessage& message, bool& inserted, std::string& error) override;
  bool RecordOutgoing(const ChatMessage& message, bool& inserted, std::string& error) override;
  bool MarkServerAccepted(const std::string& client_message_id,
                          const std::string& server_message_id, std::string& error) override;
  bool MarkDelivered(const std::string& server_message_id, std::string& error) override;
  bool MarkRejected(const std::string& client_message_id, std::string& error) override;
  std::vector<ChatMessage> LoadPendingOutgoing(std::uint64_t limit, std::string& error) override;
  std::vector<ChatMessage> LoadRecent(std::uint64_t limit, std::string& error) override;

 private:
  // Brings the opened connection to schema version 1. Used only by Open, under the mutex.
  bool Migrate(std::string& error);
  void CloseLocked();

  sqlite3* db = nullptr;
  // The account folder, held open while the history is, and the SQLite VFS that reaches the
  // files through it; released after the connection.
  std::unique_ptr<HistoryFolder> folder;
  // The session worker reads the pending rows at every turn, four times a second while nothing
  // happens: their query is prepared once per open (at its first use) and reset after each use.
  sqlite3_stmt* pending_query = nullptr;
  std::uint64_t uin = 0;
  std::filesystem::path path;
  std::mutex mutex;
};

}  // namespace zelk::tui
