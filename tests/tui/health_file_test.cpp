// The health file, written into a temporary folder.
#include "tui/health_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zelk::tui {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes up to its end; a file that cannot be opened gives an empty string,
// because the stream fails at once.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HealthFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelk-health-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place and returns null on failure, so afterwards the
    // pattern holds the name of the folder it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The variable's value is kept so that TearDown can restore it after tests that set or unset
    // it.
    const char* old = std::getenv("ZELK2_UPDATE_HEALTH_FILE");
    if (old != nullptr) saved_variable = old;
  }
  // Restores the variable exactly as it was found, then deletes the folder, ignoring errors so a
  // failed cleanup does not fail the test.
  void TearDown() override {
    if (saved_variable) {
      setenv("ZELK2_UPDATE_HEALTH_FILE", saved_variable->c_str(), 1);
    } else {
      unsetenv("ZELK2_UPDATE_HEALTH_FILE");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  bool FolderIsEmpty() const { return fs::is_empty(dir); }

  fs::path dir;
  std::optional<std::string> saved_variable;
};

TEST_F(HealthFileTest, CreatesTheFileWithTheVersionLineAndModeSixHundred) {
  const fs::path path = dir / "health";
  const mode_t old_mask = umask(0);  // the file mode must not depend on a permissive mask
  WriteHealthFileAt(path.string());
  umask(old_mask);
  // The explicit length of 8 makes the comparison cover exactly the version and its newline.
  EXPECT_EQ(ReadAll(path), std::string("0.2.02a\n", 8));
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so 0600 allows
  // only owner read and write and nothing else.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(HealthFileTest, TheEnvironmentVariableNamesTheFile) {
  const fs::path path = dir / "from-env";
  setenv("ZELK2_UPDATE_HEALTH_FILE", path.c_str(), 1);
  WriteHealthFile();
  EXPECT_EQ(ReadAll(path), "0.2.02a\n");
}

TEST_F(HealthFileTest, UnsetOrEmptyVariableWritesNothing) {
  // Run from inside the folder so that a file named by an empty or relative path would show up.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  unsetenv("ZELK2_UPDATE_HEALTH_FILE");
  WriteHealthFile();
  setenv("ZELK2_UPDATE_HEALTH_FILE", "", 1);
  WriteHealthFile();
  // An empty path passed straight to WriteHealthFileAt must also create nothing in the working
  // folder.
  WriteHealthFileAt("");
  fs::current_path(old_cwd);
  EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(HealthFileTest, AnExistingFileIsLeftAlone) {
  const fs::path path = dir / "health";
  {
    std::ofstream out(path, std::ios::binary);
    out << "older content, longer than the version";
  }
  // Mode 0640 differs from the 0600 a new file gets, so the check below would notice the mode
  // being rewritten.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteHealthFileAt(path.string());
  EXPECT_EQ(ReadAll(path), "older content, longer than the version");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(HealthFileTest, SymbolicLinksAreNeverFollowed) {
  struct Case {
    const char* name;
    bool target_exists;
  };
  // The link itself must stay a link: one to an existing file leaves its content alone, and a
  // dangling one must not create its target.
  const Case cases[] = {{"link-to-existing", true}, {"dangling-link", false}};
  for (const Case& c : cases) {
    const fs::path target = dir / (std::string(c.name) + "-target");
    const fs::path link = dir / c.name;
    // The temporary stream is destroyed at the end of the statement, so "target" is written and
    // closed before the link is made.
    if (c.target_exists) std::ofstream(target, std::ios::binary) << "target";
    fs::create_symlink(target, link);
    WriteHealthFileAt(link.string());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(ReadAll(target), "target") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(target)) << c.name << ": nothing was created through the link";
    }
  }
}

TEST_F(HealthFileTest, AMissingFolderIsIgnored) {
  // The parent "missing" does not exist, and the write must create neither it nor anything else in
  // the folder.
  const fs::path path = dir / "missing" / "health";
  WriteHealthFileAt(path.string());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(FolderIsEmpty());
}

}  // namespace
}  // namespace zelk::tui
