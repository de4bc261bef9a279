/*
 * Tests the protected per-account chat history store with GoogleTest. The areas covered are
 * opening an encrypted SQLite file below a data root, recording incoming and outgoing messages
 * with validation and deduplication, moving outgoing rows through their delivery states, and
 * ordered, clamped loads. The HistoryStoreTest fixture gives each test a fresh temporary root and
 * a shared `store_`, which TearDown closes before the root is deleted. RawDb is a second keyed
 * connection for looking at or preparing the file behind the store's back.
 * BeforeSqliteLooksAtTheFile and SmallDisk swap parts of SQLite's default VFS to inject a race or
 * a full disk, and RunWithOwnMount runs code in a forked child with a private mount. Tests that
 * need mounting or root privileges skip themselves when these are unavailable.
 */
#include "storage/history_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sched.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/app_model.h"

namespace zelk::tui {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The account every store in this file is opened for; File() paths and incoming recipients use it.
// It lies inside the UIN range the store accepts, while 99999 and 150000001 are shown to be
// refused.
constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kPeerUin = 100002;
// A third party, used where a message must name someone other than the own account or the usual
// peer.
constexpr std::uint64_t kOtherPeerUin = 123456;
// 64 lower-case hex characters, the only key form Open accepts in these tests (63, 65, upper case
// and non-hex are refused).
const std::string kKey(64, 'a');
// Well-formed like kKey but differing in its last character, so it passes the format check and
// fails only when the file is decrypted.
const std::string kOtherKey = std::string(63, 'a') + "b";

// A UUID in canonical form whose last group is `n`, so every test message gets its own ID.
std::string Uuid(unsigned n) {
  // 36 characters of canonical UUID plus the terminating NUL fit in 40 bytes; Uuid(1) gives
  // "0f0e0d0c-0b0a-4908-8706-000000000001", and any unsigned value fits the 12 hex digits.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0f0e0d0c-0b0a-4908-8706-%012x", n);
  return buffer;
}

// A message from the peer to the own account, carrying both a server ID "srv-n" and a client ID.
// With the default time, every message shares one millisecond, so ordering ties arise unless a
// test passes `ms`.
ChatMessage Incoming(unsigned n, std::int64_t ms = 1700000000000) {
  ChatMessage m;
  m.server_message_id = "srv-" + std::to_string(n);
  m.client_message_id = Uuid(n);
  m.sender_uin = kPeerUin;
  m.recipient_uin = kOwnUin;
  m.body = "incoming body " + std::to_string(n);
  m.unix_milliseconds = ms;
  m.delivery_state = DeliveryState::kDelivered;
  return m;
}

// The shape RecordOutgoing accepts: own sender, no server ID and pending state.
// InvalidOutgoingMessagesAreRefused shows that a server ID or any other state is refused.
ChatMessage Outgoing(unsigned n, std::int64_t ms = 1700000000000) {
  ChatMessage m;
  m.client_message_id = Uuid(n);
  m.sender_uin = kOwnUin;
  m.recipient_uin = kPeerUin;
  m.body = "outgoing body " + std::to_string(n);
  m.unix_milliseconds = ms;
  m.delivery_state = DeliveryState::kPending;
  return m;
}

// Masks with 07777 to keep permission, set-id and sticky bits and drop the file-type bits, so the
// result compares directly with 0700 or 0600. If stat fails, the expectation fails and the zeroed
// struct yields 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs body in a child process that first mounts a file system of type tmpfs (source, target,
// options) in a mount namespace of its own, which vanishes with the child; text is what body gave
// back. mounted is false when no file system can be mounted here.
void RunWithOwnMount(const char* source, const fs::path& target, const char* options,
                     const std::function<std::string()>& body, bool& mounted, std::string& text) {
  // Exit status 77 is kept apart from 0 (report sent) and 1 (short write) so the parent can tell
  // "cannot mount here" from a failed body. The child leaves with _exit so the forked copy of the
  // test runner never runs its exit handlers.
  constexpr int kCannotMount = 77;
  int channel[2];
  // The pipe carries the body's text back, because expectations raised in the child never reach
  // the parent's test results.
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(channel[0]);
    // A new mount namespace alone is not enough: making "/" recursively private stops the tmpfs
    // mount from propagating into the parent's namespace. Any of the three calls failing (commonly
    // without privilege) is reported as 77.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source, target.c_str(), "tmpfs", 0, options) != 0) {
      ::_exit(kCannotMount);
    }
    // The whole report goes out in one write; a short or failed write exits with 1, which the
    // parent's check for status 0 then catches.
    const std::string report = body();
    const bool sent = ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  // The parent drops its copy of the write end first; otherwise read would never see end-of-file
  // after the child exits.
  text.clear();
  char buffer[512];
  // Reads until read returns 0 (end-of-file), retrying a read interrupted by a signal; any other
  // error fails the assertion and leaves the loop.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  // Reaps the child. A child killed by a signal (for example a crash inside body) fails the
  // WIFEXITED assertion.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 77 means nothing could be mounted and the caller skips. Any other status must be 0; for
  // example, status 1 from a short write fails here.
  mounted = WEXITSTATUS(status) != kCannotMount;
  if (mounted) {
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The previous value is copied before it is changed, so the destructor can restore it. A null
  // `value` unsets the variable. Only the `name` pointer is kept, so it must outlive the object;
  // every use here passes a string literal.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was absent before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A direct keyed connection to a history file, to look at or prepare what the store cannot.
class RawDb {
 public:
  // Opens the file (creating it if missing) and applies the key bytes the way the store does.
  // Silencing the cipher's log keeps stderr clean for the test that captures it.
  RawDb(const fs::path& file, const std::string& key) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db_, key.data(), static_cast<int>(key.size())), SQLITE_OK);
    Exec("PRAGMA cipher_log_level = NONE;");
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Failures become non-fatal expectations carrying the SQL and SQLite's sentence, so a broken
  // preparation step is reported but the test goes on.
  void Exec(const char* sql) {
    std::string error;
    EXPECT_TRUE(ExecSql(db_, sql, error)) << sql << ": " << error;
  }
  // The first column of the first row as text ("" when there is no row).
  std::string Text(const char* sql) {
    // If preparation fails, `statement` stays null, the step is skipped, and the function returns
    // "".
    sqlite3_stmt* statement = nullptr;
    std::string error;
    EXPECT_TRUE(PrepareStatement(db_, sql, &statement, error)) << sql << ": " << error;
    std::string out;
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      out = ColumnText(statement, 0);
    }
    sqlite3_finalize(statement);
    return out;
  }
  // An empty result (no row) makes std::stoll throw, which GoogleTest reports as a failure of the
  // current test.
  std::int64_t Int(const char* sql) { return std::stoll(Text(sql)); }
  // Gives the raw handle to code that prepares and binds its own statements, as Fill does.
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class HistoryStoreTest : public ::testing::Test {
 protected:
  // The base folder is picked before mkdtemp because the pattern must be a full path.
  void SetUp() override {
    // tmpfs where available: every commit is an fsync under synchronous=FULL.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp replaces the six X characters in place within the string's buffer and creates the
    // folder with mode 0700, so each test has a root of its own.
    std::string pattern = (base / "zelk-history-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // The store is closed before the tree is removed, so no open database handle outlives the files.
  // Errors from remove_all are collected in `ec` and ignored.
  void TearDown() override {
    store_.Close();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The layout the tests expect the store to use: <root>/zelk2/<uin>/history.sqlite3.
  fs::path File(std::uint64_t uin = kOwnUin) const {
    return root_ / "zelk2" / std::to_string(uin) / "history.sqlite3";
  }
  // Besides a true result, requires that a successful open leaves `error` empty.
  void OpenStore(HistoryStore& store, const std::string& key = kKey) {
    std::string error;
    ASSERT_TRUE(store.Open(kOwnUin, key, error, root_)) << error;
    ASSERT_EQ(error, "");
  }
  // `inserted` starts as the opposite of the expected value and `error` as "stale", so the checks
  // prove the store wrote both outputs rather than leaving them as they were.
  void RecordIncoming(const ChatMessage& m, bool expect_inserted = true) {
    bool inserted = !expect_inserted;
    std::string error = "stale";
    ASSERT_TRUE(store_.RecordIncoming(m, inserted, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(inserted, expect_inserted);
  }
  void RecordOutgoing(const ChatMessage& m, bool expect_inserted = true) {
    bool inserted = !expect_inserted;
    std::string error = "stale";
    ASSERT_TRUE(store_.RecordOutgoing(m, inserted, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(inserted, expect_inserted);
  }
  // Opens a second keyed connection beside the store's own; this works while the store is open
  // because the file is in WAL mode.
  std::int64_t RowCount() {
    RawDb raw(File(), kKey);
    return raw.Int("SELECT count(*) FROM messages;");
  }

  fs::path root_;
  HistoryStore store_;
};

// --- Opening ---------------------------------------------------------------------------------

TEST_F(HistoryStoreTest, NewHistoryGetsRestrictedModesAndSchemaVersion1) {
  // A directory that already exists with a wider mode is narrowed.
  fs::create_directories(File().parent_path());
  ::chmod(File().parent_path().c_str(), 0755);

  // The account folder was made 0755 before the open, so the 0700 check proves an existing wider
  // mode is narrowed, not merely that new folders start narrow.
  OpenStore(store_);
  EXPECT_EQ(ModeOf(File().parent_path()), 0700u);
  EXPECT_EQ(ModeOf(File()), 0600u);
  // The side files exist right after the open, which shows the store switched to write-ahead
  // logging; each one gets 0600 like the main file.
  for (const char* side : {"-wal", "-shm"}) {
    const fs::path side_file = File().string() + side;
    ASSERT_TRUE(fs::exists(side_file)) << side;
    EXPECT_EQ(ModeOf(side_file), 0600u) << side;
  }

  RawDb raw(File(), kKey);
  // group_concat joins every recorded version, so "1" means exactly one migration row and that it
  // is version 1.
  EXPECT_EQ(raw.Text("SELECT group_concat(version) FROM schema_migrations;"), "1");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='messages';"),
            1);
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name='messages_peer_time_idx';"),
            "CREATE INDEX messages_peer_time_idx ON messages(peer_uin, unix_milliseconds, row_id)");
  EXPECT_EQ(raw.Text("PRAGMA journal_mode;"), "wal");
}

// Each case uses a fresh store. The refusal comes before any disk work, since zelk2 is never
// created, and the store stays closed, since a record then fails.
TEST_F(HistoryStoreTest, MalformedConfigurationIsRefusedAndTheStoreStaysClosed) {
  struct Case {
    const char* what;
    std::uint64_t uin;
    std::string key;
  };
  const Case cases[] = {
      {"63 characters", kOwnUin, std::string(63, 'a')},
      {"65 characters", kOwnUin, std::string(65, 'a')},
      {"upper-case hex", kOwnUin, std::string(63, 'a') + "A"},
      {"not hex", kOwnUin, std::string(63, 'a') + "g"},
      {"empty key", kOwnUin, ""},
      {"UIN below range", 99999, kKey},
      {"UIN above range", 150000001, kKey},
  };
  // Bad keys and UINs out of range share one sentence, so a caller cannot tell which part of the
  // configuration was wrong.
  for (const Case& c : cases) {
    HistoryStore store;
    std::string error;
    EXPECT_FALSE(store.Open(c.uin, c.key, error, root_)) << c.what;
    EXPECT_EQ(error, "The protected history configuration is invalid.") << c.what;
    bool inserted = true;
    EXPECT_FALSE(store.RecordIncoming(Incoming(1), inserted, error)) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "zelk2")) << c.what;
  }
}

// A second Open on an open store is refused even for a different account. The first account stays
// usable, and the second account's folder is never created.
TEST_F(HistoryStoreTest, OpeningAnOpenStoreIsRefusedAndLeavesItOpen) {
  OpenStore(store_);
  std::string error;
  EXPECT_FALSE(store_.Open(kOtherPeerUin, kKey, error, root_));
  EXPECT_EQ(error, "The protected history configuration is invalid.");
  RecordIncoming(Incoming(1));
  EXPECT_FALSE(fs::exists(File(kOtherPeerUin).parent_path()));
}

// Case by case: a non-empty XDG_DATA_HOME wins; an empty or unset one falls back to
// HOME/.local/share; with neither usable, Open fails. The empty path `{}` passed as the override
// selects these environment rules.
TEST_F(HistoryStoreTest, DataRootComesFromTheEnvironmentWithoutAnOverride) {
  const fs::path xdg = root_ / "xdg";
  const fs::path home = root_ / "home";
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected_root;
  };
  const Case cases[] = {
      {xdg.c_str(), home.c_str(), xdg},
      {"", home.c_str(), home / ".local" / "share"},
      {nullptr, home.c_str(), home / ".local" / "share"},
      {nullptr, "", std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both ScopedEnv objects live for one iteration only, so each case starts from the environment
    // the previous case restored.
    ScopedEnv xdg_env("XDG_DATA_HOME", c.xdg);
    ScopedEnv home_env("HOME", c.home);
    HistoryStore store;
    std::string error;
    const bool opened = store.Open(kOwnUin, kKey, error, {});
    if (c.expected_root) {
      EXPECT_TRUE(opened) << error;
      EXPECT_TRUE(fs::exists(*c.expected_root / "zelk2" / "100001" / "history.sqlite3"));
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, "No XDG data directory is available.");
    }
  }
}

TEST_F(HistoryStoreTest, DirectoryThatCannotBeCreatedIsReported) {
  // A regular file where the zelk2 folder belongs makes the folder impossible to create.
  std::ofstream(root_ / "zelk2") << "a file where the directory belongs";
  std::string error;
  EXPECT_FALSE(store_.Open(kOwnUin, kKey, error, root_));
  EXPECT_EQ(error, "The account history directory could not be created.");
  bool inserted = true;
  EXPECT_FALSE(store_.RecordIncoming(Incoming(1), inserted, error));
}

// A container that does not mount /proc: the child hides it under an empty file system in a mount
// namespace of its own. SQLite would reach the files only through /proc/self/fd: the open is
// refused before any folder or file is made.
TEST_F(HistoryStoreTest, WithoutProcTheOpenIsRefusedBeforeAnythingIsCreated) {
  // The data root is not created beforehand, so the final existence check shows the refused open
  // made no folder at all.
  const fs::path data = root_ / "data";
  bool mounted = false;
  std::string report;
  // "no-proc" is only the mount's source label. The tmpfs is empty and read-only to others (mode
  // 0555), so /proc/self/fd does not exist inside the child.
  ASSERT_NO_FATAL_FAILURE(RunWithOwnMount(
      "no-proc", "/proc", "size=16k,mode=0555",
      [&] {
        HistoryStore store;
        std::string error;
        const bool opened = store.Open(kOwnUin, kKey, error, data);
        return (opened ? "opened\n" : "refused\n") + error;
      },
      mounted, report));
  if (!mounted) GTEST_SKIP() << "no file system can be mounted here";
  EXPECT_EQ(report, "refused\nThe protected history needs /proc, which is not mounted.");
  // Only /proc was replaced in the child, so the child and the parent see the same `data` path.
  EXPECT_FALSE(fs::exists(data)) << "nothing below the data root, not even the root itself";
  // With /proc, the same open succeeds.
  std::string error;
  // Back in the parent's namespace /proc is present, so the same data root opens.
  EXPECT_TRUE(store_.Open(kOwnUin, kKey, error, data)) << error;
}

TEST_F(HistoryStoreTest, WrongKeyFailsQuietlyAndLeavesTheStoreClosed) {
  OpenStore(store_);
  RecordIncoming(Incoming(1));
  store_.Close();

  std::string error;
  ::testing::internal::CaptureStderr();
  const bool opened = store_.Open(kOwnUin, kOtherKey, error, root_);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened);
  // SQLite's own sentence for a file it cannot decrypt is passed through unchanged.
  EXPECT_EQ(error, "file is not a database");
  EXPECT_EQ(stderr_text, "");  // nothing scribbled over a full-screen interface
  std::string load_error = "untouched";
  // A store whose open failed behaves as closed: loads return nothing and do not write `error`.
  EXPECT_TRUE(store_.LoadRecent(10, load_error).empty());
  EXPECT_EQ(load_error, "untouched");

  // The right key still opens it, with the message kept.
  OpenStore(store_);
  // Reopening with the right key on the same object shows a failed open leaves nothing behind that
  // blocks a later open.
  EXPECT_EQ(store_.LoadRecent(10, error).size(), 1u);
}

TEST_F(HistoryStoreTest, NewerSchemaIsRefusedWithoutRunningAnyScript) {
  fs::create_directories(File().parent_path());
  {
    // The file is keyed with kKey, so the store can decrypt it and read schema_migrations. Version
    // 2 is newer than the store's version 1.
    RawDb raw(File(), kKey);
    raw.Exec("CREATE TABLE schema_migrations(version INTEGER PRIMARY KEY, applied_at TEXT);"
             "INSERT INTO schema_migrations(version) VALUES(2);");
  }
  std::string error;
  EXPECT_FALSE(store_.Open(kOwnUin, kKey, error, root_));
  EXPECT_EQ(error, "The protected history was created by a newer client.");
  RawDb raw(File(), kKey);
  // No messages table was made, so the newer version was detected before any migration script ran.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name='messages';"), 0);
}

TEST_F(HistoryStoreTest, ReopeningVersion1KeepsMessagesAndAddsNoMigrationRow) {
  OpenStore(store_);
  RecordIncoming(Incoming(1));
  store_.Close();
  // The second Close on an already closed store must be a no-op.
  store_.Close();  // closing twice is harmless
  OpenStore(store_);
  std::string error;
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].body, Incoming(1).body);
  store_.Close();
  RawDb raw(File(), kKey);
  // Reopening a version-1 file must not insert another migration row; the count stays at 1.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM schema_migrations;"), 1);
}

