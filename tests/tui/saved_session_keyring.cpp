// The sign-in view's saved sessions against a real Secret Service. testing/with-keyring.sh
// provides a private one (CTest runs these through it); run directly, they skip rather than touch
// the user's keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "storage/secret_store.h"
#include "tests/keyring_lock.h"
#include "tests/tui/account_test_support.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {
namespace {

using testing::kSessionToken;
using testing::LiveDoubles;

// Keeps the interface's keyring calls real and every other dependency a double, and keeps its own
// SecretStore to arrange and check the keyring apart from the view.
class SavedSessionKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mode = std::getenv("ZELK_TEST_KEYRING");
    // Only the value "unlocked" runs these tests; an unset variable or any other mode skips them.
    if (mode == nullptr || std::strcmp(mode, "unlocked") != 0) {
      GTEST_SKIP() << "needs a private keyring: run through testing/with-keyring.sh unlocked";
    }
    // The interface's keyring calls are the real ones; everything else stays a double.
    LiveDependencies deps = doubles_.Dependencies();
    // Four keyring calls are copied over from the real dependencies, so the view reaches the
    // keyring while the service and everything else stay doubles.
    const LiveDependencies real = RealServiceAndKeyringDependencies();
    deps.load_session_secret = real.load_session_secret;
    deps.store_session_secret = real.store_session_secret;
    deps.clear_session_secret = real.clear_session_secret;
    deps.load_or_create_history_key = real.load_or_create_history_key;
    state_ = BuildLiveInterface(std::move(deps));
  }
  void TearDown() override {
    // After a skip, SetUp returns before building the interface, so state_ is still null and this
    // check keeps TearDown from dereferencing it.
    if (state_) ShutdownLiveInterface(*state_);
  }

  // What the view says after `action` on the saved-UIN input `uin`.
  std::string Press(void (*action)(LiveUiState&), const char* uin) {
    state_->saved_uin_text = uin;
    // The action runs to its end on this thread, so busy is already clear and the view is still
    // sign-in when its status is read.
    action(*state_);
    EXPECT_FALSE(state_->busy);
    EXPECT_EQ(state_->view_index, static_cast<int>(LiveView::kSignIn));
    return state_->status_reader.Get();
  }

  void Save(std::uint64_t uin) {
    std::string token = kSessionToken;
    std::string error;
    // Writes straight through the store, so the view's saved-session actions have something to
    // find.
    ASSERT_TRUE(store_.StoreSessionSecret(uin, token, error)) << error;
  }

  LiveDoubles doubles_;
  std::unique_ptr<LiveUiState> state_;
  SecretStore store_;
};

// The history key is created before forgetting, so its later reload can show that it was kept and
// not recreated.
TEST_F(SavedSessionKeyringTest, ForgettingRemovesTheSessionTokenAndKeepsTheHistoryKey) {
  Save(123456);
  std::string key;
  std::string error;
  ASSERT_TRUE(store_.LoadOrCreateHistoryKey(123456, key, error)) << error;

  EXPECT_EQ(Press(ForgetSavedSession, "123456"), "Saved session removed. Protected history was retained.");
  std::string token;
  EXPECT_FALSE(store_.LoadSessionSecret(123456, token, error));
  EXPECT_EQ(error, "No saved session exists for this UIN.");
  std::string key_after;
  ASSERT_TRUE(store_.LoadOrCreateHistoryKey(123456, key_after, error)) << error;
  EXPECT_EQ(key_after, key);
}

TEST_F(SavedSessionKeyringTest, NothingSavedIsReportedAsSuchAndNotAsAnUnavailableKeyring) {
  // "123457" is a valid UIN with nothing saved, while "99" is rejected as invalid; neither is
  // reported as an unavailable keyring.
  EXPECT_EQ(Press(ResumeSavedSession, "123457"), "No saved session exists for this UIN.");
  EXPECT_EQ(Press(ForgetSavedSession, "123457"),
            "The saved session could not be removed: No saved session exists for this UIN.");
  EXPECT_EQ(Press(ForgetSavedSession, "99"), "The saved session could not be removed: The session UIN is invalid.");
  EXPECT_EQ(Press(ResumeSavedSession, "99"), "The session UIN is invalid.");
}

// Locking cannot be undone headless: these run against a keyring of their own.
class SavedSessionLockedKeyringTest : public SavedSessionKeyringTest {};

TEST_F(SavedSessionLockedKeyringTest, ALockedKeyringIsReportedAsLockedAndKeepsTheSavedSession) {
  Save(123458);
  testing::LockDefaultCollection();
  // Both a saved and an unsaved UIN get the locked message, so lookup never tells them apart while
  // the keyring is locked.
  for (const char* uin : {"123458", "123459"}) {  // saved, and not saved
    EXPECT_EQ(Press(ResumeSavedSession, uin), "The keyring is locked.") << uin;
    EXPECT_EQ(Press(ForgetSavedSession, uin), "The saved session could not be removed: The keyring is locked.")
        << uin;
  }
  EXPECT_FALSE(state_->session_running);
}

// After resuming, the saved token is still in the keyring and the view has moved to the main view.
TEST_F(SavedSessionKeyringTest, ResumingStartsTheSessionWithTheSavedToken) {
  Save(123460);
  state_->saved_uin_text = "123460";
  ResumeSavedSession(*state_);
  EXPECT_EQ(state_->status_reader.Get(), "Restoring the saved session.");
  EXPECT_TRUE(state_->session_running);
  EXPECT_FALSE(state_->busy);
  EXPECT_EQ(state_->view_index, static_cast<int>(LiveView::kMain));
  std::string token;
  std::string error;
  ASSERT_TRUE(store_.LoadSessionSecret(123460, token, error)) << error;
  EXPECT_EQ(token, kSessionToken);
}

}  // namespace
}  // namespace zelk::tui
