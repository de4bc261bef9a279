// Pasted text in the account views. The terminal library hands a pasted line break over as
// Event::Character("\n"), never as Enter: the single-line inputs (the masked secrets among them)
// take it as a space, the multi-line ones keep it, and no input or button runs its Enter action.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>

#include "tests/tui/account_test_support.h"
#include "tui/create_uin_view.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::ApplyAfterWake;
using testing::LiveDoubles;
using testing::Type;

void Tabs(LiveUiState& state, int tabs) {
  for (int i = 0; i < tabs; ++i) state.root->OnEvent(Event::Tab);
}

void OpenStep(LiveUiState& state, RegistrationStep step) {
  OpenCreateUinView(state);
  state.registration_step = static_cast<int>(step);
}

struct InputCase {
  const char* what;
  std::function<void(LiveUiState&)> focus;  // from the first screen to the input
  std::string LiveUiState::*text;
  const char* expected;  // after typing "a", pasting a line break and typing "b"
};

TEST(PastedText, SingleLineInputsTakeALineBreakAsASpaceAndMultiLineOnesKeepIt) {
  const InputCase cases[] = {
      {"sign-in e-mail", [](LiveUiState&) {}, &LiveUiState::login_email, "a\nb"},
      {"sign-in password", [](LiveUiState& s) { Tabs(s, 1); }, &LiveUiState::login_password, "a b"},
      {"saved UIN", [](LiveUiState& s) { Tabs(s, 4); }, &LiveUiState::saved_uin_text, "a\nb"},
      {"registration e-mail", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kEnterEmail); },
       &LiveUiState::registration_email, "a\nb"},
      {"e-mail code", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kEnterCode); }, &LiveUiState::email_code,
       "a b"},
      {"new UIN", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kChooseAccount); },
       &LiveUiState::desired_uin_text, "a\nb"},
      {"new password",
       [](LiveUiState& s) {
         OpenStep(s, RegistrationStep::kChooseAccount);
         Tabs(s, 1);
       },
       &LiveUiState::new_password, "a b"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    auto state = doubles.Build();
    c.focus(*state);
    const std::string status = state->status_reader.Get();
    Type(*state, "a");
    state->root->OnEvent(Event::Character("\n"));
    Type(*state, "b");
    EXPECT_EQ((*state).*c.text, c.expected);
    EXPECT_FALSE(state->busy) << "no request started";
    EXPECT_EQ(state->status_reader.Get(), status);
    ShutdownLiveInterface(*state);
  }
}

struct ButtonCase {
  const char* what;
  std::function<void(LiveUiState&)> focus;  // from the first screen to the button
  const char* status_when_pressed;
};

TEST(PastedText, APastedLineBreakPressesNoButtonAndEnterStillDoes) {
  const ButtonCase cases[] = {
      {"Sign in", [](LiveUiState& s) { Tabs(s, 2); }, "Signing in..."},
      {"Send verification code",
       [](LiveUiState& s) {
         OpenStep(s, RegistrationStep::kEnterEmail);
         s.registration_email = "new.user@example.org";
         Tabs(s, 1);
       },
       "Sending the verification code..."},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    auto state = doubles.Build();
    c.focus(*state);
    const std::string status = state->status_reader.Get();
    state->root->OnEvent(Event::Character("\n"));
    EXPECT_FALSE(state->busy);
    EXPECT_EQ(state->status_reader.Get(), status);
    state->root->OnEvent(Event::Return);
    EXPECT_TRUE(state->busy) << "Enter presses the focused button";
    EXPECT_EQ(state->status_reader.Get(), c.status_when_pressed);
    ApplyAfterWake(doubles, *state, 1);
    ShutdownLiveInterface(*state);
  }
}

}  // namespace
}  // namespace zelk::tui
