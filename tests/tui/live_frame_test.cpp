#include <gtest/gtest.h>

#include "tests/tui/live_test_support.h"
#include "tui/ftxui_compat.h"

namespace zelk::tui {
namespace {

using testing::LiveDoubles;

TEST(LiveFrame, StartsSignedOutAndCtrlQQuitsThroughTheWakeUpClosingQuit) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
  EXPECT_EQ(state->status_reader.Get(), kLiveStartStatus);
  EXPECT_TRUE(state->root->OnEvent(CtrlQEvent()));
  EXPECT_EQ(doubles.quit_calls.load(), 1);
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
