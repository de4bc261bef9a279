// Runs the built zelk-tui with each kind of command line and checks its standard output, standard
// error and exit status byte for byte.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sanitizer_build.h"
#include "tests/app/run_program.h"

namespace {

using zelk::tui::testing::RunProgram;
using zelk::tui::testing::RunResult;

const std::string kUsage =
    "ZELK2 TUI development client\n"
    "\n"
    "Usage:\n"
    "  zelk-tui --live       Sign in and use the live service\n"
    "  zelk-tui --demo       Run the interactive local demo\n"
    "  zelk-tui --snapshot   Print deterministic demo output\n"
    "  zelk-tui --version    Print the product version\n"
    "  zelk-tui --self-test  Verify that the packaged executable starts\n"
    "  zelk-tui --help       Show this help\n";

const std::string kUnknown = "Unknown option; use --help for available commands.\n";

struct Case {
  const char* label;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(CommandLineTest, EachArgumentFormGivesItsTextsAndStatus) {
  const Case cases[] = {
      {"no argument", {}, kUsage, "", 2},
      {"two arguments", {"--help", "--demo"}, kUsage, "", 2},
      {"two unknown arguments", {"--nonsense", "x"}, kUsage, "", 2},
      {"three arguments", {"--version", "--version", "--version"}, kUsage, "", 2},
      {"--help", {"--help"}, kUsage, "", 0},
      {"-h", {"-h"}, kUsage, "", 0},
      {"--version", {"--version"}, "0.2.02a\n", "", 0},
      {"--self-test", {"--self-test"}, "ZELK2 Unix TUI 0.2.02a ready\n", "", 0},
      {"empty argument", {""}, "", kUnknown, 2},
      {"--live=value", {"--live=1"}, "", kUnknown, 2},
      {"--LIVE", {"--LIVE"}, "", kUnknown, 2},
      {"live without dashes", {"live"}, "", kUnknown, 2},
      {"single dash", {"-live"}, "", kUnknown, 2},
      {"prefix", {"--vers"}, "", kUnknown, 2},
      {"trailing character", {"--help "}, "", kUnknown, 2},
      {"trailing letter", {"--versionx"}, "", kUnknown, 2},
      {"-H", {"-H"}, "", kUnknown, 2},
      {"--h", {"--h"}, "", kUnknown, 2},
      {"-help", {"-help"}, "", kUnknown, 2},
      {"--Help", {"--Help"}, "", kUnknown, 2},
      {"--self-test=1", {"--self-test=1"}, "", kUnknown, 2},
  };
  for (const auto& c : cases) {
    const RunResult result = RunProgram(c.args);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(result.err, c.err) << c.label;
    EXPECT_EQ(result.status, c.status) << c.label;
  }
}

// Another heap preloaded in place of the C library's (the C library's own heap checker, which
// replaces malloc and free as a pair, or another allocator) must be left in charge of its blocks,
// and the C library may map every block on its own: the program runs as without them. (A sanitizer
// build has a heap of its own, which must come first: nothing can be put before it.)
TEST(CommandLineTest, RunsUnderAnotherHeapAndWhenTheLibraryMapsEveryBlock) {
#if defined(ZELK_ADDRESS_SANITIZER) || defined(ZELK_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer's heap cannot be replaced";
#endif
  const std::string libraries = "/usr/lib/x86_64-linux-gnu/";
  const std::vector<std::string> settings[] = {
      {"LD_PRELOAD=libc_malloc_debug.so.0", "MALLOC_CHECK_=3"},
      {"LD_PRELOAD=" + libraries + "libjemalloc.so.2"},
      {"LD_PRELOAD=" + libraries + "libtcmalloc_minimal.so.4"},
      {"LD_PRELOAD=" + libraries + "libmimalloc.so.2"},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"},
      {"MALLOC_MMAP_THRESHOLD_=0"},
  };
  // (A library that is not there makes the loader say so on the standard error: scripts/install-deps.sh
  // installs them.)
  for (const std::vector<std::string>& setting : settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), setting.begin(), setting.end());
    for (const char* option : {"--version", "--help", "--snapshot"}) {
      const RunResult plain = RunProgram({option});
      const RunResult other = RunProgram({option}, environment);
      EXPECT_EQ(other.status, 0) << setting[0] << " " << option << ": " << other.err;
      EXPECT_EQ(other.err, "") << setting[0] << " " << option;
      EXPECT_EQ(other.out, plain.out) << setting[0] << " " << option;
    }
  }
}

}  // namespace
