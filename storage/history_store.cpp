#include "storage/history_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "model/validators.h"
#include "service/secret_helpers.h"

#ifndef SQLITE_HAS_CODEC
#error "The history needs SQLCipher's sqlite3.h with its codec enabled (SQLITE_HAS_CODEC)."
#endif

namespace zelk::tui {
namespace {

// A file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

// The default VFS of SQLite with one change: the full path of a name is the name itself, unless
// its last component is a link, which the default VFS then resolves (and reports, so that
// SQLITE_OPEN_NOFOLLOW refuses it). The history's names lead through the account folder's open
// descriptor ("/proc/self/fd/<n>/history.sqlite3"); resolving that link back into a path would let
// a folder renamed or swapped for a link afterwards redirect the journal, WAL and shared-memory
// files that SQLite opens by name later. `vfs` comes first, so that SQLite's pointer to it leads
// to the whole object.
struct PinnedVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* base;
};

// Whether the name's last component is a link, seen through the base VFS's own lstat when it has
// one (SQLite's system-call table, which is also where SQLite's tests replace system calls).
bool NamesALink(sqlite3_vfs* base, const char* name) {
  using Lstat = int (*)(const char*, struct stat*);
  Lstat call = &::lstat;
  if (base->iVersion >= 3 && base->xGetSystemCall != nullptr) {
    if (sqlite3_syscall_ptr found = base->xGetSystemCall(base, "lstat")) call = reinterpret_cast<Lstat>(found);
  }
  struct stat status {};
  return call(name, &status) == 0 && S_ISLNK(status.st_mode);
}

int PinnedFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* base = reinterpret_cast<PinnedVfs*>(vfs)->base;
  const std::size_t length = std::strlen(name);
  if (name[0] == '/' && length < static_cast<std::size_t>(size) && !NamesALink(base, name)) {
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return base->xFullPathname(base, name, size, out);
}

// Where the process's open descriptors appear as names (the process file system, /proc).
constexpr const char* kOwnDescriptors = "/proc/self/fd/";

// Whether a folder open in this process can be reached by its descriptor's name, as SQLite reaches
// the history's files: not where /proc is not mounted (some containers).
bool DescriptorNamesWork() {
  const Descriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return false;
  const std::string name = kOwnDescriptors + std::to_string(root.get());
  struct stat by_name {};
  struct stat opened {};
  return ::stat(name.c_str(), &by_name) == 0 && ::fstat(root.get(), &opened) == 0 && S_ISDIR(by_name.st_mode) &&
         by_name.st_dev == opened.st_dev && by_name.st_ino == opened.st_ino;
}

}  // namespace

// The account folder of an open history, held open as long as the connection, and the VFS
// through which SQLite reaches the files in it (registered under a name of this store's own).
struct HistoryFolder {
  Descriptor account;
  PinnedVfs pinned{};
  std::string vfs_name;
  bool registered = false;

  ~HistoryFolder() {
    if (registered) sqlite3_vfs_unregister(&pinned.vfs);
  }

  // Registers the VFS over the process's current default one; false when there is none.
  bool Register(const void* owner) {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr) return false;
    char name[48];
    std::snprintf(name, sizeof(name), "zelk-history-%p", owner);
    vfs_name = name;
    pinned.vfs = *base;
    pinned.vfs.zName = vfs_name.c_str();
    pinned.vfs.pNext = nullptr;
    pinned.vfs.xFullPathname = &PinnedFullPathname;
    pinned.base = base;
    registered = sqlite3_vfs_register(&pinned.vfs, 0) == SQLITE_OK;
    return registered;
  }

  // The name SQLite opens the file `file_name` of the folder by.
  std::string FileName(const std::string& file_name) const {
    return std::string(kOwnDescriptors) + std::to_string(account.get()) + "/" + file_name;
  }
};

