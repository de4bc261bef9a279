// Pasted text in the account views. The terminal library hands a pasted line break over as
// Event::Character("\n"), and one that ends the paste as Event::PastedLineBreakAtEnd, never as
// Enter (scripts/ftxui-patches/0002): the single-line inputs (the masked secrets among them) take
// the first as a space and drop the second, the multi-line ones keep both, and no input or button
// runs its Enter action.
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>

#include "service/secret_helpers.h"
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
  const char* expected_after_paste_end;  // after "a", a paste's two closing line breaks, then "b"
};

const InputCase kInputCases[] = {
    {"sign-in e-mail", [](LiveUiState&) {}, &LiveUiState::login_email, "a\nb", "a\n\nb"},
    {"sign-in password", [](LiveUiState& s) { Tabs(s, 1); }, &LiveUiState::login_password, "a b", "ab"},
    {"saved UIN", [](LiveUiState& s) { Tabs(s, 4); }, &LiveUiState::saved_uin_text, "a\nb", "a\n\nb"},
    {"registration e-mail", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kEnterEmail); },
     &LiveUiState::registration_email, "a\nb", "a\n\nb"},
    {"e-mail code", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kEnterCode); }, &LiveUiState::email_code,
     "a b", "ab"},
    {"new UIN", [](LiveUiState& s) { OpenStep(s, RegistrationStep::kChooseAccount); },
     &LiveUiState::desired_uin_text, "a\nb", "a\n\nb"},
    {"new password",
     [](LiveUiState& s) {
       OpenStep(s, RegistrationStep::kChooseAccount);
       Tabs(s, 1);
     },
     &LiveUiState::new_password, "a b", "ab"},
};

// A line break inside a paste, and the line breaks that end one (a copied line ends with one):
// none of them starts a request.
TEST(PastedText, SingleLineInputsMakeALineBreakASpaceAndDropTheOnesEndingAPaste) {
  const struct {
    const char* where;
    Event event;
    int times;
    const char* InputCase::*expected;
  } kBreaks[] = {
      {"inside a paste", Event::Character("\n"), 1, &InputCase::expected},
      {"ending a paste", Event::PastedLineBreakAtEnd, 2, &InputCase::expected_after_paste_end},
  };
  for (const auto& line_break : kBreaks) {
    for (const InputCase& c : kInputCases) {
      SCOPED_TRACE(std::string(c.what) + ", " + line_break.where);
      LiveDoubles doubles;
      auto state = doubles.Build();
      c.focus(*state);
      const std::string status = state->status_reader.Get();
      Type(*state, "a");
      for (int i = 0; i < line_break.times; ++i) state->root->OnEvent(line_break.event);
      Type(*state, "b");
      EXPECT_EQ((*state).*c.text, c.*line_break.expected);
      EXPECT_FALSE(state->busy) << "no request started";
      EXPECT_EQ(state->status_reader.Get(), status);
      ShutdownLiveInterface(*state);
    }
  }
}

// A password copied with the line break after it, pasted into Password: Sign in sends the password
// itself.
TEST(PastedText, APastedPasswordEndingInALineBreakSignsInWithThePassword) {
  LiveDoubles doubles;
  std::string seen_email;
  std::string seen_password;
  doubles.login = [&](const ServiceEndpoint&, std::string_view email, std::string& password) {
    seen_email = email;
    seen_password = password;
    SecureClear(password);
    return AuthResult{};
  };
  auto state = doubles.Build();
  Type(*state, "erin@example.test");
  Tabs(*state, 1);
  Type(*state, "erin-password-55555");
  state->root->OnEvent(Event::PastedLineBreakAtEnd);
  EXPECT_FALSE(state->busy) << "the paste itself signs nothing in";
  Tabs(*state, 1);  // Sign in
  state->root->OnEvent(Event::Return);
  ASSERT_TRUE(state->busy);
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(seen_email, "erin@example.test");
  EXPECT_EQ(seen_password, "erin-password-55555");
  ShutdownLiveInterface(*state);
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