// One incoming and one outgoing body both carry the marker, so the checks cover the paths of both
// record calls.
TEST_F(HistoryStoreTest, FilesHoldNoPlaintextOfAStoredBody) {
  OpenStore(store_);
  ChatMessage m = Incoming(1);
  m.body = "PLAINTEXT-MARKER-4711 meet me at the old mill";
  RecordIncoming(m);
  ChatMessage o = Outgoing(2);
  o.body = "PLAINTEXT-MARKER-4711 outgoing";
  RecordOutgoing(o);

  // While open (WAL side files present) and after closing.
  for (int pass = 0; pass < 2; ++pass) {
    // Every file in the account folder is scanned; in the first pass this includes the -wal and
    // -shm side files.
    for (const auto& entry : fs::directory_iterator(File().parent_path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(bytes.find("PLAINTEXT-MARKER"), std::string::npos) << entry.path();
      // SQLite's plain header string must be absent as well as the marker, which shows the whole
      // file is encrypted, header included, and not just the bodies.
      EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos) << entry.path();
    }
    // Closing after the first pass lets the second pass scan the folder as Close leaves it; the
    // second Close (and TearDown's) must be harmless.
    store_.Close();
  }
}

// --- Where the files live --------------------------------------------------------------------

// Everything below a folder as text: each entry's relative path, kind and mode, and a file's size
// and content hash or a link's target, without following links.
std::string TreeListing(const fs::path& folder) {
  // A missing folder gives "". symlink_status is used so that a link at `folder` itself is not
  // followed when checking existence.
  std::string listing;
  if (!fs::exists(fs::symlink_status(folder))) return listing;
  std::vector<fs::path> entries;
  // The default recursive iterator does not descend into linked folders, so a link shows up as one
  // entry and its target's content is not listed.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path());
  }
  // Sorting makes the listing independent of directory order, so two listings taken before and
  // after compare equal unless something changed.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    struct stat st {};
    // lstat, not stat, so a link reports its own mode. st_mode includes type and permission bits,
    // so a chmod anywhere changes the listing.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    listing += entry.lexically_relative(folder).string() + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      listing += "-> " + fs::read_symlink(entry).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), {});
      // Size plus a content hash detects a write to any regular file without keeping the bytes.
      listing += std::to_string(content.size()) + " bytes, hash " +
                 std::to_string(std::hash<std::string>{}(content));
    }
    listing += "\n";
  }
  return listing;
}