namespace {

constexpr std::size_t kMaxBodyBytes = 16384;
constexpr std::uint64_t kMaxPendingLoad = 1000;
constexpr std::uint64_t kMaxRecentLoad = 10000;

constexpr const char* kInvalidConfiguration = "The protected history configuration is invalid.";
constexpr const char* kNoDataRoot = "No XDG data directory is available.";
constexpr const char* kNoProcessFileSystem = "The protected history needs /proc, which is not mounted.";
constexpr const char* kDirectoryFailed = "The account history directory could not be created.";
constexpr const char* kOpenFailed = "The protected history could not be opened.";
constexpr const char* kPermissionsFailed =
    "The protected history permissions could not be restricted.";
constexpr const char* kSymbolicLink = "The protected history path is a symbolic link.";
constexpr const char* kKeyRejected = "The history key was rejected.";
constexpr const char* kNewerClient = "The protected history was created by a newer client.";
constexpr const char* kIncomingInvalid = "The incoming history message is invalid.";
constexpr const char* kOutgoingInvalid = "The outgoing history message is invalid.";
constexpr const char* kServerIdReused = "A server message ID was reused for different content.";
constexpr const char* kClientIdReused = "A client message ID was reused for different content.";
constexpr const char* kRejectedNotPending = "The rejected outgoing message was not pending.";

// Runs after the key is applied: SQLCipher would otherwise write its own diagnostics (a wrong
// key, for one) to standard error, over the full-screen interface.
constexpr const char* kSilenceCipherLog = "PRAGMA cipher_log_level = NONE;";
constexpr const char* kKeyProbe = "SELECT count(*) FROM sqlite_master;";
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; "
    "PRAGMA secure_delete=ON;";
constexpr const char* kCreateMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied_at TEXT "
    "NOT NULL DEFAULT CURRENT_TIMESTAMP);";
constexpr const char* kSchemaVersion = "SELECT COALESCE(MAX(version), 0) FROM schema_migrations;";
// The body limit counts bytes: length() of a text value would stop at its first NUL.
constexpr const char* kVersion1Script =
    "\n"
    "BEGIN IMMEDIATE;\n"
    "CREATE TABLE messages (\n"
    "    row_id INTEGER PRIMARY KEY,\n"
    "    server_message_id TEXT UNIQUE,\n"
    "    client_message_id TEXT NOT NULL,\n"
    "    sender_uin INTEGER NOT NULL,\n"
    "    recipient_uin INTEGER NOT NULL,\n"
    "    peer_uin INTEGER NOT NULL,\n"
    "    body TEXT NOT NULL CHECK(length(CAST(body AS BLOB)) BETWEEN 1 AND 16384),\n"
    "    unix_milliseconds INTEGER NOT NULL CHECK(unix_milliseconds > 0),\n"
    "    delivery_state INTEGER NOT NULL CHECK(delivery_state BETWEEN 0 AND 3),\n"
    "    UNIQUE(sender_uin, client_message_id)\n"
    ");\n"
    "CREATE INDEX messages_peer_time_idx ON messages(peer_uin, unix_milliseconds, row_id);\n"
    "INSERT INTO schema_migrations(version) VALUES(1);\n"
    "COMMIT;\n";
// Created on every open, so that histories written before these indexes existed get them too.
// The outbox read on every online turn finds the few pending rows without visiting the others,
// and the restore walks the newest settled rows in time order instead of sorting the table.
constexpr const char* kLookupIndexes =
    "CREATE INDEX IF NOT EXISTS messages_pending_idx ON messages(sender_uin, unix_milliseconds)"
    " WHERE delivery_state=0;"
    "CREATE INDEX IF NOT EXISTS messages_settled_time_idx ON messages(unix_milliseconds)"
    " WHERE delivery_state<>0;";

constexpr const char* kInsertIncoming =
    "\n"
    "INSERT INTO messages(server_message_id, client_message_id, sender_uin,\n"
    " recipient_uin, peer_uin, body, unix_milliseconds, delivery_state)\n"
    "VALUES(?, ?, ?, ?, ?, ?, ?, 2)\n"
    "ON CONFLICT(server_message_id) DO NOTHING;\n";
constexpr const char* kSelectByServerId =
    "SELECT client_message_id, sender_uin, recipient_uin, body, unix_milliseconds FROM messages "
    "WHERE server_message_id=?;";
constexpr const char* kInsertOutgoing =
    "\n"
    "INSERT OR IGNORE INTO messages(server_message_id, client_message_id, sender_uin,\n"
    " recipient_uin, peer_uin, body, unix_milliseconds, delivery_state)\n"
    "VALUES(NULL, ?, ?, ?, ?, ?, ?, 0);\n";
constexpr const char* kSelectByClientId =
    "SELECT recipient_uin, body, unix_milliseconds FROM messages WHERE sender_uin=? AND "
    "client_message_id=?;";
constexpr const char* kMarkServerAccepted =
    "UPDATE messages SET server_message_id=?, delivery_state=1 WHERE client_message_id=? AND "
    "sender_uin=? AND delivery_state=0;";
constexpr const char* kMarkDelivered =
    "UPDATE messages SET delivery_state=2 WHERE server_message_id=? AND sender_uin=?;";
constexpr const char* kMarkRejected =
    "UPDATE messages SET delivery_state=3 WHERE client_message_id=? AND sender_uin=? AND "
    "delivery_state=0;";
constexpr const char* kSelectPending =
    "\n"
    "SELECT client_message_id, sender_uin, recipient_uin, body, unix_milliseconds\n"
    "FROM messages WHERE sender_uin=? AND delivery_state=0\n"
    "ORDER BY unix_milliseconds, row_id LIMIT ?;\n";
constexpr const char* kSelectRecent =
    "\n"
    "SELECT COALESCE(server_message_id, ''), client_message_id, sender_uin,\n"
    " recipient_uin, body, unix_milliseconds, delivery_state\n"
    "FROM (SELECT row_id, server_message_id, client_message_id, sender_uin,\n"
    " recipient_uin, body, unix_milliseconds, delivery_state FROM messages\n"
    " WHERE delivery_state<>0\n"
    " ORDER BY unix_milliseconds DESC, row_id DESC LIMIT ?)\n"
    "ORDER BY unix_milliseconds, row_id;\n";

// Finalizes its statement when the operation that prepared it ends, on every path.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Finalize(); }

