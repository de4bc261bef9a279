/*
 * Drives the live interface through its root component with Ctrl+Q and then ShutdownLiveInterface,
 * checking that the quit callback runs once and that typed secrets and an unapplied pending
 * outcome are cleared. With a session running, it checks that the worker's last wake-up still saw
 * the password and an open history, which later end up wiped and closed. The last test runs the
 * built executable without a terminal on standard input and checks its one-line refusal and exit
 * status 2.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "testing/capture_output.h"
#include "tests/tui/live_test_support.h"
#include "tui/ftxui_compat.h"

namespace zelk::tui {
namespace {

using testing::LiveDoubles;
namespace frames = zelk::testing;

TEST(LiveFrame, StartsSignedOutAndCtrlQQuitsThroughTheWakeUpClosingQuit) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
  EXPECT_EQ(state->status_reader.Get(), kLiveStartStatus);
  // OnEvent returning true means the root consumed Ctrl+Q; the quit count then shows it reached
  // the doubles' quit callback exactly once.
  EXPECT_TRUE(state->root->OnEvent(CtrlQEvent()));
  EXPECT_EQ(doubles.quit_calls.load(), 1);
  ShutdownLiveInterface(*state);
}

TEST(LiveFrame, CtrlQBeforeSignInWipesSecretsAndAnOutcomeNeverApplied) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  state->login_password = "typed password";
  state->email_code = "12345678";
  state->new_password = "another password";
  state->verification_token = std::string(kTestSessionToken);
  state->registration_token = std::string(kTestSessionToken);
  {
    std::lock_guard lock(state->outcome_mutex);
    // A pending outcome carrying a token stands for a sign-in that finished but was never applied;
    // shutdown must discard it without writing the keyring.
    state->pending_outcome.emplace();
    state->pending_outcome->account.session_token = std::string(kTestSessionToken);
  }
  EXPECT_TRUE(state->root->OnEvent(CtrlQEvent()));
  ShutdownLiveInterface(*state);
  for (const std::string* secret : {&state->login_password, &state->email_code, &state->new_password,
                                    &state->verification_token, &state->registration_token}) {
    EXPECT_TRUE(secret->empty());
  }
  std::lock_guard lock(state->outcome_mutex);
  EXPECT_FALSE(state->pending_outcome.has_value());
  EXPECT_TRUE(doubles.keyring.Sessions().empty()) << "no session was started or stored";
}

// The session's last event arrives on its worker while the shutdown stops it: at that moment the
// secrets must still be held and the history open, so the worker was stopped and joined first.
TEST(LiveFrame, CtrlQDuringASessionStopsAndJoinsTheWorkerBeforeWipingAndClosing) {
  LiveDoubles doubles;
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // per wake-up: status, password, whether the history answered
  std::atomic<LiveUiState*> watched{nullptr};
  LiveDependencies deps = doubles.Dependencies();
  // The hook can run on the session worker's thread, hence the atomic pointer and seen_mutex; each
  // wake-up records status, password and whether the history still returns the pending message.
  deps.wake = [&] {
    LiveUiState* const state = watched.load();
    if (state == nullptr) return;
    std::string error;
    const bool open = !state->history_store->LoadPendingOutgoing(10, error).empty();
    std::lock_guard lock(seen_mutex);
    seen.push_back(state->status_reader.Get() + " | " + state->login_password + " | " +
                   (open ? "open" : "closed"));
  };
  auto state = BuildLiveInterface(std::move(deps));
  ASSERT_NE(testing::StartScriptedSession(*state, doubles, {frames::MakeContact(100200, "Alice")}), nullptr);
  // A stored message the open history answers with (the session is offline by then).
  std::string client_message_id;
  std::string error;
  ASSERT_TRUE(state->coordinator->SendMessage(100200, "kept", client_message_id, error)) << error;
  state->login_password = "still held";
  // Stored only now, so wake-ups during session start hit the null check and are not recorded.
  watched.store(state.get());

  EXPECT_TRUE(state->root->OnEvent(CtrlQEvent()));
  ShutdownLiveInterface(*state);
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "The session stopped. | still held | open");
  }
  EXPECT_TRUE(state->login_password.empty());
  // The same query that answered during the stop now returns nothing because the store is closed.
  EXPECT_TRUE(state->history_store->LoadPendingOutgoing(10, error).empty()) << "the history is closed";
}

TEST(LiveWithoutTerminal, RefusesWithOneSentenceAndStatusTwoLikeTheDemo) {
  // Standard input comes from /dev/null, 2>&1 merges the error stream, and the echo appends the
  // exit status so one capture checks both.
  const std::string command = std::string("'") + ZELK_TUI_EXECUTABLE + "' --live </dev/null 2>&1; echo \"exit=$?\"";
  EXPECT_EQ(zelk::testing::CaptureOutput(command),
            "zelk-tui needs an interactive terminal on standard input and standard output.\n"
            "exit=2\n");
}

}  // namespace
}  // namespace zelk::tui