TEST_F(HistoryStoreTest, LinksBelowTheDataRootAreRefusedAndNothingChanges) {
  const fs::path data = root_ / "data";
  const fs::path outside = root_ / "outside";
  const fs::path account = fs::path("zelk2") / std::to_string(kOwnUin);
  const fs::path file = account / "history.sqlite3";
  enum class Target { kFile, kFolder, kMissing };
  struct Case {
    const char* what;
    fs::path link;  // below the data root
    Target target;
  };
  // Links at each level below the data root, pointing to a file, a folder, or nothing. The
  // side-file names cover a link where SQLite would create or open its write-ahead log, shared
  // memory or rollback journal.
  const Case cases[] = {
      {"database file", file, Target::kFile},
      {"dangling database file", file, Target::kMissing},
      {"account folder", account, Target::kFolder},
      {"dangling account folder", account, Target::kMissing},
      {"zelk2 folder", "zelk2", Target::kFolder},
      {"write-ahead log", file.string() + "-wal", Target::kFile},
      {"dangling write-ahead log", file.string() + "-wal", Target::kMissing},
      {"shared-memory file", file.string() + "-shm", Target::kFile},
      {"rollback journal", file.string() + "-journal", Target::kMissing},
  };
  for (const Case& c : cases) {
    // Each case rebuilds both trees so nothing made in one case affects the next.
    fs::remove_all(data);
    fs::remove_all(outside);
    // The link's parent is given mode 0755: wider than the store's 0700 but not writable by
    // others, so refusing the link is the only reason the open can fail.
    fs::create_directories(data / c.link.parent_path());
    ::chmod((data / c.link.parent_path()).c_str(), 0755);
    fs::create_directories(outside);
    const fs::path target = outside / "target";
    if (c.target == Target::kFile) {
      std::ofstream(target) << "not a history";
      ::chmod(target.c_str(), 0644);
    } else if (c.target == Target::kFolder) {
      // The folder target holds an <own UIN> folder with a file, so a zelk2 link, if followed,
      // would land on something that looks like an account folder.
      fs::create_directories(target / std::to_string(kOwnUin));
      std::ofstream(target / std::to_string(kOwnUin) / "other") << "kept";
      ::chmod(target.c_str(), 0755);
      ::chmod((target / std::to_string(kOwnUin)).c_str(), 0755);
    }
    fs::create_symlink(target, data / c.link);
    // Both trees are listed after the link exists and before the open, so the comparisons catch
    // any creation, chmod or write the open caused on either side of the link.
    const std::string data_before = TreeListing(data);
    const std::string outside_before = TreeListing(outside);

    HistoryStore store;
    std::string error;
    EXPECT_FALSE(store.Open(kOwnUin, kKey, error, data)) << c.what;
    // Every case, whatever the link's level or target, yields this one sentence.
    EXPECT_EQ(error, "The protected history path is a symbolic link.") << c.what;
    EXPECT_EQ(TreeListing(outside), outside_before) << c.what;
    EXPECT_EQ(TreeListing(data), data_before) << c.what;
    bool inserted = true;
    EXPECT_FALSE(store.RecordIncoming(Incoming(1), inserted, error)) << c.what;
  }
}

TEST_F(HistoryStoreTest, FoldersAndFilesGetTheirModesAndTheDataRootMayBeALink) {
  // The data root itself is passed as a link (linked_root to real_root) to show that only links
  // below the root are refused.
  const fs::path real_root = root_ / "real";
  const fs::path linked_root = root_ / "linked";
  struct Case {
    const char* what;
    mode_t umask;
    std::optional<mode_t> existing_zelk2;  // a zelk2 folder made beforehand with this mode
    mode_t zelk2_after;
  };
  // The umask cases show the store sets modes explicitly: new folders end at 0700 even with umask
  // 0 or 0277. An existing zelk2 folder at 0751 or 0711, not writable by others, keeps its mode.
  const Case cases[] = {
      {"new folders, usual umask", 022, std::nullopt, 0700},
      {"new folders, no umask", 0, std::nullopt, 0700},
      {"new folders, narrowing umask", 0277, std::nullopt, 0700},
      {"zelk2 folder its owner opened for listing", 022, 0751, 0751},
      {"zelk2 folder its owner opened for passing through", 022, 0711, 0711},
  };
  for (const Case& c : cases) {
    fs::remove_all(real_root);
    // fs::remove on the link deletes only the link, not the folder it points to.
    fs::remove(linked_root);
    fs::create_directories(real_root);
    fs::create_directory_symlink(real_root, linked_root);
    if (c.existing_zelk2) {
      fs::create_directory(real_root / "zelk2");
      ::chmod((real_root / "zelk2").c_str(), *c.existing_zelk2);
    }
    // The umask is set just for the open and restored right after, so later file creation in the
    // test process is unaffected.
    const mode_t old_umask = ::umask(c.umask);
    HistoryStore store;
    std::string error;
    const bool opened = store.Open(kOwnUin, kKey, error, linked_root);
    ::umask(old_umask);
    ASSERT_TRUE(opened) << c.what << ": " << error;
    const fs::path account = real_root / "zelk2" / std::to_string(kOwnUin);
    EXPECT_EQ(ModeOf(real_root / "zelk2"), c.zelk2_after) << c.what;
    // The account folder is always narrowed to 0700, even where zelk2 keeps a wider mode.
    EXPECT_EQ(ModeOf(account), 0700u) << c.what;
    for (const char* name : {"history.sqlite3", "history.sqlite3-wal", "history.sqlite3-shm"}) {
      EXPECT_EQ(ModeOf(account / name), 0600u) << c.what << " " << name;
    }
    bool inserted = false;
    // Recording must work through the linked root, so the open did more than create files.
    EXPECT_TRUE(store.RecordIncoming(Incoming(1), inserted, error)) << c.what << ": " << error;
  }
}

// The refusal of a folder that others could change under the history.
std::string NotPrivateSentence(const fs::path& folder) {
  // The sentence names the folder twice, once as itself and once in the chmod command that makes
  // it private.
  return "The history folder " + folder.string() + " must belong to you and be writable only by you (chmod 700 " +
         folder.string() + ").";
}

TEST_F(HistoryStoreTest, FoldersOthersMayWriteAreRefusedWithTheFolderAndTheFix) {
  const fs::path data = root_ / "data";
  const fs::path zelk2 = data / "zelk2";
  const fs::path account = zelk2 / std::to_string(kOwnUin);
  struct Case {
    mode_t zelk2_mode;
    std::optional<mode_t> account_mode;  // an account folder made beforehand with this mode
    fs::path refused;
  };
  // Any group or other write bit on zelk2 (0770, 0730, 0707, or 01777 with the sticky bit) is
  // refused, naming zelk2. An account folder made beforehand with such a bit (0770, 0757) is
  // refused, naming the account folder, even when zelk2 is an acceptable 0755.
  const Case cases[] = {
      {0770, std::nullopt, zelk2}, {0730, std::nullopt, zelk2}, {0707, std::nullopt, zelk2},
      {01777, std::nullopt, zelk2}, {0700, 0770, account},      {0755, 0757, account},
  };
  for (const Case& c : cases) {
    fs::remove_all(data);
    fs::create_directories(zelk2);
    ::chmod(zelk2.c_str(), c.zelk2_mode);
    if (c.account_mode) {
      fs::create_directory(account);
      ::chmod(account.c_str(), *c.account_mode);
    }
    // Unlike the 0755 account folder that the first test sees narrowed, a folder others may write
    // is not narrowed: the unchanged listing shows it is refused as it stands.
    const std::string before = TreeListing(data);
    HistoryStore store;
    std::string error;
    // std::oct only formats the mode in the failure message.
    EXPECT_FALSE(store.Open(kOwnUin, kKey, error, data)) << c.refused << " " << std::oct << c.zelk2_mode;
    EXPECT_EQ(error, NotPrivateSentence(c.refused));
    EXPECT_EQ(TreeListing(data), before) << "nothing made or changed below " << c.refused;
    bool inserted = true;
    EXPECT_FALSE(store.RecordIncoming(Incoming(1), inserted, error));
  }
}

TEST_F(HistoryStoreTest, FoldersOfAnotherUserAreRefused) {
  // Without root, chown to another user fails, so the test cannot be set up.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  constexpr uid_t kOtherUser = 4242;
  const fs::path data = root_ / "data";
  const fs::path zelk2 = data / "zelk2";
  const fs::path account = zelk2 / std::to_string(kOwnUin);
  // zelk2 and then the account folder in turn belong to the other user, both with mode 0700, so
  // ownership alone makes the store refuse.
  for (const fs::path& foreign : {zelk2, account}) {
    fs::remove_all(data);
    fs::create_directories(account);
    ::chmod(zelk2.c_str(), 0700);
    ::chmod(account.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
    HistoryStore store;
    std::string error;
    EXPECT_FALSE(store.Open(kOwnUin, kKey, error, data)) << foreign;
    EXPECT_EQ(error, NotPrivateSentence(foreign));
    // No history file was created below the foreign folder.
    EXPECT_FALSE(fs::exists(account / "history.sqlite3")) << foreign;
  }
}

// Runs an action once, the first time SQLite's default VFS looks at a name ending in
// "/history.sqlite3" with lstat, that is right before SQLite opens the history file. The hook goes
// through the VFS's system-call table, the seam SQLite offers its own tests; the table is restored
// when the object goes.
class BeforeSqliteLooksAtTheFile {
 public:
  // Hooked is a plain function pointer with no context, so the VFS, the saved lstat and the action
  // are static members; only one instance can be active at a time.
  explicit BeforeSqliteLooksAtTheFile(std::function<void()> action) {
    vfs_ = sqlite3_vfs_find(nullptr);
    // The default unix VFS exposes its system calls by name; the original lstat is kept so Hooked
    // can still do the real work.
    original_ = reinterpret_cast<Lstat>(vfs_->xGetSystemCall(vfs_, "lstat"));
    EXPECT_NE(original_, nullptr) << "the default VFS has an lstat system call";
    action_ = std::move(action);
    EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "lstat", reinterpret_cast<sqlite3_syscall_ptr>(&Hooked)), SQLITE_OK);
  }
  ~BeforeSqliteLooksAtTheFile() {
    // Setting a system call to null restores SQLite's built-in one; the action is dropped in case
    // it never ran.
    vfs_->xSetSystemCall(vfs_, "lstat", nullptr);
    action_ = nullptr;
  }
  BeforeSqliteLooksAtTheFile(const BeforeSqliteLooksAtTheFile&) = delete;
  BeforeSqliteLooksAtTheFile& operator=(const BeforeSqliteLooksAtTheFile&) = delete;

  // True once the action has fired, because Hooked empties `action_` when it runs it.
  bool Ran() const { return !action_; }

 private:
  using Lstat = int (*)(const char*, struct stat*);
  static int Hooked(const char* name, struct stat* status) {
    // Only a name ending in "/history.sqlite3" triggers the action, so lstat calls on folders or
    // side files pass straight through.
    if (action_ && std::string_view(name).ends_with("/history.sqlite3")) {
      // The action is moved out and the member cleared before it runs, so an lstat that happens
      // during the action, or any later one, does not fire it again.
      const std::function<void()> action = std::move(action_);
      action_ = nullptr;
      action();
    }
    // The real lstat runs after the action, so SQLite sees the file system as the action left it.
    return original_(name, status);
  }

  static inline sqlite3_vfs* vfs_ = nullptr;
  static inline Lstat original_ = nullptr;
  static inline std::function<void()> action_;
};