  sqlite3_stmt** Slot() { return &statement_; }
  sqlite3_stmt* Get() const { return statement_; }
  void Finalize() {
    if (statement_ != nullptr) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // A byte length, so that a body with NUL bytes is stored whole.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

void BindInt64(sqlite3_stmt* statement, int index, std::int64_t value) {
  sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}

void BindUin(sqlite3_stmt* statement, int index, std::uint64_t value) {
  BindInt64(statement, index, static_cast<std::int64_t>(value));
}

bool IsStorableBody(const std::string& body) {
  return !body.empty() && body.size() <= kMaxBodyBytes && IsValidUtf8(body);
}

std::string ErrorMessage(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? std::string(message) : std::string();
}

std::uint64_t ColumnUin(sqlite3_stmt* statement, int column) {
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
}

// Ends a record operation's transaction after a failure. SQLite ends it by itself after some
// failures (a full disk, for one); the failure's own sentence is then the one to keep. Only a
// rollback that fails while the transaction is still open replaces it with its own sentence.
void RollBack(sqlite3* db, std::string& error) {
  if (sqlite3_get_autocommit(db) != 0) return;
  std::string rollback_error;
  if (!ExecSql(db, "ROLLBACK;", rollback_error)) error = std::move(rollback_error);
}

// The transaction both record operations share: the insert, and when it added no row because the
// message's ID is taken, the check that the row holding it has the same content. bind_insert binds
// the insert's parameters; same_content binds the existing-row query, steps it and compares.
// Rolls back on every failure; a row with other content fails with `reused`.
template <class BindInsert, class SameContent>
bool InsertOrMatch(sqlite3* db, const char* insert_sql, BindInsert bind_insert,
                   const char* existing_sql, SameContent same_content, const char* reused,
                   bool& inserted, std::string& error) {
  if (!ExecSql(db, "BEGIN IMMEDIATE;", error)) return false;
  {
    Statement insert;
    if (!PrepareStatement(db, insert_sql, insert.Slot(), error)) {
      RollBack(db, error);
      return false;
    }
    bind_insert(insert.Get());
    if (sqlite3_step(insert.Get()) != SQLITE_DONE) {
      error = ErrorMessage(db);
      insert.Finalize();
      RollBack(db, error);
      return false;
    }
    inserted = sqlite3_changes(db) == 1;
  }
  if (!inserted) {
    Statement existing;
    if (!PrepareStatement(db, existing_sql, existing.Slot(), error)) {
      RollBack(db, error);
      return false;
    }
    const bool same = same_content(existing.Get());
    existing.Finalize();
    if (!same) {
      RollBack(db, error);
      error = reused;
      return false;
    }
  }
  if (!ExecSql(db, "COMMIT;", error)) {
    inserted = false;
    RollBack(db, error);
    return false;
  }
  error.clear();
  return true;
}

// True when `name` inside the folder open at `folder` is a symbolic link.
bool IsLinkAt(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

// Opens the folder `name` inside the folder open at `parent`, never through a link, creating it
// with mode 0700 when it is missing. `created` tells whether it was made here. Returns the
// failure's sentence, or null.
const char* OpenChildFolder(int parent, const std::string& name, Descriptor& folder, bool& created) {
  created = ::mkdirat(parent, name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return kDirectoryFailed;
  folder = Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return IsLinkAt(parent, name) ? kSymbolicLink : kDirectoryFailed;
  return nullptr;
}

// The refusal of a folder that is not the user's own or that others may write to, naming it as
// the user knows it; empty for a private folder. Whoever else can write there could swap the
// history's files or folders for their own.
std::string NotPrivateFailure(int folder, const std::filesystem::path& shown) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return kOpenFailed;
  if (status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  return "The history folder " + shown.string() + " must belong to you and be writable only by you (chmod 700 " +
         shown.string() + ").";
}

// Whether `path` itself (a link is not followed) is the folder open at `folder`.
bool LeadsToFolder(const std::filesystem::path& path, int folder) {
  struct stat at_path {};
  struct stat opened {};
  return ::lstat(path.c_str(), &at_path) == 0 && ::fstat(folder, &opened) == 0 && S_ISDIR(at_path.st_mode) &&
         at_path.st_dev == opened.st_dev && at_path.st_ino == opened.st_ino;
}

// The two folders below the data root, as checked and opened.
struct PreparedFolders {
  std::filesystem::path real_zelk;     // <data root with its links resolved>/zelk2
  std::filesystem::path real_account;  // .../zelk2/<UIN>
  Descriptor zelk;
  Descriptor account;
};

// Makes the place of the database file `file` (<data root>/zelk2/<UIN>/history.sqlite3) ready for
// SQLite. The data root is the user's choice and may be reached through links; below it nothing
// is followed: the zelk2 folder, the account folder, the file and the side files SQLite keeps
// beside it must not be links, or nothing is changed anywhere. Both folders must be the user's own
// and writable by nobody else. Modes are set on descriptors, so a link put in place after a check
// cannot redirect them: a zelk2 folder made here gets 0700 (one that exists keeps the mode its
// owner gave it), the account folder 0700, the file 0600 (made before SQLite opens it, so that its
// side files are created 0600 too). On success both folders are open in `prepared`; SQLite then
// reaches the files through the account folder's descriptor. Returns the failure's sentence, or
// an empty text.
std::string PrepareHistoryFile(const std::filesystem::path& file, PreparedFolders& prepared) {
  const std::filesystem::path account_path = file.parent_path();
  const std::filesystem::path zelk_path = account_path.parent_path();
  const std::string file_name = file.filename().string();

  std::error_code ec;
  std::filesystem::create_directories(zelk_path.parent_path(), ec);
  if (ec) return kDirectoryFailed;
  const std::filesystem::path real_root = std::filesystem::canonical(zelk_path.parent_path(), ec);
  if (ec) return kDirectoryFailed;
  const Descriptor root(::open(real_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return kDirectoryFailed;
  prepared.real_zelk = real_root / zelk_path.filename();
  prepared.real_account = prepared.real_zelk / account_path.filename();

  bool created = false;
  if (const char* failure = OpenChildFolder(root.get(), zelk_path.filename().string(), prepared.zelk, created)) {
    return failure;
  }
  // The umask may have narrowed the mode of a folder made here.
  if (created && ::fchmod(prepared.zelk.get(), 0700) != 0) return kDirectoryFailed;
  if (std::string failure = NotPrivateFailure(prepared.zelk.get(), zelk_path); !failure.empty()) return failure;
  if (const char* failure =
          OpenChildFolder(prepared.zelk.get(), account_path.filename().string(), prepared.account, created)) {
    return failure;
  }
  if (std::string failure = NotPrivateFailure(prepared.account.get(), account_path); !failure.empty()) {
    return failure;
  }

  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (IsLinkAt(prepared.account.get(), file_name + suffix)) return kSymbolicLink;
  }
  if (::fchmod(prepared.account.get(), 0700) != 0) return kOpenFailed;
  const Descriptor database(
      ::openat(prepared.account.get(), file_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!database.valid()) {
    return IsLinkAt(prepared.account.get(), file_name) ? kSymbolicLink : kOpenFailed;
  }
  if (::fchmod(database.get(), 0600) != 0) return kPermissionsFailed;
  return {};
}

// After the open: the failure's sentence when the paths of the two folders no longer lead to the
// folders that were checked (the zelk2 folder still open in `prepared`, the account folder open
// at `account`): one was renamed away or swapped for a link. Else an empty text.
std::string MovedFolderFailure(const PreparedFolders& prepared, int account) {
  for (const auto& [path, folder] :
       {std::pair{&prepared.real_zelk, prepared.zelk.get()}, std::pair{&prepared.real_account, account}}) {
    if (LeadsToFolder(*path, folder)) continue;
    struct stat status {};
    return ::lstat(path->c_str(), &status) == 0 && S_ISLNK(status.st_mode) ? kSymbolicLink : kOpenFailed;
  }
  return {};
}

}  // namespace

bool IsHistoryKey(std::string_view key) noexcept {
  if (key.size() != kHistoryKeyLength) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ExecSql(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  const int result = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (result == SQLITE_OK) {
    sqlite3_free(message);
    error.clear();
    return true;
  }
  if (message != nullptr) {
    error = message;
    sqlite3_free(message);
  } else {
    error = ErrorMessage(db);
  }
  return false;
}

bool PrepareStatement(sqlite3* db, const char* sql, sqlite3_stmt** slot, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    error = ErrorMessage(db);
    sqlite3_finalize(statement);
    return false;
  }
  if (*slot != nullptr) sqlite3_finalize(*slot);
  *slot = statement;
  return true;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::string();
  const int bytes = sqlite3_column_bytes(statement, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

bool HistoryDatabasePath(std::uint64_t uin, const std::filesystem::path& data_root_override,
                         std::filesystem::path& path) {
  std::filesystem::path root;
  if (!data_root_override.empty()) {
    root = data_root_override;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    root = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    root = std::filesystem::path(home) / ".local" / "share";
  } else {
    return false;
  }
  path = root / "zelk2" / std::to_string(uin) / "history.sqlite3";
  return true;
}

HistoryStore::HistoryStore() = default;

HistoryStore::~HistoryStore() { Close(); }

void HistoryStore::Close() {
  std::lock_guard<std::mutex> lock(mutex);
  CloseLocked();
}

void HistoryStore::CloseLocked() {
  sqlite3_finalize(pending_query);  // harmless on a null statement
  pending_query = nullptr;
  if (db != nullptr) sqlite3_close(db);
  db = nullptr;
  folder.reset();  // after the connection that uses its VFS
  uin = 0;
  path.clear();
}

bool HistoryStore::Open(std::uint64_t account_uin, std::string history_key, std::string& error,
                        const std::filesystem::path& data_root_override) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db != nullptr || !IsValidUin(account_uin) || !IsHistoryKey(history_key)) {
    SecureClear(history_key);
    error = kInvalidConfiguration;
    return false;
  }
  std::filesystem::path file;
  if (!HistoryDatabasePath(account_uin, data_root_override, file)) {
    SecureClear(history_key);
    error = kNoDataRoot;
    return false;
  }
  path = file;

  // Every failure from here on leaves the store closed (null handle, empty path, UIN 0).
  const auto fail = [&](std::string sentence) {
    SecureClear(history_key);
    CloseLocked();
    error = std::move(sentence);
    return false;
  };

  // Checked before anything is created: without /proc the files could be made but never opened.
  if (!DescriptorNamesWork()) return fail(kNoProcessFileSystem);
  PreparedFolders prepared;
  if (std::string failure = PrepareHistoryFile(path, prepared); !failure.empty()) return fail(failure);
  folder = std::make_unique<HistoryFolder>();
  folder->account = std::move(prepared.account);
  if (!folder->Register(this)) return fail(kOpenFailed);

  sqlite3* connection = nullptr;
  const int open_result =
      sqlite3_open_v2(folder->FileName(path.filename().string()).c_str(), &connection,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                          SQLITE_OPEN_NOFOLLOW,
                      folder->vfs_name.c_str());
  if (open_result != SQLITE_OK) {
    std::string sentence = connection != nullptr ? ErrorMessage(connection) : std::string();
    if (connection != nullptr) sqlite3_close(connection);
    return fail(sentence.empty() ? std::string(kOpenFailed) : std::move(sentence));
  }
  db = connection;
  sqlite3_busy_timeout(db, 3000);

  const int key_result = sqlite3_key(db, history_key.data(), static_cast<int>(kHistoryKeyLength));
  SecureClear(history_key);

  std::string failure;
  bool ok = key_result == SQLITE_OK;
  if (ok) ok = ExecSql(db, kSilenceCipherLog, failure);
  if (ok) {
    Statement probe;
    ok = PrepareStatement(db, kKeyProbe, probe.Slot(), failure) &&
         sqlite3_step(probe.Get()) == SQLITE_ROW;
  }
  if (ok) ok = ExecSql(db, kConnectionSettings, failure);
  if (ok) ok = Migrate(failure);
  if (ok) ok = ExecSql(db, kLookupIndexes, failure);
  if (!ok) return fail(failure.empty() ? std::string(kKeyRejected) : std::move(failure));
  // The files went where the account folder is, whatever its name now; a folder that is no longer
  // where it was checked is refused all the same.
  if (std::string moved = MovedFolderFailure(prepared, folder->account.get()); !moved.empty()) {
    return fail(std::move(moved));
  }

  uin = account_uin;
  error.clear();
  return true;
}

bool HistoryStore::Migrate(std::string& error) {
  if (!ExecSql(db, kCreateMigrations, error)) return false;
  int version = 0;
  {
    Statement query;
    if (!PrepareStatement(db, kSchemaVersion, query.Slot(), error)) return false;
    if (sqlite3_step(query.Get()) != SQLITE_ROW) return false;
    version = sqlite3_column_int(query.Get(), 0);
  }
  if (version > 1) {
    error = kNewerClient;
    return false;
  }
  if (version == 1) return true;
  return ExecSql(db, kVersion1Script, error);
}

bool HistoryStore::RecordIncoming(const ChatMessage& message, bool& inserted,
                                  std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  inserted = false;
  // A message from another account to this one, or the service's copy of one this account sent
  // to another (kept as a delivered own row, as the session's model keeps it).
  const bool from_peer = IsValidUin(message.sender_uin) && message.sender_uin != uin &&
                         message.recipient_uin == uin;
  const bool own_copy = message.sender_uin == uin && IsValidUin(message.recipient_uin) &&
                        message.recipient_uin != uin;
  if (db == nullptr || message.server_message_id.empty() ||
      !IsCanonicalUuid(message.client_message_id) || !(from_peer || own_copy) ||
      !IsStorableBody(message.body) || message.unix_milliseconds <= 0) {
    error = kIncomingInvalid;
    return false;
  }
  const std::uint64_t peer_uin = from_peer ? message.sender_uin : message.recipient_uin;
  return InsertOrMatch(
      db, kInsertIncoming,
      [&](sqlite3_stmt* insert) {
        BindText(insert, 1, message.server_message_id);
        BindText(insert, 2, message.client_message_id);
        BindUin(insert, 3, message.sender_uin);
        BindUin(insert, 4, message.recipient_uin);
        BindUin(insert, 5, peer_uin);
        BindText(insert, 6, message.body);
        BindInt64(insert, 7, message.unix_milliseconds);
      },
      kSelectByServerId,
      [&](sqlite3_stmt* existing) {
        BindText(existing, 1, message.server_message_id);
        return sqlite3_step(existing) == SQLITE_ROW &&
               ColumnText(existing, 0) == message.client_message_id &&
               ColumnUin(existing, 1) == message.sender_uin &&
               ColumnUin(existing, 2) == message.recipient_uin &&
               ColumnText(existing, 3) == message.body &&
               sqlite3_column_int64(existing, 4) == message.unix_milliseconds;
      },
      kServerIdReused, inserted, error);
}

bool HistoryStore::RecordOutgoing(const ChatMessage& message, bool& inserted,
                                  std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  inserted = false;
  if (db == nullptr || !message.server_message_id.empty() ||
      !IsCanonicalUuid(message.client_message_id) || message.sender_uin != uin ||
      !IsValidUin(message.recipient_uin) || message.recipient_uin == uin ||
      !IsStorableBody(message.body) || message.unix_milliseconds <= 0 ||
      message.delivery_state != DeliveryState::kPending) {
    error = kOutgoingInvalid;
    return false;
  }

  return InsertOrMatch(
      db, kInsertOutgoing,
      [&](sqlite3_stmt* insert) {
        BindText(insert, 1, message.client_message_id);
        BindUin(insert, 2, message.sender_uin);
        BindUin(insert, 3, message.recipient_uin);
        BindUin(insert, 4, message.recipient_uin);
        BindText(insert, 5, message.body);
        BindInt64(insert, 6, message.unix_milliseconds);
      },
      kSelectByClientId,
      [&](sqlite3_stmt* existing) {
        BindUin(existing, 1, uin);
        BindText(existing, 2, message.client_message_id);
        return sqlite3_step(existing) == SQLITE_ROW &&
               ColumnUin(existing, 0) == message.recipient_uin &&
               ColumnText(existing, 1) == message.body &&
               sqlite3_column_int64(existing, 2) == message.unix_milliseconds;
      },
      kClientIdReused, inserted, error);
}

bool HistoryStore::MarkServerAccepted(const std::string& client_message_id,
                                      const std::string& server_message_id, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db == nullptr || !IsCanonicalUuid(client_message_id) || server_message_id.empty()) {
    return false;
  }
  Statement update;
  if (!PrepareStatement(db, kMarkServerAccepted, update.Slot(), error)) return false;
  BindText(update.Get(), 1, server_message_id);
  BindText(update.Get(), 2, client_message_id);
  BindUin(update.Get(), 3, uin);
  if (sqlite3_step(update.Get()) != SQLITE_DONE) {
    error = ErrorMessage(db);
    return false;
  }
  error.clear();
  return true;
}

bool HistoryStore::MarkDelivered(const std::string& server_message_id, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db == nullptr || server_message_id.empty()) return false;
  Statement update;
  if (!PrepareStatement(db, kMarkDelivered, update.Slot(), error)) return false;
  BindText(update.Get(), 1, server_message_id);
  BindUin(update.Get(), 2, uin);
  if (sqlite3_step(update.Get()) != SQLITE_DONE) {
    error = ErrorMessage(db);
    return false;
  }
  error.clear();
  return true;
}

bool HistoryStore::MarkRejected(const std::string& client_message_id, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db == nullptr || !IsCanonicalUuid(client_message_id)) return false;
  Statement update;
  if (!PrepareStatement(db, kMarkRejected, update.Slot(), error)) return false;
  BindText(update.Get(), 1, client_message_id);
  BindUin(update.Get(), 2, uin);
  // Decided from the step result: SQLite's message text after a finished statement says nothing
  // about whether a row changed.
  if (sqlite3_step(update.Get()) != SQLITE_DONE) {
    error = ErrorMessage(db);
    return false;
  }
  if (sqlite3_changes(db) != 1) {
    error = kRejectedNotPending;
    return false;
  }
  error.clear();
  return true;
}

namespace {

// Steps a bound query to its end, turning each row into a message. A step failure drops what was
// read and reports SQLite's sentence.
template <typename ReadRow>
std::vector<ChatMessage> CollectMessages(sqlite3* db, sqlite3_stmt* query, ReadRow read_row,
                                         std::string& error) {
  std::vector<ChatMessage> messages;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query)) == SQLITE_ROW) messages.push_back(read_row(query));
  if (result != SQLITE_DONE) {
    error = ErrorMessage(db);
    return {};
  }
  error.clear();
  return messages;
}

}  // namespace

