// Runs the built zelk-tui --snapshot and compares its output byte for byte with the expected text,
// under different clock zones and locales: the snapshot reads neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/model/demo_snapshot_text.h"

namespace {

TEST(SnapshotModeTest, PrintsTheDemoTextExactlyWhateverTheEnvironment) {
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"TZ=Pacific/Kiritimati", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"},
      {"TZ=America/Adak", "LC_ALL=C", "HOME=/nonexistent", "TERM=dumb", "COLUMNS=20"},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "empty environment" : environment.front());
    const zelk::tui::testing::RunResult outcome =
        zelk::tui::testing::RunProgram({"--snapshot"}, environment);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, zelk::tui::kDemoSnapshot);
  }
}

}  // namespace
