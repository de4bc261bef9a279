/*
 * Tests the three-step create-UIN view: first an e-mail address, then the 8-digit code sent to it,
 * then a UIN and a password. ScriptRegistration replaces the account service calls of LiveDoubles
 * with lambdas that record what they receive into SeenRequests. Each request's outcome reaches the
 * state only once ApplyAfterWake has waited for the given count of wakes, so tests pass 1, 2, 3 as
 * requests pile up. Tests press buttons through root or call RequestVerificationCode,
 * VerifyEmailCode and CreateAccount directly. They then check the step, the view, which fields
 * were kept or wiped and the status line, and end with ShutdownLiveInterface.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tui/account_test_support.h"
#include "tui/create_uin_view.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {
namespace {

using testing::ApplyAfterWake;
using testing::DrawLive;
using testing::kRegistrationToken;
using testing::kVerificationToken;
using testing::LiveDoubles;
using testing::Type;

// The kStep constants are RegistrationStep values as ints; tests also use them to index the press
// arrays and registration_step_fields.
int Step(const LiveUiState& state) { return state.registration_step; }
constexpr int kStep0 = static_cast<int>(RegistrationStep::kEnterEmail);
constexpr int kStep1 = static_cast<int>(RegistrationStep::kEnterCode);
constexpr int kStep2 = static_cast<int>(RegistrationStep::kChooseAccount);

// What the account service saw of each request.
struct SeenRequests {
  std::string code_email;
  std::string verification_token;
  std::string code;
  std::string register_email;
  std::string password;
  // Stays 0 until register_account runs.
  std::uint64_t uin = 0;
  std::string registration_token;
};

// Answers the three registration requests: the code is sent, the e-mail verified with the given
// suggestion, and the account answered by `account`.
void ScriptRegistration(LiveDoubles& doubles, SeenRequests& seen, std::uint64_t suggested_uin, AuthResult account) {
  // All three lambdas hold seen by reference, so it must live until the interface is shut down;
  // each test keeps it on its stack until then.
  doubles.start_registration = [&seen](const ServiceEndpoint&, std::string_view email) {
    seen.code_email = email;
    VerificationStart sent;
    sent.ok = true;
    sent.verification_token = kVerificationToken;
    return sent;
  };
  doubles.verify_email = [&seen, suggested_uin](const ServiceEndpoint&, std::string& token, std::string& code) {
    seen.verification_token = token;
    seen.code = code;
    // The double receives the token and code by non-const reference; it copies them and then wipes
    // the buffers it was handed.
    SecureClear(token);
    SecureClear(code);
    RegistrationOptions verified;
    verified.ok = true;
    verified.suggested_uin = suggested_uin;
    verified.registration_token = kRegistrationToken;
    return verified;
  };
  doubles.register_account = [&seen, account](const ServiceEndpoint&, std::string_view email, std::string& password,
                                              std::uint64_t uin, std::string& token) {
    seen.register_email = email;
    seen.password = password;
    seen.uin = uin;
    seen.registration_token = token;
    SecureClear(password);
    SecureClear(token);
    // account is captured by value, so every account request gets the same result.
    return account;
  };
}

// Moves the focus by `tabs` components, then presses Return there.
void PressAfterTabs(LiveUiState& state, int tabs) {
  // Each Tab moves the focus one component; Return then acts on whatever holds it.
  for (int i = 0; i < tabs; ++i) state.root->OnEvent(ftxui::Event::Tab);
  state.root->OnEvent(ftxui::Event::Return);
}

TEST(CreateUinView, ThreeStepsFromTypedAddressToAnAccountWhoseSessionDoesNotStart) {
  LiveDoubles doubles;
  SeenRequests seen;
  AuthResult created;
  created.ok = true;
  created.uin = 123456;
  // The session does not start, so the test can check the fallback to sign-in that keeps the new
  // UIN.
  created.session_token = "short-token";  // refused by the session: its start fails
  ScriptRegistration(doubles, seen, 100000, created);
  auto state = doubles.Build();
  // Leading space and capitals are copied into the view as typed; the lowercased, trimmed address
  // appears only after the code request succeeds.
  state->login_email = " New.User@Example.COM";

  OpenCreateUinView(*state);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kCreateUin));
  EXPECT_EQ(state->registration_email, " New.User@Example.COM");
  EXPECT_EQ(state->status_reader.Get(), "Enter a private login e-mail to receive an 8-digit code.");

  PressAfterTabs(*state, 1);  // "Send verification code"
  EXPECT_EQ(state->status_reader.Get(), "Sending the verification code...");
  // The wake count is cumulative: this is the first request, and the later ones wait for 2 and 3.
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(seen.code_email, "new.user@example.com");
  EXPECT_EQ(state->registration_email, "new.user@example.com");  // the normalized address
  EXPECT_EQ(state->verification_token, kVerificationToken);
  EXPECT_EQ(Step(*state), kStep1);
  EXPECT_EQ(state->status_reader.Get(), "Enter the 8-digit code sent to your e-mail.");

  // The buffer's address is taken before typing; it must not change, so the code is typed into one
  // buffer that is never reallocated.
  const char* code_buffer = state->email_code.data();
  Type(*state, "12345678");
  EXPECT_EQ(state->email_code.data(), code_buffer);
  auto drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("Code sent to new.user@example.com")) << drawn.Dump();
  // The typed code is never drawn on screen.
  EXPECT_FALSE(drawn.Shows("12345678")) << drawn.Dump();
  PressAfterTabs(*state, 1);  // "Verify e-mail"
  EXPECT_EQ(state->email_code, "");  // wiped as the request starts
  EXPECT_EQ(state->verification_token, kVerificationToken);  // kept until the outcome arrives
  EXPECT_EQ(state->status_reader.Get(), "Verifying the e-mail...");
  ApplyAfterWake(doubles, *state, 2);
  EXPECT_EQ(seen.verification_token, kVerificationToken);
  EXPECT_EQ(seen.code, "12345678");
  // The verification token is cleared once the outcome arrives, replaced by the registration
  // token.
  EXPECT_EQ(state->verification_token, "");
  EXPECT_EQ(state->registration_token, kRegistrationToken);
  EXPECT_EQ(state->desired_uin_text, "100000");  // plain decimal
  EXPECT_EQ(Step(*state), kStep2);
  EXPECT_EQ(state->status_reader.Get(), "Choose an available UIN and create the account.");

  state->root->OnEvent(ftxui::Event::Tab);  // from the new-UIN input to the password input
  const char* password_buffer = state->new_password.data();
  // A 200-character password also must stay in one buffer and never be drawn; "nnn" would betray
  // any part of it.
  const std::string password(200, 'n');
  Type(*state, password);
  EXPECT_EQ(state->new_password.data(), password_buffer);
  drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("Verified e-mail: new.user@example.com")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("nnn")) << drawn.Dump();
  PressAfterTabs(*state, 1);  // "Create account and sign in"
  // Emptied as the request starts, as the code was.
  EXPECT_EQ(state->new_password, "");
  EXPECT_EQ(state->status_reader.Get(), "Creating the account...");
  ApplyAfterWake(doubles, *state, 3);
  EXPECT_EQ(seen.register_email, "new.user@example.com");
  EXPECT_EQ(seen.password, password);
  EXPECT_EQ(seen.uin, 100000u);
  EXPECT_EQ(seen.registration_token, kRegistrationToken);

  // The session refused its token, so the view falls back to sign-in with the address and the new
  // UIN filled in and the registration fields cleared.
  EXPECT_EQ(state->status_reader.Get(),
            "Account UIN 123456 was created, but the saved session could not start: The live session could not be "
            "started. Sign in to continue.");
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
  EXPECT_EQ(state->login_email, "new.user@example.com");
  EXPECT_EQ(state->saved_uin_text, "123456");
  EXPECT_EQ(Step(*state), kStep0);
  EXPECT_EQ(state->registration_email, "");
  EXPECT_EQ(state->registration_token, "");
  EXPECT_EQ(state->desired_uin_text, "");
  ShutdownLiveInterface(*state);
}

// A "registration_expired" answer at account creation returns to step 0 within the create-UIN
// view, keeping only the address.
TEST(CreateUinView, AnExpiredRegistrationReturnsToTheEmailStepWithTheAddressKept) {
  LiveDoubles doubles;
  SeenRequests seen;
  AuthResult expired;
  expired.error_code = "registration_expired";
  ScriptRegistration(doubles, seen, 150000000, expired);
  auto state = doubles.Build();
  state->login_email = "ann@example.com";
  OpenCreateUinView(*state);
  // Direct calls skip focus and key handling, but each request still waits for its own wake.
  RequestVerificationCode(*state);
  ApplyAfterWake(doubles, *state, 1);
  state->email_code = "87654321";
  VerifyEmailCode(*state);
  ApplyAfterWake(doubles, *state, 2);
  EXPECT_EQ(state->desired_uin_text, "150000000");
  state->new_password = "long-enough-password";
  CreateAccount(*state);
  ApplyAfterWake(doubles, *state, 3);

  EXPECT_EQ(Step(*state), kStep0);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kCreateUin));
  EXPECT_EQ(state->registration_email, "ann@example.com");
  EXPECT_EQ(state->desired_uin_text, "");
  EXPECT_EQ(state->new_password, "");
  EXPECT_EQ(state->verification_token, "");
  EXPECT_EQ(state->registration_token, "");
  EXPECT_EQ(state->status_reader.Get(), "The account could not be created.");
  ShutdownLiveInterface(*state);
}

// A refused input leaves busy unset, the input as typed, and no request made.
TEST(CreateUinView, EachStepChecksItsInputsBeforeARequestStarts) {
  struct Case {
    const char* what;
    int step;
    std::string email;
    std::string code;
    std::string uin;
    std::string password;
    const char* refusal;  // nullptr: accepted
  };
  // One euro sign is one character in three bytes, so these cases tell bytes from characters. They
  // show the length counted in bytes: 9 bytes fail, 12 bytes in 4 characters pass, 256 bytes pass,
  // 300 bytes in 100 characters fail.
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  std::string hundred_euros;
  for (int i = 0; i < 100; ++i) hundred_euros += euro;
  const char* kEmail = "Enter a valid login e-mail.";
  const char* kCode = "Enter the 8-digit e-mail code.";
  const char* kUin = "UIN must be between 100000 and 150000000.";
  const char* kPassword = "Use a valid password containing 10 to 256 characters.";
  const std::string good_password = "ten-chars!";
  // The UIN is read as plain decimal digits: a leading space or sign is refused, a leading zero
  // passes, and both bounds 100000 and 150000000 are accepted. The code must be exactly 8 ASCII
  // digits, leading zero allowed.
  const std::vector<Case> cases = {
      {"no address", kStep0, "", "", "", "", kEmail},
      {"not an address", kStep0, "ann at example.com", "", "", "", kEmail},
      {"an address", kStep0, " Ann@Example.com ", "", "", "", nullptr},
      {"7 digits", kStep1, "a@b.example", "1234567", "", "", kCode},
      {"9 digits", kStep1, "a@b.example", "123456789", "", "", kCode},
      {"a space", kStep1, "a@b.example", "1234 678", "", "", kCode},
      {"a non-ASCII digit", kStep1, "a@b.example", "123456\xD9\xA3", "", "", kCode},
      {"8 digits", kStep1, "a@b.example", "01234567", "", "", nullptr},
      {"UIN 99999", kStep2, "a@b.example", "", "99999", good_password, kUin},
      {"UIN 150000001", kStep2, "a@b.example", "", "150000001", good_password, kUin},
      {"no UIN", kStep2, "a@b.example", "", "", good_password, kUin},
      {"UIN after a space", kStep2, "a@b.example", "", " 100000", good_password, kUin},
      {"UIN with a sign", kStep2, "a@b.example", "", "+100000", good_password, kUin},
      {"UIN 0100000", kStep2, "a@b.example", "", "0100000", good_password, nullptr},
      {"UIN 150000000", kStep2, "a@b.example", "", "150000000", good_password, nullptr},
      {"9 bytes", kStep2, "a@b.example", "", "100000", "nine-char", kPassword},
      {"12 bytes in 4 characters", kStep2, "a@b.example", "", "100000", euro + euro + euro + euro, nullptr},
      {"300 bytes in 100 characters", kStep2, "a@b.example", "", "100000", hundred_euros, kPassword},
      {"256 bytes", kStep2, "a@b.example", "", "100000", std::string(256, 'x'), nullptr},
      {"an invalid byte", kStep2, "a@b.example", "", "100000", "ten-chars\xFF", kPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    int requests = 0;
    // Each double counts one request, so a refused input must leave the count at 0.
    doubles.start_registration = [&](const ServiceEndpoint&, std::string_view) {
      ++requests;
      return VerificationStart{};
    };
    doubles.verify_email = [&](const ServiceEndpoint&, std::string&, std::string&) {
      ++requests;
      return RegistrationOptions{};
    };
    doubles.register_account = [&](const ServiceEndpoint&, std::string_view, std::string&, std::uint64_t,
                                   std::string&) {
      ++requests;
      return AuthResult{};
    };
    auto state = doubles.Build();
    state->view_index = static_cast<int>(LiveView::kCreateUin);
    state->registration_step = c.step;
    state->registration_email = c.email;
    state->email_code = c.code;
    state->desired_uin_text = c.uin;
    state->new_password = c.password;
    // Indexed by step, so each case runs its own step's request function.
    void (*const press[])(LiveUiState&) = {RequestVerificationCode, VerifyEmailCode, CreateAccount};
    press[c.step](*state);
    if (c.refusal != nullptr) {
      EXPECT_EQ(state->status_reader.Get(), c.refusal);
      EXPECT_FALSE(state->busy);
      EXPECT_EQ(state->email_code, c.code);
      EXPECT_EQ(state->new_password, c.password);
    } else {
      EXPECT_TRUE(state->busy);
      EXPECT_EQ(state->email_code, "");
      EXPECT_EQ(state->new_password, "");
      // One wake lets the accepted request finish before shutdown.
      ApplyAfterWake(doubles, *state, 1);
    }
    // The doubles answer with default-constructed results, and the address and UIN text end as
    // typed in every case.
    EXPECT_EQ(state->registration_email, c.email);
    EXPECT_EQ(state->desired_uin_text, c.uin);
    ShutdownLiveInterface(*state);
    EXPECT_EQ(requests, c.refusal != nullptr ? 0 : 1);
  }
}

// Each step's request function, called while another step is shown, must leave the status, busy
// and the step unchanged; all six mismatched pairs are tried.
TEST(CreateUinView, ARequestButtonOfAnotherStepDoesNothing) {
  void (*const press[])(LiveUiState&) = {RequestVerificationCode, VerifyEmailCode, CreateAccount};
  for (int step = kStep0; step <= kStep2; ++step) {
    for (int button = kStep0; button <= kStep2; ++button) {
      if (button == step) continue;
      LiveDoubles doubles;
      auto state = doubles.Build();
      state->registration_step = step;
      state->registration_email = "a@b.example";
      state->email_code = "12345678";
      state->desired_uin_text = "100000";
      state->new_password = "ten-chars!";
      state->status_line.Set("unchanged");
      press[button](*state);
      EXPECT_EQ(state->status_reader.Get(), "unchanged") << step << " " << button;
      EXPECT_FALSE(state->busy) << step << " " << button;
      EXPECT_EQ(Step(*state), step);
      ShutdownLiveInterface(*state);
    }
  }
}

// RestartRegistration keeps the address and stays in the view; CancelAccountCreation empties it
// and goes to sign-in. Both return to step 0 and clear the code, UIN text, password and both
// tokens.
TEST(CreateUinView, StartAgainKeepsTheAddressAndBackToSignInEmptiesTheForm) {
  struct Case {
    int step;
    void (*action)(LiveUiState&);
    int view;
    const char* email;
    const char* status;
  };
  const char* kAgain = "Enter the e-mail again to request a new verification code.";
  const char* kCancelled = "Account creation cancelled. No account was changed.";
  const int kSignIn = static_cast<int>(LiveView::kSignIn);
  const int kCreate = static_cast<int>(LiveView::kCreateUin);
  const Case cases[] = {
      {kStep1, RestartRegistration, kCreate, "ann@example.com", kAgain},
      {kStep2, RestartRegistration, kCreate, "ann@example.com", kAgain},
      {kStep0, CancelAccountCreation, kSignIn, "", kCancelled},
      {kStep1, CancelAccountCreation, kSignIn, "", kCancelled},
      {kStep2, CancelAccountCreation, kSignIn, "", kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + std::string(" from step ") + std::to_string(c.step));
    LiveDoubles doubles;
    auto state = doubles.Build();
    state->view_index = kCreate;
    state->registration_step = c.step;
    state->registration_email = "ann@example.com";
    state->email_code = "1234";
    state->desired_uin_text = "100000";
    state->new_password = "typed-password";
    state->verification_token = kVerificationToken;
    state->registration_token = kRegistrationToken;
    c.action(*state);
    EXPECT_EQ(state->view_index, c.view);
    EXPECT_EQ(Step(*state), kStep0);
    EXPECT_EQ(state->registration_email, c.email);
    EXPECT_EQ(state->email_code, "");
    EXPECT_EQ(state->desired_uin_text, "");
    EXPECT_EQ(state->new_password, "");
    EXPECT_EQ(state->verification_token, "");
    EXPECT_EQ(state->registration_token, "");
    EXPECT_EQ(state->status_reader.Get(), c.status);
    ShutdownLiveInterface(*state);
  }
}

// Presses the button of the shown step as a person does: the focus onto it, then Enter through the
// whole interface. The view holds a "Start again" and a "Back to sign in" in more than one step.
void PressInStep(LiveUiState& state, std::string_view label) {
  // Root's first child holds one child per LiveView; the create-UIN view's first child holds one
  // child per step, indexed by registration_step.
  const ftxui::Component steps = state.root->ChildAt(0)->ChildAt(static_cast<std::size_t>(LiveView::kCreateUin))->ChildAt(0);
  std::vector<ftxui::Component> found;
  // Searching only the shown step keeps same-labelled buttons of other steps out of the result.
  testing::CollectButtons(steps->ChildAt(static_cast<std::size_t>(state.registration_step)), label, found);
  ASSERT_EQ(found.size(), 1u) << label << " in step " << state.registration_step;
  found.front()->TakeFocus();
  state.root->OnEvent(ftxui::Event::Return);
}

// What is typed next goes into the first input of the step on screen: its text grows by it.
void ExpectTypingGoesToTheFirstInput(LiveUiState& state, int step, const std::string& typed) {
  SCOPED_TRACE("step " + std::to_string(step));
  ASSERT_EQ(state.view_index, static_cast<int>(LiveView::kCreateUin));
  ASSERT_EQ(Step(state), step);
  EXPECT_TRUE(state.registration_step_fields[step]->Focused());
  // Maps each step to its first input: step 0 the address, step 1 the code, step 2 the UIN text.
  std::string* const fields[] = {&state.registration_email, &state.email_code, &state.desired_uin_text};
  const std::string before = *fields[step];
  Type(state, typed);
  // Growth by exactly the typed length, with the typed text found in it, shows that all of it went
  // into this input.
  EXPECT_EQ(fields[step]->size(), before.size() + typed.size()) << *fields[step];
  EXPECT_NE(fields[step]->find(typed), std::string::npos) << *fields[step];
}

// Whenever a step opens, first time or again, it starts in its first input, whichever of its
// controls was pressed the last time it was shown: the code typed after "Start again" and a new
// code request goes into the code input, not to "Start again" (whose Enter would start over).
TEST(CreateUinView, EveryStepOpensWithItsFirstInputFocused) {
  LiveDoubles doubles;
  SeenRequests seen;
  AuthResult expired;
  expired.error_code = "registration_expired";
  ScriptRegistration(doubles, seen, 100000, expired);
  // Switches the verify double between the scripted success and an expired answer; verified holds
  // the scripted lambda copied before it was replaced.
  bool verify_expires = false;
  const auto verified = doubles.verify_email;
  doubles.verify_email = [&, verified](const ServiceEndpoint& endpoint, std::string& token, std::string& code) {
    if (!verify_expires) return verified(endpoint, token, code);
    SecureClear(token);
    SecureClear(code);
    RegistrationOptions answer;
    answer.error_code = "registration_expired";
    return answer;
  };
  auto state = doubles.Build();
  state->login_email = "ann@example.com";
  // Counts requests so far, so each ApplyAfterWake waits for its own request's outcome.
  int wakes = 0;
  const auto send_code = [&] {
    PressInStep(*state, "Send verification code");
    ApplyAfterWake(doubles, *state, ++wakes);
  };
  const auto verify = [&](bool expires) {
    verify_expires = expires;
    state->email_code = "12345678";
    PressInStep(*state, "Verify e-mail");
    ApplyAfterWake(doubles, *state, ++wakes);
  };

  // The view opened again after "Back to sign in" was pressed in its first step.
  OpenCreateUinView(*state);
  PressInStep(*state, "Back to sign in");
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
  // Opened again after "Back to sign in" was its last press, it must still start in the address
  // input.
  OpenCreateUinView(*state);
  ExpectTypingGoesToTheFirstInput(*state, kStep0, "x");
  // Restores the address after "x" was typed into it.
  state->registration_email = "ann@example.com";

  send_code();
  ExpectTypingGoesToTheFirstInput(*state, kStep1, "1234");
  PressInStep(*state, "Start again");
  ExpectTypingGoesToTheFirstInput(*state, kStep0, "y");
  state->registration_email = "ann@example.com";
  send_code();  // "Start again" was the control of step 1 pressed last
  ExpectTypingGoesToTheFirstInput(*state, kStep1, "87654321");

  // An expired registration brings the first step back.
  verify(true);
  ExpectTypingGoesToTheFirstInput(*state, kStep0, "z");
  state->registration_email = "ann@example.com";

  send_code();
  verify(false);
  ExpectTypingGoesToTheFirstInput(*state, kStep2, "7");
  PressInStep(*state, "Start again");
  ExpectTypingGoesToTheFirstInput(*state, kStep0, "w");
  state->registration_email = "ann@example.com";
  send_code();
  verify(false);  // step 2 comes back; "Start again" was pressed there last
  ExpectTypingGoesToTheFirstInput(*state, kStep2, "8");

  // So does an account creation that finds the registration expired.
  state->desired_uin_text = "100000";
  state->new_password = "long-enough-password";
  PressInStep(*state, "Create account and sign in");
  ApplyAfterWake(doubles, *state, ++wakes);
  EXPECT_EQ(state->status_reader.Get(), "The account could not be created.");
  ExpectTypingGoesToTheFirstInput(*state, kStep0, "v");
  ShutdownLiveInterface(*state);
}

// The escape byte in the address is drawn as a space; at height 17 the whole view gives way to
// "Terminal too small."
TEST(CreateUinView, TheAddressIsDrawnSanitizedAndTheViewNeedsSixtyByEighteen) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  state->view_index = static_cast<int>(LiveView::kCreateUin);
  state->registration_step = kStep1;
  state->registration_email = "ann\x1b[2J@example.com";
  auto drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("ZELK² TUI — create a new UIN")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("Code sent to ann [2J@example.com")) << drawn.Dump();
  EXPECT_EQ(drawn.Dump().find('\x1b'), std::string::npos);

  // The doubles' height is lowered together with the drawing height.
  doubles.height = 17;
  drawn = DrawLive(*state, 120, 17);
  EXPECT_TRUE(drawn.Shows("Terminal too small.")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("create a new UIN")) << drawn.Dump();
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