std::vector<ChatMessage> HistoryStore::LoadPendingOutgoing(std::uint64_t limit,
                                                           std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db == nullptr || limit == 0) return {};
  if (limit > kMaxPendingLoad) limit = kMaxPendingLoad;
  if (pending_query == nullptr && !PrepareStatement(db, kSelectPending, &pending_query, error)) return {};
  // Reset on every way out, so that the kept statement never holds a read open between calls.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> reset_after(pending_query, sqlite3_reset);
  BindUin(pending_query, 1, uin);
  BindUin(pending_query, 2, limit);
  return CollectMessages(db, pending_query, [](sqlite3_stmt* row) {
    ChatMessage message;
    message.client_message_id = ColumnText(row, 0);
    message.sender_uin = ColumnUin(row, 1);
    message.recipient_uin = ColumnUin(row, 2);
    message.body = ColumnText(row, 3);
    message.unix_milliseconds = sqlite3_column_int64(row, 4);
    message.delivery_state = DeliveryState::kPending;
    return message;
  }, error);
}

std::vector<ChatMessage> HistoryStore::LoadRecent(std::uint64_t limit, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (db == nullptr || limit == 0) return {};
  if (limit > kMaxRecentLoad) limit = kMaxRecentLoad;
  Statement query;
  if (!PrepareStatement(db, kSelectRecent, query.Slot(), error)) return {};
  BindUin(query.Get(), 1, limit);
  return CollectMessages(db, query.Get(), [](sqlite3_stmt* row) {
    ChatMessage message;
    message.server_message_id = ColumnText(row, 0);
    message.client_message_id = ColumnText(row, 1);
    message.sender_uin = ColumnUin(row, 2);
    message.recipient_uin = ColumnUin(row, 3);
    message.body = ColumnText(row, 4);
    message.unix_milliseconds = sqlite3_column_int64(row, 5);
    message.delivery_state = static_cast<DeliveryState>(sqlite3_column_int(row, 6));
    return message;
  }, error);
}

}  // namespace zelk::tui