// Watches a folder outside the data root: every file created, opened, written or changed in it.
class OutsideWatch {
 public:
  // The descriptor is non-blocking so Touched can drain pending events and return at once instead
  // of waiting for more.
  explicit OutsideWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // Creation, moves into the folder, opens, writes and attribute changes (such as chmod) are all
    // watched. The watch covers only this folder, not its subfolders.
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_OPEN | IN_MODIFY | IN_ATTRIB),
              0);
  }
  ~OutsideWatch() { ::close(fd_); }
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  // The names touched since the last call.
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    // Reads until read returns -1 with EAGAIN (no more events) or 0; each buffer may hold several
    // events.
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the watched folder itself carries no name (len 0), so it gets a fixed
        // label instead.
        names.push_back(event->len > 0 ? event->name : "the folder itself");
        // Each event is a fixed header followed by `len` bytes of name, so the next event starts
        // that far along.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A history in data/zelk2/<own UIN> beside a link "swapped" in the same zelk2 folder that leads to
// a folder outside the data root holding a file of the history's name (so that SQLite could
// create its side files there).
class SwappableAccountFolder {
 public:
  // The decoy folder lies outside the data root and holds a file named like the history, so that a
  // swapped-in link would give SQLite a file to open there. Its mode 0666 would pass a permission
  // check if reached.
  explicit SwappableAccountFolder(const fs::path& root)
      : data(root / "data"),
        decoy(root / "outside" / "decoy"),
        account(data / "zelk2" / std::to_string(kOwnUin)),
        swapped(data / "zelk2" / "swapped") {
    fs::create_directories(decoy);
    std::ofstream(decoy / "history.sqlite3") << "never to be touched";
    ::chmod((decoy / "history.sqlite3").c_str(), 0666);
    // A first open creates the account folder and history, so later opens find an existing file.
    // The link is made only after this store is closed.
    HistoryStore first;
    std::string error;
    EXPECT_TRUE(first.Open(kOwnUin, kKey, error, data)) << error;
    first.Close();
    fs::create_directory_symlink(decoy, swapped);
  }
  // The account folder takes the link's name and the link the account folder's.
  bool Exchange() const {
    // RENAME_EXCHANGE swaps both names atomically, so at no moment is either name missing. Calling
    // Exchange twice puts everything back.
    return ::renameat2(AT_FDCWD, account.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0;
  }

  // The members are initialized in declaration order, and account and swapped are built from data,
  // so data must stay declared first.
  const fs::path data;
  const fs::path decoy;
  const fs::path account;
  const fs::path swapped;
};

TEST_F(HistoryStoreTest, AnAccountFolderSwappedForALinkAfterTheChecksKeepsTheFilesInsideAndIsRefused) {
  SwappableAccountFolder folders(root_);
  // The watch starts after the setup made the decoy's file, so only events from the open below are
  // reported.
  OutsideWatch outside(folders.decoy);
  HistoryStore store;
  std::string error;
  {
    // The exchange happens right before SQLite looks at the history file, after the store's own
    // checks of the path. At that moment the account path becomes the link to the decoy.
    BeforeSqliteLooksAtTheFile hook([&] { EXPECT_TRUE(folders.Exchange()); });
    EXPECT_FALSE(store.Open(kOwnUin, kKey, error, folders.data));
    EXPECT_TRUE(hook.Ran());
  }
  EXPECT_EQ(error, "The protected history path is a symbolic link.");
  // Not even an open of the decoy happened, so SQLite did not reach the outside folder through the
  // swapped path.
  EXPECT_EQ(outside.Touched(), std::vector<std::string>());
  // The open went on in the folder it had checked, under its new name; back in place, the history
  // opens as before.
  EXPECT_TRUE(fs::exists(folders.swapped / "history.sqlite3"));
  // Swapping back restores the real folder under the account path, and the store then opens it
  // normally.
  ASSERT_TRUE(folders.Exchange());
  EXPECT_TRUE(store.Open(kOwnUin, kKey, error, folders.data)) << error;
}

// The history file itself is replaced by a link to another history (same key, outside the data
// root) after the store's own checks, right before SQLite opens it: SQLite must not follow it.
TEST_F(HistoryStoreTest, AFileSwappedForALinkJustBeforeSqliteOpensItIsRefused) {
  const fs::path data = root_ / "data";
  const fs::path other = root_ / "outside";
  const fs::path other_account = other / "zelk2" / std::to_string(kOwnUin);
  // Two separate roots get a history with the same key, so a followed link would lead to a file
  // SQLite could decrypt; each store exists only for its iteration.
  for (const fs::path& root : {data, other}) {
    HistoryStore store;
    std::string error;
    ASSERT_TRUE(store.Open(kOwnUin, kKey, error, root)) << error;
  }
  const fs::path link = root_ / "link";
  // The link is made in root_ first, so rename can later replace the real file in one atomic step.
  fs::create_symlink(other_account / "history.sqlite3", link);
  // The watch starts after both histories were made, so only events caused by the hooked open are
  // counted.
  OutsideWatch outside(other_account);

  const fs::path file = data / "zelk2" / std::to_string(kOwnUin) / "history.sqlite3";
  HistoryStore store;
  std::string error;
  {
    // rename replaces the history file with the link between the store's checks and SQLite's own
    // open.
    BeforeSqliteLooksAtTheFile hook([&] { fs::rename(link, file); });
    EXPECT_FALSE(store.Open(kOwnUin, kKey, error, data));
    EXPECT_TRUE(hook.Ran());
  }
  // SQLite's own sentence: the link is not followed and the open fails.
  EXPECT_EQ(error, "unable to open database file");
  EXPECT_EQ(outside.Touched(), std::vector<std::string>());
  bool inserted = true;
  EXPECT_FALSE(store.RecordIncoming(Incoming(1), inserted, error));
}

// Someone who may rename entries of the zelk2 folder swaps the account folder with a link to a
// folder outside the data root, over and over, while the history is opened again and again. An
// open may fail, but no file outside the data root is ever created, opened or changed, not even
// for a moment (the outside folder is watched with inotify).
TEST_F(HistoryStoreTest, AnAccountFolderSwappedForALinkDuringTheOpensNeverSendsAFileOutside) {
  SwappableAccountFolder folders(root_);
  OutsideWatch outside(folders.decoy);
  // `stop` and `exchanges` are atomic because they are shared between the racer thread and the
  // test thread.
  std::atomic<bool> stop{false};
  std::atomic<long> exchanges{0};
  std::thread racer([&] {
    while (!stop) {
      // Failed exchanges are not counted; only successful swaps count toward `exchanges`.
      if (folders.Exchange()) ++exchanges;
    }
  });
  // Bounded in time and in number; an open that reaches the key costs a key derivation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int opens = 0;
  std::vector<std::string> touched;
  // The loop ends after 25 opens, after 6 seconds, or at the first touched name outside, whichever
  // comes first.
  while (opens < 25 && std::chrono::steady_clock::now() < deadline && touched.empty()) {
    HistoryStore store;
    std::string error;
    // The result is ignored because an open hit by a swap is allowed to fail; only touches outside
    // the data root matter.
    store.Open(kOwnUin, kKey, error, folders.data);
    store.Close();
    ++opens;
    touched = outside.Touched();
  }
  stop = true;
  racer.join();
  // At least one swap must have happened, or the test proved nothing about the race.
  EXPECT_GT(exchanges.load(), 0);
  EXPECT_EQ(touched, std::vector<std::string>()) << "after " << opens << " opens";
}

// --- A full disk -----------------------------------------------------------------------------

// A disk that runs full: the default VFS, except that a write reaching past the limit of its
// file fails the way SQLite's own VFS fails when the disk has no room left (SQLITE_FULL).
// Installed as the default VFS while the object lives.
class SmallDisk {
 public:
  // The wrapper is a copy of the default VFS with its own name and xOpen. Its file size covers a
  // CappedFile immediately followed by the real VFS's file, so both fit in the one allocation
  // SQLite makes.
  explicit SmallDisk(sqlite3_int64 file_limit) {
    real_ = sqlite3_vfs_find(nullptr);
    limit_ = file_limit;
    vfs_ = *real_;
    vfs_.zName = "zelk-small-disk";
    vfs_.pNext = nullptr;
    vfs_.szOsFile = static_cast<int>(sizeof(CappedFile)) + real_->szOsFile;
    vfs_.xOpen = &Open;
    // The second argument 1 makes the wrapper the default VFS, so stores opened without naming a
    // VFS use it.
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
  }
  ~SmallDisk() {
    // The real VFS is made the default again before the wrapper is unregistered, so a default is
    // always registered.
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Room again, as after the user freed some.
  static void MakeRoom() { limit_ = std::numeric_limits<sqlite3_int64>::max(); }

 private:
  static inline sqlite3_vfs* real_ = nullptr;
  // Static and atomic because the I/O methods are capture-free lambdas with no access to an
  // instance; only one SmallDisk may exist at a time.
  static inline std::atomic<sqlite3_int64> limit_{0};

  // `base` must be the first member so SQLite's sqlite3_file pointer and a CappedFile pointer
  // share one address.
  struct CappedFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default VFS's file, right behind this one
  };
  static sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<CappedFile*>(file)->real;
  }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    auto* capped = reinterpret_cast<CappedFile*>(file);
    // The real file lives right after the wrapper in the same allocation (`capped + 1`), which is
    // why szOsFile adds both sizes.
    capped->real = reinterpret_cast<sqlite3_file*>(capped + 1);
    const int result = real_->xOpen(real_, name, capped->real, flags, out_flags);
    // If the real open left no methods (a failed open), the wrapper has none either, so SQLite
    // does not call xClose on a file that was never opened.
    capped->base.pMethods = capped->real->pMethods != nullptr ? &kMethods : nullptr;
    return result;
  }

  // Version 3 is needed so the table includes the shared-memory and memory-map methods used by
  // WAL; every entry forwards to the real file except xWrite.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
      [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
        return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
      },
      [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        // The limit is per file, not for the whole disk. With 256 KiB (262144 bytes), a 4096-byte
        // write at offset 258048 ends exactly at the limit and passes; the next one at offset
        // 262144 returns SQLITE_FULL.
        if (offset + amount > limit_) return SQLITE_FULL;
        return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
      },
      [](sqlite3_file* f, sqlite3_int64 size) {
        return Real(f)->pMethods->xTruncate(Real(f), size);
      },
      [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
      [](sqlite3_file* f, sqlite3_int64* size) {
        return Real(f)->pMethods->xFileSize(Real(f), size);
      },
      [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
      [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
      [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
      [](sqlite3_file* f, int op, void* arg) {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
      },
      [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
      [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
      },
      [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); },
      [](sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); },
      [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
        return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
      },
      [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
        return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
      },
  };

  sqlite3_vfs vfs_{};
};

// What recording into a history until the disk is full gave, and what was left of it.
struct FullDiskOutcome {
  std::string sentence;            // of the record that failed
  int stored = 0;                  // records that succeeded before it
  std::size_t kept_while_full = 0; // rows a load found right after the failure
  std::size_t kept_after = 0;      // rows found after reopening once there was room again
  std::string integrity;           // the integrity check then
  bool records_again = false;      // a new record succeeded then
};

// Opens the history below `data_root` and records incoming messages of the largest body until one
// fails (or 400 succeeded, 6.5 MB), then closes it, lets `make_room` free space, and looks at what
// is left. Uses no test assertions, so that it can run in a child process.
template <class MakeRoom>
FullDiskOutcome FillUntilFull(const fs::path& data_root, MakeRoom make_room) {
  // `error` collects the sentences of opens and loads; the sentence of the failing record goes
  // straight into outcome.sentence.
  FullDiskOutcome outcome;
  std::string error;
  HistoryStore store;
  if (!store.Open(kOwnUin, kKey, error, data_root)) {
    outcome.sentence = "open: " + error;
    return outcome;
  }
  for (unsigned n = 1; n <= 400; ++n) {
    ChatMessage m = Incoming(n);
    // Each message has the largest body the store accepts, 16384 bytes in the body-size tests,
    // with its letter changing per message, so the file grows by about one body per record.
    m.body.assign(kMaxMessageBodyBytes, static_cast<char>('a' + n % 26));
    bool inserted = false;
    // The loop stops at the first failed record; `stored` counts only the successes before it.
    if (!store.RecordIncoming(m, inserted, outcome.sentence)) break;
    ++outcome.stored;
  }
  // A limit of 1000 exceeds the 400 possible rows, so the load counts every stored row.
  outcome.kept_while_full = store.LoadRecent(1000, error).size();
  store.Close();
  make_room();
  // If the reopen fails, kept_after stays 0 and integrity stays "", and ExpectFullDiskOutcome then
  // fails.
  if (!store.Open(kOwnUin, kKey, error, data_root)) return outcome;
  outcome.kept_after = store.LoadRecent(1000, error).size();
  bool inserted = false;
  outcome.records_again = store.RecordIncoming(Incoming(1000), inserted, error);
  store.Close();
  sqlite3* db = nullptr;
  const fs::path file = data_root / "zelk2" / std::to_string(kOwnUin) / "history.sqlite3";
  // The integrity check uses its own keyed connection, opened without the create flag after the
  // store is closed, so it checks only what is on disk.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_key(db, kKey.data(), static_cast<int>(kKey.size())) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (PrepareStatement(db, "PRAGMA integrity_check;", &check, error) &&
        sqlite3_step(check) == SQLITE_ROW) {
      outcome.integrity = ColumnText(check, 0);
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return outcome;
}

// `stored` must be positive so the limit was not reached before any record. Both counts must equal
// `stored`: the failed record left no partial row and no earlier row was lost, neither right after
// the failure nor after reopening.
void ExpectFullDiskOutcome(const FullDiskOutcome& outcome) {
  // The disk's own sentence, not the one of a rollback SQLite had already done.
  EXPECT_EQ(outcome.sentence, "database or disk is full");
  EXPECT_GT(outcome.stored, 0);
  EXPECT_EQ(outcome.kept_while_full, static_cast<std::size_t>(outcome.stored));
  EXPECT_EQ(outcome.kept_after, static_cast<std::size_t>(outcome.stored));
  EXPECT_EQ(outcome.integrity, "ok");
  EXPECT_TRUE(outcome.records_again);
}

TEST_F(HistoryStoreTest, FullDiskKeepsItsSentenceAndTheRowsStoredBefore) {
  FullDiskOutcome outcome;
  {
    // The limit is 256 KiB per file; the object ends before the expectations, so the real VFS is
    // the default again for later tests.
    SmallDisk disk(256 * 1024);
    outcome = FillUntilFull(root_, &SmallDisk::MakeRoom);
  }
  ExpectFullDiskOutcome(outcome);
}

TEST_F(HistoryStoreTest, FullFileSystemKeepsItsSentenceAndTheRowsStoredBefore) {
  bool mounted = false;
  std::string text;
  // A small file system over the test's folder.
  ASSERT_NO_FATAL_FAILURE(RunWithOwnMount(
      "zelk-small", root_, "size=512k,mode=0700",
      [&] {
        const fs::path ballast = root_ / "ballast";
        // 128 KiB of ballast takes part of the 512 KiB file system, so removing it later frees
        // room the way a user would.
        std::ofstream(ballast) << std::string(128 * 1024, 'x');
        const FullDiskOutcome outcome = FillUntilFull(root_, [&] { fs::remove(ballast); });
        std::ostringstream report;
        // Three lines carry the outcome out of the child: the sentence, four numbers with the bool
        // written as 0 or 1, and the integrity result.
        report << outcome.sentence << '\n'
               << outcome.stored << ' ' << outcome.kept_while_full << ' ' << outcome.kept_after << ' '
               << outcome.records_again << '\n'
               << outcome.integrity << '\n';
        return report.str();
      },
      mounted, text));
  if (!mounted) GTEST_SKIP() << "no file system can be mounted here";
  FullDiskOutcome outcome;
  std::istringstream report(text);
  std::getline(report, outcome.sentence);
  report >> outcome.stored >> outcome.kept_while_full >> outcome.kept_after >>
      outcome.records_again >> std::ws;
  std::getline(report, outcome.integrity);
  ExpectFullDiskOutcome(outcome);
}

// --- Recording -------------------------------------------------------------------------------

TEST_F(HistoryStoreTest, RepeatedIncomingDeliveryKeepsOneDeliveredRow) {
  OpenStore(store_);
  ChatMessage m = Incoming(1);
  m.delivery_state = DeliveryState::kPending;  // not looked at: stored as delivered
  RecordIncoming(m);
  // A second delivery of the same message succeeds with `inserted` false and adds no row.
  RecordIncoming(m, /*expect_inserted=*/false);
  EXPECT_EQ(RowCount(), 1);

  std::string error;
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].server_message_id, m.server_message_id);
  EXPECT_EQ(recent[0].client_message_id, m.client_message_id);
  EXPECT_EQ(recent[0].sender_uin, kPeerUin);
  EXPECT_EQ(recent[0].recipient_uin, kOwnUin);
  EXPECT_EQ(recent[0].unix_milliseconds, m.unix_milliseconds);
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kDelivered);
}

