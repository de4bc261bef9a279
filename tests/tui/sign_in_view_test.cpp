/*
 * Tests of the sign-in view, each built from LiveDoubles whose login and keyring doubles stand
 * where the service and the secret store would be. A test either feeds key events to the state's
 * root component or calls the view's actions (BeginSignIn, ResumeSavedSession, ForgetSavedSession)
 * directly. It then reads the status line, the busy and session flags, the view index, the
 * keyring's sessions or a frame drawn by DrawLive. Sign-in work handed to the worker shows its
 * result only after ApplyAfterWake, and every state built is ended with ShutdownLiveInterface.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tui/account_test_support.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {
namespace {

using testing::ApplyAfterWake;
using testing::DrawLive;
using testing::kSessionToken;
using testing::LiveDoubles;
using testing::Type;

TEST(SignInView, BelowSixtyByEighteenOnlyTheSmallTerminalNoticeIsDrawn) {
  struct Size {
    int width;
    int height;
    bool fits;
  };
  // The cases sit on both sides of the limit: 59x40 fails on width alone, 60x17 on height alone,
  // and 60x18 is the smallest size that fits.
  for (const Size size : {Size{59, 40, false}, Size{60, 17, false}, Size{60, 18, true}, Size{120, 40, true}}) {
    LiveDoubles doubles;
    doubles.width = size.width;
    doubles.height = size.height;
    auto state = doubles.Build();
    const auto drawn = DrawLive(*state, size.width, size.height);
    // The size and the dumped frame go into every failure message, so a failing case can be told
    // apart from the others.
    const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + "\n" + drawn.Dump();
    EXPECT_EQ(drawn.Shows("Terminal too small."), !size.fits) << where;
    EXPECT_EQ(drawn.Shows("ZELK² TUI — secure sign in"), size.fits) << where;
    EXPECT_EQ(drawn.Shows("Resume saved session"), size.fits) << where;
    ShutdownLiveInterface(*state);
  }
}

// The form's box keeps one width at each terminal size whatever the status line says, so nothing
// jumps sideways as the status changes; the same for the account creation's box, at every step.
TEST(SignInView, TheBoxKeepsOneWidthWhateverTheStatus) {
  // The statuses run from the start text through an empty one to a sentence long enough to wrap,
  // so a box sized from its status would show a different width.
  const std::string statuses[] = {
      std::string(kLiveStartStatus),
      "Signing in...",
      "",
      "The service answered with a sentence long enough to wrap over more than one row of the status line, "
      "whatever the size of the terminal.",
  };
  struct Form {
    const char* what;
    LiveView view;
    RegistrationStep step;
  };
  const Form forms[] = {
      {"sign in", LiveView::kSignIn, RegistrationStep::kEnterEmail},
      {"e-mail step", LiveView::kCreateUin, RegistrationStep::kEnterEmail},
      {"code step", LiveView::kCreateUin, RegistrationStep::kEnterCode},
      {"account step", LiveView::kCreateUin, RegistrationStep::kChooseAccount},
  };
  // One state per terminal size is reused for every form by setting view_index and
  // registration_step directly, so each form is drawn at the same size.
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    LiveDoubles doubles;
    doubles.width = width;
    doubles.height = height;
    auto state = doubles.Build();
    for (const Form& form : forms) {
      state->view_index = static_cast<int>(form.view);
      state->registration_step = static_cast<int>(form.step);
      // Each status adds one pair, and each pair must equal the first one, so the box keeps one
      // left and one right column across all statuses.
      std::vector<std::pair<int, int>> corners;  // the box's left and right columns, per status
      for (const std::string& status : statuses) {
        state->status_line.Set(status);
        const auto drawn = DrawLive(*state, width, height);
        SCOPED_TRACE(std::string(form.what) + " at " + std::to_string(width) + "x" + std::to_string(height) +
                     ", status \"" + status + "\"\n" + drawn.Dump());
        // A negative row means no top-left corner was drawn, and ColumnOf would then have no row
        // to search.
        const int top = drawn.RowWith("╭");
        ASSERT_GE(top, 0);
        corners.emplace_back(drawn.ColumnOf(top, "╭"), drawn.ColumnOf(top, "╮"));
        EXPECT_GE(corners.back().first, 0);
        EXPECT_LT(corners.back().second, width);
        EXPECT_EQ(corners.back(), corners.front());
      }
    }
    ShutdownLiveInterface(*state);
  }
}

// The e-mail input takes line breaks, as the saved-UIN input does: it grows with them to a few
// rows, then scrolls inside itself with the typed line in view, and every control and the hint
// below it stay on the screen (an e-mail and five Enters pushed the hint off at 60 x 18).
TEST(SignInView, AnInputOfManyLinesGrowsToAFewRowsAndLeavesEveryControlOnScreen) {
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}}) {
    LiveDoubles doubles;
    doubles.width = width;
    doubles.height = height;
    auto state = doubles.Build();
    Type(*state, "ann@example.org");
    // Return in the e-mail input adds a line break instead of moving the focus or signing in, as
    // the assertion below confirms.
    for (int enter = 0; enter < 5; ++enter) state->root->OnEvent(ftxui::Event::Return);
    Type(*state, "typed last");
    // Adjacent literals join into seven lines: the address, five empty lines, and the last typed
    // text.
    ASSERT_EQ(state->login_email, "ann@example.org\n\n\n\n\n" "typed last");
    const auto drawn = DrawLive(*state, width, height);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + "\n" + drawn.Dump());
    const std::vector<std::string> controls = {"secure sign in", "Service:", "Password:", "[Sign in]",
                                               "[Create a new UIN]", "Saved UIN:", "[Resume saved session]",
                                               "[Forget saved session]", std::string(kLiveStartStatus),
                                               "Ctrl-Q quits. Passwords are never stored."};
    for (const std::string& shown : controls) {
      EXPECT_TRUE(drawn.Shows(shown)) << shown;
    }
    // Three rows, the last of them the line being typed; the first lines scrolled out of view.
    const int email = drawn.RowWith("E-mail:");
    ASSERT_GE(email, 0);
    // With the typed line two rows below the label and Password right after it, the input shows
    // exactly three rows.
    EXPECT_EQ(drawn.RowWith("typed last"), email + 2);
    EXPECT_EQ(drawn.RowWith("Password:"), email + 3);
    EXPECT_FALSE(drawn.Shows("ann@example.org"));
    // Up goes back through the lines, and the input follows the cursor.
    for (int up = 0; up < 5; ++up) state->root->OnEvent(ftxui::Event::ArrowUp);
    const auto top = DrawLive(*state, width, height);
    EXPECT_EQ(top.RowWith("ann@example.org"), top.RowWith("E-mail:")) << top.Dump();
    EXPECT_EQ(top.RowWith("Password:"), top.RowWith("E-mail:") + 3) << top.Dump();
    ShutdownLiveInterface(*state);
  }
}

TEST(SignInView, TypedSignInGoesToTheWorkerAndThePasswordInputIsEmptiedAtOnce) {
  LiveDoubles doubles;
  std::string seen_email;
  std::string seen_password;
  // The double records what the worker passes, clears the password in place, and refuses with a
  // sentence of its own.
  doubles.login = [&](const ServiceEndpoint&, std::string_view email, std::string& password) {
    seen_email = email;
    seen_password = password;
    SecureClear(password);
    AuthResult refused;
    refused.error_message = "Wrong e-mail or password.";
    return refused;
  };
  auto state = doubles.Build();
  // The buffer's address is taken before typing, so a reallocation while 300 characters are typed
  // would show as a different address below.
  const char* password_buffer = state->login_password.data();

  // The e-mail input has the focus at start; Tab moves to the password input, then the button.
  Type(*state, " Ann@Example.com");
  state->root->OnEvent(ftxui::Event::Tab);
  const std::string password(300, 'p');
  Type(*state, password);
  EXPECT_EQ(state->login_password, password);
  // Typing stays within the reserved buffer: no outgrown copy of the password is left behind.
  EXPECT_EQ(state->login_password.data(), password_buffer);
  const auto drawn = DrawLive(*state);
  // Only mask dots may be drawn for the password, never its characters.
  EXPECT_TRUE(drawn.Shows("•••")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("ppp")) << drawn.Dump();

  state->root->OnEvent(ftxui::Event::Tab);
  // The password input is emptied at once, before the worker has run, while the worker still
  // receives the full password.
  state->root->OnEvent(ftxui::Event::Return);  // "Sign in"
  EXPECT_TRUE(state->busy);
  EXPECT_EQ(state->login_password, "");
  EXPECT_EQ(state->status_reader.Get(), "Signing in...");

  // Only after this step does the worker's refusal reach the status line.
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(seen_email, " Ann@Example.com");  // exactly as typed; the service checks it
  EXPECT_EQ(seen_password, password);
  EXPECT_EQ(state->status_reader.Get(), "Wrong e-mail or password.");
  EXPECT_EQ(state->login_email, " Ann@Example.com");
  EXPECT_EQ(state->login_password, "");
  ShutdownLiveInterface(*state);
}

// A default AuthResult carries no error message, so the view falls back to its own generic
// sentence.
TEST(SignInView, AnEmptyPasswordStillAsksTheServiceWhichRefusesWithoutASentence) {
  LiveDoubles doubles;
  int calls = 0;
  doubles.login = [&](const ServiceEndpoint&, std::string_view, std::string& password) {
    ++calls;
    EXPECT_EQ(password, "");
    return AuthResult{};
  };
  auto state = doubles.Build();
  BeginSignIn(*state);
  EXPECT_EQ(state->status_reader.Get(), "Signing in...");
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(state->status_reader.Get(), "Sign-in failed.");
  ShutdownLiveInterface(*state);
}

TEST(SignInView, AnUnusableServiceOriginStopsTheSignInBeforeThePasswordIsTouched) {
  LiveDoubles doubles;
  bool called = false;
  doubles.login = [&](const ServiceEndpoint&, std::string_view, std::string&) {
    called = true;
    return AuthResult{};
  };
  auto state = doubles.Build();
  // The ftp scheme is refused by ParseServiceEndpoint, and the test takes the parser's own
  // sentence as the expected status instead of repeating its wording.
  state->service_url = "ftp://chat.example";
  state->login_password = "kept-password";
  ServiceEndpoint unused;
  std::string parser_sentence;
  ASSERT_FALSE(ParseServiceEndpoint(state->service_url, unused, parser_sentence));

  BeginSignIn(*state);
  EXPECT_EQ(state->status_reader.Get(), parser_sentence);
  EXPECT_FALSE(state->busy);
  // The password is kept because the refusal happens before the sign-in would clear it.
  EXPECT_EQ(state->login_password, "kept-password");
  ShutdownLiveInterface(*state);
  // Checked only after the shutdown, so a login call made at any point up to it would still be
  // seen.
  EXPECT_FALSE(called);
}

TEST(SignInView, TheSavedUinMustBeDigitsOnly) {
  // Refused texts: empty, surrounding spaces, a sign, a trailing newline, an exponent, and 2^64,
  // which overflows a 64-bit unsigned value.
  const char* const refused[] = {"",        " 100000", "100000 ", "+100000", "100000\n",
                                 "-100000", "1e5",     "18446744073709551616"};
  for (const char* text : refused) {
    // Each text is tried with both actions on fresh doubles, whose keyring holds one session for
    // 100000 that a wrongly accepted text could reach.
    for (const auto action : {ResumeSavedSession, ForgetSavedSession}) {
      SCOPED_TRACE(std::string("\"") + text + "\"");
      LiveDoubles doubles;
      std::string token = kSessionToken;
      std::string error;
      ASSERT_TRUE(doubles.keyring.Store(100000, token, error));
      auto state = doubles.Build();
      state->saved_uin_text = text;
      action(*state);
      EXPECT_EQ(state->status_reader.Get(), "Enter a valid saved UIN.");
      EXPECT_EQ(state->saved_uin_text, text);
      EXPECT_FALSE(state->busy);
      // One session left means neither action removed anything.
      EXPECT_EQ(doubles.keyring.Sessions().size(), 1u);
      ShutdownLiveInterface(*state);
    }
  }

  // Leading zeros are read away.
  LiveDoubles doubles;
  std::string token = kSessionToken;
  std::string error;
  ASSERT_TRUE(doubles.keyring.Store(100000, token, error));
  auto state = doubles.Build();
  // "0100000" is read as 100000, which matches the stored session, so the forget succeeds and
  // empties the keyring.
  state->saved_uin_text = "0100000";
  ForgetSavedSession(*state);
  EXPECT_EQ(state->status_reader.Get(), "Saved session removed. Protected history was retained.");
  EXPECT_TRUE(doubles.keyring.Sessions().empty());
  ShutdownLiveInterface(*state);
}

TEST(SignInView, KeyringRefusalsReachTheStatusLine) {
  struct Case {
    const char* what;
    const char* keyring_failure;  // empty: the keyring works but holds nothing for the UIN
    void (*action)(LiveUiState&);
    const char* status;
  };
  // Forget wraps the keyring's sentence in its own prefix, while resume passes it on unchanged.
  const Case cases[] = {
      {"resume, nothing saved", "", ResumeSavedSession, "No saved session exists for this UIN."},
      {"forget, nothing saved", "", ForgetSavedSession,
       "The saved session could not be removed: No saved session exists for this UIN."},
      {"resume, keyring down", "Secret Service is unavailable.", ResumeSavedSession,
       "Secret Service is unavailable."},
      {"forget, keyring down", "Secret Service is unavailable.", ForgetSavedSession,
       "The saved session could not be removed: Secret Service is unavailable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    doubles.keyring.FailWith(c.keyring_failure);
    auto state = doubles.Build();
    // Nothing is ever stored for 123456 here, so each failure comes from the keyring double alone.
    state->saved_uin_text = "123456";
    c.action(*state);
    EXPECT_EQ(state->status_reader.Get(), c.status);
    EXPECT_FALSE(state->busy);
    EXPECT_FALSE(state->session_running);
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
    ShutdownLiveInterface(*state);
  }
}

// Needs the live session start.
TEST(SignInView, ResumingASavedSessionStartsItWithoutRewritingTheKeyring) {
  LiveDoubles doubles;
  std::string token = kSessionToken;
  std::string error;
  // The token is stored under the same UIN that is typed below, so the resume finds it.
  ASSERT_TRUE(doubles.keyring.Store(123456, token, error));
  auto state = doubles.Build();
  state->saved_uin_text = "123456";
  ResumeSavedSession(*state);
  EXPECT_TRUE(state->session_running);
  EXPECT_FALSE(state->busy);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
  // The stored token is still the same after the resume, so the keyring was not rewritten.
  EXPECT_EQ(doubles.keyring.Sessions().at(123456), kSessionToken);
  // Once a session runs, none of the view's actions does anything.
  for (const auto action : {BeginSignIn, ResumeSavedSession, ForgetSavedSession}) {
    state->status_line.Set("unchanged");
    action(*state);
    EXPECT_EQ(state->status_reader.Get(), "unchanged");
  }
  // The forget action also left the keyring alone: its one session is still there.
  EXPECT_EQ(doubles.keyring.Sessions().size(), 1u);
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