TEST_F(HistoryStoreTest, ServerMessageIdReusedForOtherContentIsRefused) {
  OpenStore(store_);
  const ChatMessage original = Incoming(1);
  RecordIncoming(original);

  struct Case {
    const char* what;
    void (*change)(ChatMessage&);
  };
  // Each case changes one field of a message whose server ID is already stored; any difference is
  // refused, whether in body, client ID, sender, time or direction.
  const Case cases[] = {
      {"body", [](ChatMessage& m) { m.body += "!"; }},
      {"client ID", [](ChatMessage& m) { m.client_message_id = Uuid(99); }},
      {"sender", [](ChatMessage& m) { m.sender_uin = kOtherPeerUin; }},
      {"time", [](ChatMessage& m) { m.unix_milliseconds += 1; }},
      {"own copy", [](ChatMessage& m) {
         m.sender_uin = kOwnUin;
         m.recipient_uin = kPeerUin;
       }},
  };
  for (const Case& c : cases) {
    ChatMessage changed = original;
    c.change(changed);
    bool inserted = true;
    std::string error;
    EXPECT_FALSE(store_.RecordIncoming(changed, inserted, error)) << c.what;
    // A refused record also reports `inserted` as false.
    EXPECT_FALSE(inserted) << c.what;
    EXPECT_EQ(error, "A server message ID was reused for different content.") << c.what;
  }
  std::string error;
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].body, original.body);
  // The stored row is unchanged by the refused attempts.
  EXPECT_EQ(recent[0].client_message_id, original.client_message_id);
}

TEST_F(HistoryStoreTest, InvalidIncomingMessagesAreRefused) {
  OpenStore(store_);
  struct Case {
    const char* what;
    void (*change)(ChatMessage&);
  };
  // Body limits: 16385 bytes is refused while 16384 is stored in
  // BodiesAreStoredByteForByteUpToTheLimit. The UTF-8 case ends on a lead byte with no
  // continuation. An own copy is valid only with a recipient in range, and own-to-own is refused.
  const Case cases[] = {
      {"empty server ID", [](ChatMessage& m) { m.server_message_id.clear(); }},
      {"client ID upper case without hyphens",
       [](ChatMessage& m) { m.client_message_id = "0F0E0D0C0B0A49088706000000000001"; }},
      {"client ID empty", [](ChatMessage& m) { m.client_message_id.clear(); }},
      {"recipient not own", [](ChatMessage& m) { m.recipient_uin = kOtherPeerUin; }},
      {"sender out of range", [](ChatMessage& m) { m.sender_uin = 99999; }},
      {"own to own", [](ChatMessage& m) { m.sender_uin = kOwnUin; }},
      {"own copy to invalid UIN",
       [](ChatMessage& m) {
         m.sender_uin = kOwnUin;
         m.recipient_uin = 150000001;
       }},
      {"empty body", [](ChatMessage& m) { m.body.clear(); }},
      {"body too long", [](ChatMessage& m) { m.body.assign(16385, 'x'); }},
      {"body not UTF-8", [](ChatMessage& m) { m.body = "caf\xC3"; }},
      {"time zero", [](ChatMessage& m) { m.unix_milliseconds = 0; }},
      {"time negative", [](ChatMessage& m) { m.unix_milliseconds = -5; }},
  };
  for (const Case& c : cases) {
    ChatMessage m = Incoming(1);
    c.change(m);
    bool inserted = true;
    std::string error;
    EXPECT_FALSE(store_.RecordIncoming(m, inserted, error)) << c.what;
    EXPECT_FALSE(inserted) << c.what;
    EXPECT_EQ(error, "The incoming history message is invalid.") << c.what;
  }
  // No invalid case stored anything.
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(HistoryStoreTest, OwnCopyFromTheServerIsKeptAsADeliveredOwnRow) {
  OpenStore(store_);
  ChatMessage copy = Incoming(1);
  // A copy of a message this account sent from elsewhere arrives from the server with the own UIN
  // as sender.
  copy.sender_uin = kOwnUin;
  copy.recipient_uin = kOtherPeerUin;
  RecordIncoming(copy);

  std::string error;
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].sender_uin, kOwnUin);
  EXPECT_EQ(recent[0].recipient_uin, kOtherPeerUin);
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kDelivered);
  EXPECT_TRUE(store_.LoadPendingOutgoing(10, error).empty());
  RawDb raw(File(), kKey);
  // peer_uin is the recipient for an own row, so the conversation is filed under the other party.
  EXPECT_EQ(raw.Int("SELECT peer_uin FROM messages;"), static_cast<std::int64_t>(kOtherPeerUin));
}

TEST_F(HistoryStoreTest, BodiesAreStoredByteForByteUpToTheLimit) {
  OpenStore(store_);
  // Leading and inner NUL bytes show bodies are bound with their length, not as C strings; 16384
  // bytes is the accepted maximum.
  const std::string bodies[] = {
      "\0starts with NUL"s,
      "inner\0NUL\0bytes"s,
      std::string(16384, 'x'),
      "\xF0\x9F\x98\x80 emoji",
  };
  unsigned n = 1;
  for (const std::string& body : bodies) {
    // Times 1000 + n rise with every record, so the load order matches the insertion order.
    ChatMessage in = Incoming(n, 1000 + n);
    in.body = body;
    RecordIncoming(in);
    ++n;
    ChatMessage out = Outgoing(n, 1000 + n);
    out.body = body;
    RecordOutgoing(out);
    std::string error;
    // Acceptance is needed because pending rows are left out of LoadRecent; once accepted, the
    // outgoing copies count as history.
    ASSERT_TRUE(store_.MarkServerAccepted(out.client_message_id, "acc-" + std::to_string(n), error))
        << error;
    ++n;
  }
  std::string error;
  const auto recent = store_.LoadRecent(100, error);
  ASSERT_EQ(recent.size(), 8u) << error;
  for (std::size_t i = 0; i < recent.size(); ++i) {
    // Rows alternate incoming and outgoing for each body, so row i holds bodies[i / 2]; for
    // example, rows 2 and 3 both hold the inner-NUL body.
    EXPECT_EQ(recent[i].body, bodies[i / 2]) << i;
  }
}

TEST_F(HistoryStoreTest, RepeatedOutgoingRecordKeepsOnePendingRow) {
  OpenStore(store_);
  const ChatMessage m = Outgoing(1);
  RecordOutgoing(m);
  // A repeated outgoing record succeeds with `inserted` false and adds no row.
  RecordOutgoing(m, /*expect_inserted=*/false);
  EXPECT_EQ(RowCount(), 1);
  std::string error;
  const auto pending = store_.LoadPendingOutgoing(10, error);
  ASSERT_EQ(pending.size(), 1u);
  // An outgoing row reads back with an empty server ID until MarkServerAccepted sets one.
  EXPECT_EQ(pending[0].server_message_id, "");
  EXPECT_EQ(pending[0].client_message_id, m.client_message_id);
  EXPECT_EQ(pending[0].sender_uin, kOwnUin);
  EXPECT_EQ(pending[0].recipient_uin, kPeerUin);
  EXPECT_EQ(pending[0].body, m.body);
  EXPECT_EQ(pending[0].unix_milliseconds, m.unix_milliseconds);
  EXPECT_EQ(pending[0].delivery_state, DeliveryState::kPending);
  EXPECT_TRUE(store_.LoadRecent(10, error).empty());  // pending rows are not history yet
}

TEST_F(HistoryStoreTest, ClientMessageIdReusedForOtherContentIsRefused) {
  OpenStore(store_);
  const ChatMessage original = Outgoing(1);
  RecordOutgoing(original);
  struct Case {
    const char* what;
    void (*change)(ChatMessage&);
  };
  // A stored client ID with a different body, recipient or time is refused.
  const Case cases[] = {
      {"body", [](ChatMessage& m) { m.body = "different"; }},
      {"recipient", [](ChatMessage& m) { m.recipient_uin = kOtherPeerUin; }},
      {"time", [](ChatMessage& m) { m.unix_milliseconds -= 1; }},
  };
  for (const Case& c : cases) {
    ChatMessage changed = original;
    c.change(changed);
    bool inserted = true;
    std::string error;
    EXPECT_FALSE(store_.RecordOutgoing(changed, inserted, error)) << c.what;
    EXPECT_FALSE(inserted) << c.what;
    EXPECT_EQ(error, "A client message ID was reused for different content.") << c.what;
  }
  std::string error;
  const auto pending = store_.LoadPendingOutgoing(10, error);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].body, original.body);
  EXPECT_EQ(pending[0].recipient_uin, kPeerUin);
}

TEST_F(HistoryStoreTest, InvalidOutgoingMessagesAreRefused) {
  OpenStore(store_);
  struct Case {
    const char* what;
    void (*change)(ChatMessage&);
  };
  // An outgoing record must be pending with no server ID. The client ID must be a canonical UUID,
  // the recipient must be another valid UIN, and the body must be non-empty valid UTF-8 of at most
  // 16384 bytes.
  const Case cases[] = {
      {"server ID set", [](ChatMessage& m) { m.server_message_id = "srv"; }},
      {"state server accepted", [](ChatMessage& m) { m.delivery_state = DeliveryState::kServerAccepted; }},
      {"state delivered", [](ChatMessage& m) { m.delivery_state = DeliveryState::kDelivered; }},
      {"client ID malformed", [](ChatMessage& m) { m.client_message_id = "not-a-uuid"; }},
      {"sender not own", [](ChatMessage& m) { m.sender_uin = kPeerUin; }},
      {"recipient own", [](ChatMessage& m) { m.recipient_uin = kOwnUin; }},
      {"recipient out of range", [](ChatMessage& m) { m.recipient_uin = 99999; }},
      {"empty body", [](ChatMessage& m) { m.body.clear(); }},
      {"body too long", [](ChatMessage& m) { m.body.assign(16385, 'x'); }},
      {"body with a surrogate", [](ChatMessage& m) { m.body = "\xED\xA0\x80"; }},
      {"time zero", [](ChatMessage& m) { m.unix_milliseconds = 0; }},
  };
  for (const Case& c : cases) {
    ChatMessage m = Outgoing(1);
    c.change(m);
    bool inserted = true;
    std::string error;
    EXPECT_FALSE(store_.RecordOutgoing(m, inserted, error)) << c.what;
    EXPECT_FALSE(inserted) << c.what;
    EXPECT_EQ(error, "The outgoing history message is invalid.") << c.what;
  }
  // No invalid case stored anything.
  EXPECT_EQ(RowCount(), 0);
}

// --- Delivery states -------------------------------------------------------------------------

TEST_F(HistoryStoreTest, OutgoingMessageMovesFromPendingToAcceptedToDelivered) {
  OpenStore(store_);
  const ChatMessage m = Outgoing(1);
  RecordOutgoing(m);
  std::string error = "stale";
  ASSERT_TRUE(store_.MarkServerAccepted(m.client_message_id, "srv-9", error)) << error;
  EXPECT_EQ(error, "");
  // Accepting moves the row out of the pending load and into the recent load with its new server
  // ID.
  EXPECT_TRUE(store_.LoadPendingOutgoing(10, error).empty());
  auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].server_message_id, "srv-9");
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kServerAccepted);

  // A second acceptance changes nothing: the row is no longer pending.
  ASSERT_TRUE(store_.MarkServerAccepted(m.client_message_id, "srv-10", error)) << error;
  error = "stale";
  // Delivery is marked by server ID, so it needs the ID that acceptance stored.
  ASSERT_TRUE(store_.MarkDelivered("srv-9", error)) << error;
  EXPECT_EQ(error, "");
  recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].server_message_id, "srv-9");
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kDelivered);
}

TEST_F(HistoryStoreTest, MarksThatMatchNothingSucceedWithoutChanges) {
  OpenStore(store_);
  RecordIncoming(Incoming(1));
  RecordOutgoing(Outgoing(2));
  {
    // An incoming row that is not (yet) delivered, as another writer may leave one: a delivery
    // mark for its server ID is about an own message and must leave it alone.
    RawDb raw(File(), kKey);
    // State 1 is what the test later reads back as kServerAccepted, so the incoming row now looks
    // like an own message waiting for delivery.
    raw.Exec("UPDATE messages SET delivery_state=1 WHERE server_message_id='srv-1';");
  }
  std::string error = "stale";
  // An unknown client ID succeeds and clears `error` without changing any row.
  EXPECT_TRUE(store_.MarkServerAccepted(Uuid(77), "srv-77", error));
  EXPECT_EQ(error, "");
  error = "stale";
  // MarkDelivered leaves the incoming row alone even though its server ID matches and its state
  // would allow it.
  EXPECT_TRUE(store_.MarkDelivered("srv-1", error));
  EXPECT_EQ(error, "");
  const auto pending = store_.LoadPendingOutgoing(10, error);
  ASSERT_EQ(pending.size(), 1u);
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 1u);
  // The outgoing row is still pending and the incoming row is still in state 1, so neither mark
  // changed anything.
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kServerAccepted);
}

TEST_F(HistoryStoreTest, AFailedInsertIsRolledBackAndTheStoreKeepsWorking) {
  OpenStore(store_);
  RecordIncoming(Incoming(1));
  // Same sender and client ID under a new server ID: the insert itself fails inside the
  // transaction, which must be rolled back so that the next operation can begin its own.
  ChatMessage reused = Incoming(1);
  reused.server_message_id = "srv-other";
  bool inserted = true;
  std::string error;
  // The server ID is new, so the store tries the insert, and SQLite refuses it on the (sender_uin,
  // client_message_id) uniqueness.
  EXPECT_FALSE(store_.RecordIncoming(reused, inserted, error));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(error, "UNIQUE constraint failed: messages.sender_uin, messages.client_message_id");
  // These records succeed only if the failed transaction was ended, since the next operation
  // begins a transaction of its own.
  RecordIncoming(Incoming(2));
  RecordOutgoing(Outgoing(3));
  EXPECT_EQ(RowCount(), 3);
}

TEST_F(HistoryStoreTest, AcceptanceWithAServerIdAlreadyStoredFailsWithSqliteSentence) {
  OpenStore(store_);
  RecordIncoming(Incoming(1));  // holds "srv-1"
  const ChatMessage m = Outgoing(2);
  RecordOutgoing(m);
  std::string error;
  // The server ID "srv-1" already belongs to the incoming row; SQLite's uniqueness sentence is
  // passed through.
  EXPECT_FALSE(store_.MarkServerAccepted(m.client_message_id, "srv-1", error));
  EXPECT_EQ(error, "UNIQUE constraint failed: messages.server_message_id");
  // The failed acceptance left the row pending.
  EXPECT_EQ(store_.LoadPendingOutgoing(10, error).size(), 1u);
}

TEST_F(HistoryStoreTest, RejectionAppliesOnlyToAPendingOwnMessage) {
  OpenStore(store_);
  const ChatMessage pending = Outgoing(1);
  const ChatMessage accepted = Outgoing(2);
  RecordOutgoing(pending);
  RecordOutgoing(accepted);
  std::string error;
  ASSERT_TRUE(store_.MarkServerAccepted(accepted.client_message_id, "srv-2", error));
  RecordIncoming(Incoming(3));

  struct Case {
    std::string client_id;
    bool ok;
  };
  // The cases run in order. The first rejection succeeds; the same ID then fails because the row
  // is already failed. An accepted row, an incoming row and an unknown ID all get the same
  // sentence.
  const Case cases[] = {
      {pending.client_message_id, true},
      {pending.client_message_id, false},  // already failed
      {accepted.client_message_id, false},
      {Incoming(3).client_message_id, false},  // not own
      {Uuid(404), false},
  };
  for (const Case& c : cases) {
    error = "stale";
    EXPECT_EQ(store_.MarkRejected(c.client_id, error), c.ok) << c.client_id;
    EXPECT_EQ(error, c.ok ? "" : "The rejected outgoing message was not pending.") << c.client_id;
  }
  const auto recent = store_.LoadRecent(10, error);
  ASSERT_EQ(recent.size(), 3u);
  // All rows share one time, so insertion order decides: the rejected row, recorded first, comes
  // first and is now history with state kFailed.
  EXPECT_EQ(recent[0].client_message_id, pending.client_message_id);
  EXPECT_EQ(recent[0].delivery_state, DeliveryState::kFailed);
  EXPECT_TRUE(store_.LoadPendingOutgoing(10, error).empty());
}

TEST_F(HistoryStoreTest, MarksWithMalformedIdsReturnFalseAndLeaveTheErrorAlone) {
  OpenStore(store_);
  const ChatMessage m = Outgoing(1);
  RecordOutgoing(m);
  std::string error = "untouched";
  // A malformed client ID, an empty server ID, or an empty ID in either of the other marks fails
  // before any database work and leaves `error` as it was.
  EXPECT_FALSE(store_.MarkServerAccepted("bad", "srv", error));
  EXPECT_FALSE(store_.MarkServerAccepted(m.client_message_id, "", error));
  EXPECT_FALSE(store_.MarkDelivered("", error));
  EXPECT_FALSE(store_.MarkRejected("bad", error));
  EXPECT_EQ(error, "untouched");
  // The row is still pending after all four refused marks.
  EXPECT_EQ(store_.LoadPendingOutgoing(10, error).size(), 1u);
}

TEST_F(HistoryStoreTest, ClosedStoreRefusesEveryOperation) {
  // Never opened, and opened then closed.
  for (int pass = 0; pass < 2; ++pass) {
    std::string error;
    bool inserted = true;
    // The record calls on a closed store report the same sentences as invalid messages, and
    // `inserted` becomes false.
    EXPECT_FALSE(store_.RecordIncoming(Incoming(1), inserted, error));
    EXPECT_EQ(error, "The incoming history message is invalid.");
    EXPECT_FALSE(store_.RecordOutgoing(Outgoing(2), inserted, error));
    EXPECT_EQ(error, "The outgoing history message is invalid.");
    EXPECT_FALSE(inserted);
    // The marks and loads on a closed store return false or empty without writing `error`.
    error = "untouched";
    EXPECT_FALSE(store_.MarkServerAccepted(Uuid(2), "srv", error));
    EXPECT_FALSE(store_.MarkDelivered("srv", error));
    EXPECT_FALSE(store_.MarkRejected(Uuid(2), error));
    EXPECT_TRUE(store_.LoadPendingOutgoing(10, error).empty());
    EXPECT_TRUE(store_.LoadRecent(10, error).empty());
    EXPECT_EQ(error, "untouched");
    // The first pass checks a store that was never opened; it then opens, records and closes, so
    // the second pass checks a store that was opened and closed.
    if (pass == 0) {
      OpenStore(store_);
      RecordOutgoing(Outgoing(2));
      store_.Close();
    }
  }
}

// --- Loading ---------------------------------------------------------------------------------

TEST_F(HistoryStoreTest, LoadsAreOrderedByTimeThenInsertion) {
  OpenStore(store_);
  // Inserted out of time order; 1 and 2 share a millisecond.
  RecordOutgoing(Outgoing(3, 3000));
  RecordOutgoing(Outgoing(1, 2000));
  RecordOutgoing(Outgoing(2, 2000));
  RecordIncoming(Incoming(13, 3000));
  RecordIncoming(Incoming(11, 2000));
  RecordIncoming(Incoming(12, 2000));

  std::string error;
  std::vector<std::string> ids;
  for (const ChatMessage& m : store_.LoadPendingOutgoing(10, error)) ids.push_back(m.client_message_id);
  // Ordering is by time first and then by insertion among equal times: Uuid(1) and Uuid(2) share
  // 2000 and keep their recording order ahead of Uuid(3) at 3000.
  EXPECT_EQ(ids, (std::vector<std::string>{Uuid(1), Uuid(2), Uuid(3)}));
  ids.clear();
  for (const ChatMessage& m : store_.LoadRecent(10, error)) ids.push_back(m.client_message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{Uuid(11), Uuid(12), Uuid(13)}));

  // A limit keeps the oldest pending ones and the newest history.
  ASSERT_EQ(store_.LoadPendingOutgoing(2, error).size(), 2u);
  EXPECT_EQ(store_.LoadPendingOutgoing(2, error)[1].client_message_id, Uuid(2));
  // The limit keeps the two newest rows (12 and 13), still returned oldest first.
  const auto newest = store_.LoadRecent(2, error);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].client_message_id, Uuid(12));
  EXPECT_EQ(newest[1].client_message_id, Uuid(13));

  error = "untouched";
  // A limit of 0 yields an empty result and is not treated as an error.
  EXPECT_TRUE(store_.LoadPendingOutgoing(0, error).empty());
  EXPECT_TRUE(store_.LoadRecent(0, error).empty());
  EXPECT_EQ(error, "untouched");
}

// The session worker reads the pending rows several times a second through one query kept for
// the open: every read sees the rows as they are now, and closing still releases the file (the
// last connection's close removes the write-ahead log), also after a reopen.
TEST_F(HistoryStoreTest, RepeatedPendingReadsSeeTheCurrentRowsAndCloseReleasesTheFile) {
  std::string error;
  // Collects the client IDs of the pending load and checks that each read leaves `error` empty.
  const auto pending_ids = [&] {
    std::vector<std::string> ids;
    for (const ChatMessage& m : store_.LoadPendingOutgoing(10, error)) ids.push_back(m.client_message_id);
    EXPECT_EQ(error, "");
    return ids;
  };
  // The second round uses fresh client IDs (3 and 4) because the first round's rows stay in the
  // file. They were accepted or rejected, so the round starts with nothing pending.
  for (int open = 0; open < 2; ++open) {
    OpenStore(store_);
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{}));
    RecordOutgoing(Outgoing(2 * open + 1, 1000));
    RecordOutgoing(Outgoing(2 * open + 2, 2000));
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{Uuid(2 * open + 1), Uuid(2 * open + 2)}));
    ASSERT_TRUE(store_.MarkServerAccepted(Uuid(2 * open + 1), "srv-" + std::to_string(open), error)) << error;
    // After acceptance the next read already leaves the accepted row out, which shows the repeated
    // query sees current rows.
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{Uuid(2 * open + 2)}));
    ASSERT_TRUE(store_.MarkRejected(Uuid(2 * open + 2), error)) << error;
    store_.Close();
    // The write-ahead log is gone after Close, which happens only when the store released its last
    // connection to the file.
    EXPECT_FALSE(fs::exists(File().string() + "-wal")) << "the history file was not released";
  }
}

// A history written before the lookup indexes existed: it opens, keeps every row, gains the
// indexes, and both loads give the rows in the same order as the plain definition (time, then
// insertion; ties included) whatever the limit.
TEST_F(HistoryStoreTest, HistoryWithoutLookupIndexesOpensAndLoadsInTheSameOrder) {
  struct Row {
    bool own_pending;  // else a delivered incoming row
    std::int64_t ms;
  };
  // Own pending rows at 5000, 3000, 3000, 5000, 1000 and incoming rows at 4000, 3000, 4000, 1000,
  // 3000 give ties in both groups.
  const Row rows[] = {{true, 5000}, {false, 4000}, {true, 3000}, {false, 3000}, {true, 3000},
                      {false, 4000}, {false, 1000}, {true, 5000}, {false, 3000}, {true, 1000}};
  OpenStore(store_);
  std::vector<std::pair<std::int64_t, std::string>> pending;  // (time, client ID) in insertion order
  std::vector<std::pair<std::int64_t, std::string>> settled;
  unsigned n = 0;
  for (const Row& row : rows) {
    ++n;
    if (row.own_pending) {
      RecordOutgoing(Outgoing(n, row.ms));
      pending.emplace_back(row.ms, Uuid(n));
    } else {
      RecordIncoming(Incoming(n, row.ms));
      settled.emplace_back(row.ms, Uuid(n));
    }
  }
  store_.Close();
  {
    RawDb raw(File(), kKey);
    // Dropping the two lookup indexes makes the file look like one written before they existed.
    raw.Exec("DROP INDEX messages_pending_idx; DROP INDEX messages_settled_time_idx;");
  }
  OpenStore(store_);
  {
    RawDb raw(File(), kKey);
    // Both indexes are back after the reopen, so Open creates missing indexes.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN"
                      " ('messages_pending_idx', 'messages_settled_time_idx');"),
              2);
  }

  // Stable sorts by time keep insertion order among equal times.
  const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  // For example, the settled rows sort to n7 (1000), n4 and n9 (3000), n2 and n6 (4000). With
  // limit 2, LoadRecent must give n2 and n6, and LoadPendingOutgoing must give n10 (1000) then n3
  // (3000).
  std::stable_sort(pending.begin(), pending.end(), by_time);
  std::stable_sort(settled.begin(), settled.end(), by_time);
  const auto ids_of = [](const std::vector<ChatMessage>& loaded) {
    std::vector<std::string> ids;
    for (const ChatMessage& m : loaded) ids.push_back(m.client_message_id);
    return ids;
  };
  // Limits run from 1 up to one more than the row count, so limits above each group's size are
  // covered too.
  for (std::size_t limit = 1; limit <= std::size(rows) + 1; ++limit) {
    SCOPED_TRACE(limit);
    std::vector<std::string> oldest_pending;
    for (std::size_t i = 0; i < std::min(limit, pending.size()); ++i) oldest_pending.push_back(pending[i].second);
    std::vector<std::string> newest_settled;
    // The start index uses min(limit, size), so it never goes below zero in unsigned arithmetic
    // when the limit exceeds the group.
    for (std::size_t i = settled.size() - std::min(limit, settled.size()); i < settled.size(); ++i) {
      newest_settled.push_back(settled[i].second);
    }
    std::string error = "stale";
    EXPECT_EQ(ids_of(store_.LoadPendingOutgoing(limit, error)), oldest_pending);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ids_of(store_.LoadRecent(limit, error)), newest_settled);
    EXPECT_EQ(error, "");
  }
}

// Large tables are filled straight through SQL in one transaction to keep the test quick.
class HistoryStoreBulkTest : public HistoryStoreTest {
 protected:
  // `count` rows; row i has time 1000 + i; `pending_every` > 0 makes every such row a pending own
  // message, the others delivered incoming ones.
  void Fill(int count, int pending_every) {
    std::string error;
    // Opening once creates the folders, the file and the schema; the store is closed before the
    // raw connection fills the table.
    OpenStore(store_);
    store_.Close();
    RawDb raw(File(), kKey);
    // A single transaction makes thousands of inserts one commit instead of one sync per row.
    raw.Exec("BEGIN;");
    sqlite3_stmt* insert = nullptr;
    ASSERT_TRUE(PrepareStatement(
        raw.get(),
        "INSERT INTO messages(server_message_id, client_message_id, sender_uin, recipient_uin,"
        " peer_uin, body, unix_milliseconds, delivery_state) VALUES(?, ?, ?, ?, ?, 'b', ?, ?);",
        &insert, error))
        << error;
    for (int i = 0; i < count; ++i) {
      // For example, with pending_every 10 the rows 0, 10, 20 and so on are pending; 0 makes no
      // row pending.
      const bool pending = pending_every > 0 && i % pending_every == 0;
      const std::string server = "srv-" + std::to_string(i);
      const std::string client = Uuid(static_cast<unsigned>(i));
      if (pending) {
        // A pending row has no server ID, as RecordOutgoing stores it.
        sqlite3_bind_null(insert, 1);
      } else {
        sqlite3_bind_text(insert, 1, server.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_text(insert, 2, client.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(pending ? kOwnUin : kPeerUin));
      sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(pending ? kPeerUin : kOwnUin));
      sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(kPeerUin));
      sqlite3_bind_int64(insert, 6, 1000 + i);
      // State 0 marks pending and 2 delivered, matching what the loads in the bulk tests count as
      // pending and non-pending.
      sqlite3_bind_int(insert, 7, pending ? 0 : 2);
      // A failed ASSERT here returns from Fill only; the calling test then goes on with a partly
      // filled table.
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(raw.get());
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    raw.Exec("COMMIT;");
  }
};

TEST_F(HistoryStoreBulkTest, LoadRecentReturnsTheNewestNonPendingOldestFirst) {
  // Rows 0, 10, ..., 5990 are pending: 600 of 6000, leaving 5400 non-pending rows.
  Fill(6000, 10);  // 600 pending rows among them
  OpenStore(store_);
  std::string error = "stale";
  const auto recent = store_.LoadRecent(5000, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(recent.size(), 5000u);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    ASSERT_NE(recent[i].delivery_state, DeliveryState::kPending) << i;
    if (i > 0) {
      // Every row has its own time, so the order must be strictly increasing.
      ASSERT_LT(recent[i - 1].unix_milliseconds, recent[i].unix_milliseconds) << i;
    }
  }
  // The newest non-pending row, 5999, is the last one returned.
  EXPECT_EQ(recent.back().unix_milliseconds, 1000 + 5999);
  // 5400 non-pending rows exist; the 400 oldest of them are left out.
  const std::int64_t oldest_kept = recent.front().unix_milliseconds - 1000;
  EXPECT_EQ(oldest_kept, 445);  // rows 0..444 hold 400 non-pending and 45 pending ones
}

TEST_F(HistoryStoreBulkTest, LoadLimitsAreClamped) {
  // Rows 0, 5, 10, ... are pending: 2200 of 11000, leaving 8800 non-pending rows.
  Fill(11000, 5);  // 2200 pending, 8800 not
  OpenStore(store_);
  std::string error;
  // The pending load is capped at 1000 rows even though 5000 were asked and 2200 exist.
  EXPECT_EQ(store_.LoadPendingOutgoing(5000, error).size(), 1000u);
  // 8800 is below the cap, so every non-pending row comes back.
  EXPECT_EQ(store_.LoadRecent(20000, error).size(), 8800u);
  store_.Close();
  {
    RawDb raw(File(), kKey);
    // Setting the pending rows to state 2 makes all 11000 rows non-pending.
    raw.Exec("UPDATE messages SET delivery_state=2 WHERE delivery_state=0;");
  }
  OpenStore(store_);
  // With 11000 candidates, the recent load is capped at 10000.
  EXPECT_EQ(store_.LoadRecent(20000, error).size(), 10000u);
}

// --- Threads ---------------------------------------------------------------------------------

TEST_F(HistoryStoreTest, TwoThreadsShareOneStore) {
  OpenStore(store_);
  // Outgoing client IDs 0 to 149 and incoming ones 1000 to 1149 never collide, so every record
  // should insert.
  constexpr unsigned kEach = 150;
  std::vector<std::string> failures[2];
  std::thread screen([&] {
    for (unsigned i = 0; i < kEach; ++i) {
      bool inserted = false;
      std::string error;
      if (!store_.RecordOutgoing(Outgoing(i, 1000 + i), inserted, error)) failures[0].push_back(error);
    }
  });
  std::thread worker([&] {
    for (unsigned i = 0; i < kEach; ++i) {
      bool inserted = false;
      std::string error;
      if (!store_.RecordIncoming(Incoming(1000 + i, 1000 + i), inserted, error)) {
        failures[1].push_back(error);
      }
      // The pending load runs in the worker while the other thread records, so reads and writes
      // overlap on the one store.
      store_.LoadPendingOutgoing(128, error);
    }
  });
  screen.join();
  worker.join();
  // GoogleTest evaluates the text after << only when the expectation fails, so front() is only
  // reached on a vector that has an entry.
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  std::string error;
  // All 150 outgoing rows are still pending and all 150 incoming rows are history.
  EXPECT_EQ(store_.LoadPendingOutgoing(1000, error).size(), kEach);
  EXPECT_EQ(store_.LoadRecent(1000, error).size(), kEach);
}

TEST_F(HistoryStoreTest, TwoConnectionsToOneFileWaitForEachOther) {
  HistoryStore second;
  OpenStore(store_);
  // Two stores hold separate connections to one file, so their writes contend for the file's write
  // lock.
  OpenStore(second);
  constexpr unsigned kEach = 100;
  std::vector<std::string> failures[2];
  std::thread a([&] {
    for (unsigned i = 0; i < kEach; ++i) {
      bool inserted = false;
      std::string error;
      // Every record must succeed in both threads, so a writer waits for the other rather than
      // failing while the file is locked.
      if (!store_.RecordOutgoing(Outgoing(i, 1000 + i), inserted, error)) failures[0].push_back(error);
    }
  });
  std::thread b([&] {
    for (unsigned i = 0; i < kEach; ++i) {
      bool inserted = false;
      std::string error;
      if (!second.RecordIncoming(Incoming(1000 + i, 1000 + i), inserted, error)) {
        failures[1].push_back(error);
      }
    }
  });
  a.join();
  b.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  second.Close();
  // 200 rows in all: each thread's 100 inserts landed.
  EXPECT_EQ(RowCount(), 2 * kEach);
}

// --- Helpers ---------------------------------------------------------------------------------

TEST(HistorySqlHelpersTest, ReportSqliteMessagesAndKeepTextBytes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::string error = "stale";
  // On success ExecSql clears the "stale" text.
  EXPECT_TRUE(ExecSql(db, "CREATE TABLE t(x TEXT);", error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(ExecSql(db, "INSERT INTO nowhere VALUES(1);", error));
  EXPECT_EQ(error, "no such table: nowhere");

  sqlite3_stmt* slot = nullptr;
  ASSERT_TRUE(PrepareStatement(db, "SELECT NULL, 'a' || char(0) || 'b';", &slot, error));
  sqlite3_stmt* const first = slot;
  // A failed preparation leaves `slot` unchanged; the first statement is still there and usable.
  EXPECT_FALSE(PrepareStatement(db, "SELEC 1;", &slot, error));
  EXPECT_EQ(error, "near \"SELEC\": syntax error");
  EXPECT_EQ(slot, first);  // unchanged on failure
  ASSERT_EQ(sqlite3_step(slot), SQLITE_ROW);
  // NULL reads as an empty string.
  EXPECT_EQ(ColumnText(slot, 0), "");
  // The text keeps its embedded NUL, so ColumnText uses the column's byte length, not strlen.
  EXPECT_EQ(ColumnText(slot, 1), "a\0b"s);
  // Preparing into an occupied slot finalizes the old statement, so only the new one is finalized
  // below.
  ASSERT_TRUE(PrepareStatement(db, "SELECT 2;", &slot, error));  // finalizes the first
  EXPECT_NE(slot, nullptr);
  sqlite3_finalize(slot);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zelk::tui
