/*
 * Tests how the account screens handle authentication. Each outcome a worker delivers must change
 * the form, the view and the status line as expected. Account buttons must do nothing while a
 * request runs. Ctrl+Q must quit at once while the shutdown waits for the worker and drops its
 * outcome. Workers must wipe their copies of secrets before they wake the screen. Outcomes pass
 * through pending_outcome under outcome_mutex, and a Custom event on the root component applies
 * them only while busy is set.
 */
#include <atomic>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/service/wipe_probe.h"
#include "tests/tui/account_test_support.h"
#include "tui/account_flow.h"
#include "tui/create_uin_view.h"
#include "tui/ftxui_compat.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {
namespace {

using testing::ApplyAfterWake;
using testing::Gate;
using testing::kRegistrationToken;
using testing::kSessionToken;
using testing::kVerificationToken;
using testing::LiveDoubles;

// Everything an outcome may change besides the status.
struct Form {
  std::string login_email;
  std::string saved_uin;
  std::string registration_email;
  std::string email_code;
  std::string new_password;
  std::string desired_uin;
  std::string verification_token;
  std::string registration_token;
  // step and view hold the integer values of RegistrationStep and LiveView, in the form
  // LiveUiState stores them.
  int step = 0;
  int view = 0;
  // The defaulted comparison covers every field, so an outcome that touches a field it should
  // leave alone fails the comparison.
  bool operator==(const Form&) const = default;
};

// Lets gtest print both forms in full when a comparison of forms fails.
std::ostream& operator<<(std::ostream& out, const Form& f) {
  return out << "{login_email=" << f.login_email << " saved_uin=" << f.saved_uin
             << " registration_email=" << f.registration_email << " email_code=" << f.email_code
             << " new_password=" << f.new_password << " desired_uin=" << f.desired_uin
             << " verification_token=" << f.verification_token << " registration_token=" << f.registration_token
             << " step=" << f.step << " view=" << f.view << "}";
}

// The values are listed in the order Form declares its fields, because aggregate initialisation
// assigns them by position.
Form Read(const LiveUiState& s) {
  return {s.login_email,        s.saved_uin_text,     s.registration_email, s.email_code,        s.new_password,
          s.desired_uin_text,   s.verification_token, s.registration_token, s.registration_step, s.view_index};
}

// Writes each field back into the state, the counterpart of Read, so that a test can start from
// any form it chooses.
void Write(const Form& f, LiveUiState& s) {
  s.login_email = f.login_email;
  s.saved_uin_text = f.saved_uin;
  s.registration_email = f.registration_email;
  s.email_code = f.email_code;
  s.new_password = f.new_password;
  s.desired_uin_text = f.desired_uin;
  s.verification_token = f.verification_token;
  s.registration_token = f.registration_token;
  s.registration_step = f.step;
  s.view_index = f.view;
}

// Integer forms of the enum values, as the state stores them.
constexpr int kStep0 = static_cast<int>(RegistrationStep::kEnterEmail);
constexpr int kStep1 = static_cast<int>(RegistrationStep::kEnterCode);
constexpr int kStep2 = static_cast<int>(RegistrationStep::kChooseAccount);
constexpr int kSignInView = static_cast<int>(LiveView::kSignIn);
constexpr int kCreateView = static_cast<int>(LiveView::kCreateUin);
constexpr int kMainView = static_cast<int>(LiveView::kMain);

// Every field filled, so that a row shows each one it changes and each one it must leave alone.
Form FilledForm(int step, int view) {
  // The login e-mail differs in case from the registration e-mail, and both differ from
  // kNormalized. The tokens are old values, so any field an outcome overwrites shows in the
  // comparison.
  return {"Typed@Example.com", "100001",           "typed@example.com", "1234", "typed-password",
          "150000000",         "old-verification", "old-registration",  step,   view};
}

// The address the registration workers sent: the normalized one.
const std::string kNormalized = "new.user@example.com";

// A token the session refuses, so that a session start fails the same way whatever the keyring
// and the history do: "The live session could not be started."
const std::string kMalformedToken = "short-token";

// Fills what every outcome carries: its kind, the parsed default endpoint and an e-mail. A sign-in
// carries the address as typed; every other kind carries the normalized one.
AuthOutcome Outcome(AuthOutcomeKind kind) {
  AuthOutcome outcome;
  outcome.kind = kind;
  std::string error;
  // A parse failure fails the test but still returns the outcome.
  EXPECT_TRUE(ParseServiceEndpoint(kDefaultServiceOrigin, outcome.endpoint, error)) << error;
  outcome.email = kind == AuthOutcomeKind::kSignIn ? "Typed@Example.com" : kNormalized;
  return outcome;
}

// Puts the error code and message into the result that belongs to the kind. Sign-in and register
// share the account result.
AuthOutcome Failed(AuthOutcomeKind kind, std::string code, std::string message) {
  AuthOutcome outcome = Outcome(kind);
  // A generic lambda, so one body fills three different result types. The arguments are moved,
  // which leaves them usable only once, and only one case of the switch runs.
  auto fill = [&](auto& result) {
    result.error_code = std::move(code);
    result.error_message = std::move(message);
  };
  switch (kind) {
    case AuthOutcomeKind::kSignIn:
    case AuthOutcomeKind::kRegister:
      fill(outcome.account);
      break;
    case AuthOutcomeKind::kSendCode:
      fill(outcome.verification);
      break;
    case AuthOutcomeKind::kVerifyEmail:
      fill(outcome.registration);
      break;
  }
  return outcome;
}

// A successful account result for UIN 123456 named "Ann". The token decides whether the live
// session can start.
AuthOutcome Account(AuthOutcomeKind kind, std::string token) {
  AuthOutcome outcome = Outcome(kind);
  outcome.account.ok = true;
  outcome.account.uin = 123456;
  outcome.account.display_name = "Ann";
  outcome.account.session_token = std::move(token);
  return outcome;
}

AuthOutcome CodeSent() {
  AuthOutcome outcome = Outcome(AuthOutcomeKind::kSendCode);
  outcome.verification.ok = true;
  outcome.verification.verification_token = kVerificationToken;
  return outcome;
}

// A successful verification carrying the suggested UIN and the shared registration token.
AuthOutcome Verified(std::uint64_t suggested_uin) {
  AuthOutcome outcome = Outcome(AuthOutcomeKind::kVerifyEmail);
  outcome.registration.ok = true;
  outcome.registration.suggested_uin = suggested_uin;
  outcome.registration.registration_token = kRegistrationToken;
  return outcome;
}

// The form after "registration_expired": back at the e-mail step, only the e-mail kept.
void ExpiredReset(Form& f) {
  // The chained assignment empties all five fields. The registration e-mail is kept.
  f.email_code = f.new_password = f.desired_uin = f.verification_token = f.registration_token = "";
  f.step = kStep0;
}

// Puts the outcome in the slot as a worker would, with a request outstanding, and hands the screen
// loop's wake-up to the key handler.
void Deliver(LiveUiState& state, AuthOutcome outcome) {
  {
    // The slot is written under outcome_mutex, as a worker thread would write it.
    std::lock_guard lock(state.outcome_mutex);
    state.pending_outcome = std::move(outcome);
  }
  // busy is set after the slot is filled, because the Custom event applies the slot only while a
  // request is outstanding.
  state.busy = true;
  // Returns true when the event applied the outcome. Afterwards busy must be cleared and the slot
  // emptied.
  EXPECT_TRUE(state.root->OnEvent(ftxui::Event::Custom));
  EXPECT_FALSE(state.busy);
  // The lock is held to the end of the function so the slot can be read without a race.
  std::lock_guard lock(state.outcome_mutex);
  EXPECT_FALSE(state.pending_outcome.has_value());
}

// Each row starts from a fully filled form at the row's step and view and delivers one outcome.
// The form must then equal the start form changed only by the row's change function, the status
// must match exactly, and no session may be running.
TEST(ApplyAuthOutcome, AppliesEachKindAndResultAsItsRowSays) {
  struct Row {
    const char* what;
    AuthOutcome outcome;
    int step;
    int view;
    std::function<void(Form&)> change;
    std::string status;
  };
  const auto nothing = [](Form&) {};
  // Only verify-email and register answer "registration_expired" with a reset; sign-in and
  // send-code treat it like any other error. An empty message falls back to a sentence for that
  // kind, and a non-empty one is shown as it is.
  const std::vector<Row> rows = {
      {"sign-in refused without a sentence", Failed(AuthOutcomeKind::kSignIn, "", ""), kStep1, kSignInView, nothing,
       "Sign-in failed."},
      {"sign-in refused, the expiry code means nothing here",
       Failed(AuthOutcomeKind::kSignIn, "registration_expired", "Wrong e-mail or password."), kStep1, kSignInView,
       nothing, "Wrong e-mail or password."},
      {"signed in, session refused", Account(AuthOutcomeKind::kSignIn, kMalformedToken), kStep0, kSignInView,
       nothing, "The live session could not be started."},
      {"code sent", CodeSent(), kStep0, kCreateView,
       [](Form& f) {
         // A sent code stores its token, replaces the typed e-mail with the normalized one, and
         // moves on to the code step.
         f.verification_token = kVerificationToken;
         f.registration_email = kNormalized;
         f.step = kStep1;
       },
       "Enter the 8-digit code sent to your e-mail."},
      {"code refused, the expiry code means nothing here",
       Failed(AuthOutcomeKind::kSendCode, "registration_expired", ""), kStep0, kCreateView, nothing,
       "The verification code could not be sent."},
      {"e-mail verified", Verified(100000), kStep1, kCreateView,
       [](Form& f) {
         // Verification swaps the verification token for a registration token and fills the
         // suggested UIN in as decimal text, "100000".
         f.verification_token = "";
         f.registration_token = kRegistrationToken;
         f.registration_email = kNormalized;
         f.desired_uin = "100000";
         f.step = kStep2;
       },
       "Choose an available UIN and create the account."},
      {"verification expired", Failed(AuthOutcomeKind::kVerifyEmail, "registration_expired", "Start again."),
       kStep1, kCreateView, ExpiredReset, "Start again."},
      {"verification refused otherwise", Failed(AuthOutcomeKind::kVerifyEmail, "invalid_code", ""), kStep1,
       kCreateView, nothing, "The e-mail code could not be verified."},
      {"creation expired", Failed(AuthOutcomeKind::kRegister, "registration_expired", ""), kStep2, kCreateView,
       ExpiredReset, "The account could not be created."},
      {"creation refused otherwise", Failed(AuthOutcomeKind::kRegister, "uin_taken", "That UIN is taken."), kStep2,
       kCreateView, nothing, "That UIN is taken."},
      {"account created, session refused", Account(AuthOutcomeKind::kRegister, kMalformedToken), kStep2,
       kCreateView,
       [](Form& f) {
         // The account exists, but its session failed. The screen goes back to sign-in with the
         // normalized e-mail and the new UIN filled in, and every registration field cleared.
         f = Form{kNormalized, "123456", "", "", "", "", "", "", kStep0, kSignInView};
       },
       "Account UIN 123456 was created, but the saved session could not start: The live session could not be "
       "started. Sign in to continue."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Fresh doubles and a fresh state for each row, so no row sees another row's keyring or
    // status.
    LiveDoubles doubles;
    auto state = doubles.Build();
    const Form start = FilledForm(row.step, row.view);
    Write(start, *state);
    Deliver(*state, row.outcome);
    Form expected = start;
    row.change(expected);
    EXPECT_EQ(Read(*state), expected);
    EXPECT_EQ(state->status_reader.Get(), row.status);
    EXPECT_FALSE(state->session_running);
    ShutdownLiveInterface(*state);
  }
}

// Needs the live session start: a session that starts shows the main view.
TEST(ApplyAuthOutcome, AStartedSessionShowsTheMainViewAndKeepsTheToken) {
  struct Row {
    const char* what;
    AuthOutcomeKind kind;
    std::function<void(Form&)> change;
    std::string status;
  };
  const std::vector<Row> rows = {
      {"signed in", AuthOutcomeKind::kSignIn,
       [](Form& f) {
         f.login_email = "";
         f.view = kMainView;
       },
       "Connecting to the service."},
      {"account created", AuthOutcomeKind::kRegister,
       [](Form& f) { f = Form{"", "123456", "", "", "", "", "", "", kStep0, kMainView}; },
       "Account created. Connecting to the service."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LiveDoubles doubles;
    // The session announces itself and then waits at its route check, so that no later event
    // replaces the status.
    Gate route;
    LiveDependencies deps = doubles.Dependencies();
    deps.route_check = [&route] {
      route.Pass();
      return true;
    };
    auto state = BuildLiveInterface(std::move(deps));
    // A sign-in starts on the sign-in view at the first step, and a registration on the creation
    // view at the choose-account step.
    const Form start = FilledForm(row.kind == AuthOutcomeKind::kSignIn ? kStep0 : kStep2,
                                  row.kind == AuthOutcomeKind::kSignIn ? kSignInView : kCreateView);
    Write(start, *state);
    Deliver(*state, Account(row.kind, kSessionToken));
    // Once the session has reached its route check, the form and the status are read.
    ASSERT_TRUE(route.WaitArrived());
    Form expected = start;
    row.change(expected);
    EXPECT_EQ(Read(*state), expected);
    EXPECT_TRUE(state->session_running);
    // The session's own first sentence may land after the outcome's: whichever came last shows.
    EXPECT_THAT(state->status_reader.Get(),
                ::testing::AnyOf(::testing::Eq(row.status), ::testing::Eq("Connecting to the service.")));
    // The started session's token was saved in the keyring under the account's UIN.
    EXPECT_EQ(doubles.keyring.Sessions().at(123456), kSessionToken);
    // Lets the held session go before the shutdown.
    route.Open();
    ShutdownLiveInterface(*state);
  }
}

// A sign-in held on the worker until the test lets it go.
struct HeldSignIn {
  explicit HeldSignIn(LiveDoubles& doubles) {
    // The lambda captures this, so the HeldSignIn must outlive every login call; each test keeps
    // it in scope until after the shutdown. The password is wiped after it is copied into
    // seen_password.
    doubles.login = [this](const ServiceEndpoint&, std::string_view email, std::string& password) {
      seen_email = email;
      seen_password = password;
      SecureClear(password);
      ++calls;
      gate.Pass();
      AuthResult result;
      result.error_message = "Wrong e-mail or password.";
      return result;
    };
  }
  Gate gate;
  std::string seen_email;
  std::string seen_password;
  // Atomic because the worker thread increments it while the test thread reads it.
  std::atomic<int> calls{0};
};

TEST(AuthWorker, EveryAccountButtonDoesNothingWhileARequestRuns) {
  LiveDoubles doubles;
  HeldSignIn held(doubles);
  auto state = doubles.Build();
  state->login_email = "ann@example.com";
  state->login_password = "first-password";
  // Once the login double has arrived at the gate, the request is outstanding and busy stays set
  // until the test opens the gate.
  BeginSignIn(*state);
  ASSERT_TRUE(held.gate.WaitArrived());
  EXPECT_TRUE(state->busy);

  // Whatever the user does meanwhile, no action starts, resumes, forgets or leaves a flow.
  state->login_password = "second-password";
  state->saved_uin_text = "100000";
  state->registration_email = "bob@example.com";
  state->email_code = "12345678";
  state->desired_uin_text = "100000";
  state->new_password = "a-new-password";
  std::string token = kSessionToken;
  std::string error;
  // A saved session exists for 100000, so Resume and Forget would have something to act on if they
  // ran.
  ASSERT_TRUE(doubles.keyring.Store(100000, token, error));
  const std::vector<std::pair<const char*, void (*)(LiveUiState&)>> actions = {
      {"Sign in", BeginSignIn},
      {"Resume saved session", ResumeSavedSession},
      {"Forget saved session", ForgetSavedSession},
      {"Create a new UIN", OpenCreateUinView},
      {"Start again", RestartRegistration},
      {"Back to sign in", CancelAccountCreation},
  };
  // A snapshot taken after all the edits. No action may change it.
  const Form before = Read(*state);
  for (const auto& [label, action] : actions) {
    action(*state);
    EXPECT_EQ(Read(*state), before) << label;
    EXPECT_EQ(state->status_reader.Get(), "Signing in...") << label;
    EXPECT_TRUE(state->busy) << label;
  }
  // The three request buttons of the creation view, each at its own step.
  const std::vector<std::pair<RegistrationStep, void (*)(LiveUiState&)>> requests = {
      {RegistrationStep::kEnterEmail, RequestVerificationCode},
      {RegistrationStep::kEnterCode, VerifyEmailCode},
      {RegistrationStep::kChooseAccount, CreateAccount},
  };
  for (const auto& [step, action] : requests) {
    // Each request button is tried at the step where it would otherwise act.
    state->registration_step = static_cast<int>(step);
    const Form at_step = Read(*state);
    action(*state);
    EXPECT_EQ(Read(*state), at_step) << static_cast<int>(step);
    EXPECT_EQ(state->status_reader.Get(), "Signing in...");
  }
  // Still only the session stored above: nothing was saved or forgotten while the request ran.
  EXPECT_EQ(doubles.keyring.Sessions().size(), 1u);

  held.gate.Open();
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(held.calls.load(), 1);
  // The worker used the password as it was when Sign in was pressed.
  EXPECT_EQ(held.seen_password, "first-password");
  EXPECT_EQ(state->status_reader.Get(), "Wrong e-mail or password.");
  EXPECT_EQ(state->login_password, "second-password");  // typed after the press, never consumed
  ShutdownLiveInterface(*state);
}

TEST(AuthWorker, AWakeUpFromElsewhereWhileARequestRunsLeavesItRunning) {
  LiveDoubles doubles;
  HeldSignIn held(doubles);
  auto state = doubles.Build();
  BeginSignIn(*state);
  ASSERT_TRUE(held.gate.WaitArrived());

  // A terminal resize arrives as the same Event::Custom the worker posts.
  EXPECT_FALSE(state->root->OnEvent(ftxui::Event::Custom));
  EXPECT_TRUE(state->busy);
  EXPECT_EQ(state->status_reader.Get(), "Signing in...");

  held.gate.Open();
  ApplyAfterWake(doubles, *state, 1);
  EXPECT_EQ(state->status_reader.Get(), "Wrong e-mail or password.");

  // Without a request outstanding the event never touches the slot.
  {
    std::lock_guard lock(state->outcome_mutex);
    // A stray outcome placed while busy is false.
    state->pending_outcome = Failed(AuthOutcomeKind::kSignIn, "", "stray");
  }
  EXPECT_FALSE(state->root->OnEvent(ftxui::Event::Custom));
  EXPECT_EQ(state->status_reader.Get(), "Wrong e-mail or password.");
  {
    std::lock_guard lock(state->outcome_mutex);
    // It stays in the slot, unapplied.
    EXPECT_TRUE(state->pending_outcome.has_value());
  }
  ShutdownLiveInterface(*state);
}

TEST(AuthWorker, CtrlQEndsTheLoopAtOnceAndTheShutdownWaitsForTheRequestThenDropsItsOutcome) {
  LiveDoubles doubles;
  Gate gate;
  std::atomic<bool> request_returned{false};
  // This login succeeds, so if its outcome were applied after Ctrl+Q, a session would be saved and
  // started. The checks at the end show that it is dropped.
  doubles.login = [&](const ServiceEndpoint&, std::string_view, std::string& password) {
    SecureClear(password);
    gate.Pass();
    AuthResult result;
    result.ok = true;
    result.uin = 123456;
    result.session_token = kSessionToken;
    request_returned = true;
    return result;
  };
  auto state = doubles.Build();
  state->login_password = "a-password";
  BeginSignIn(*state);
  ASSERT_TRUE(gate.WaitArrived());

  // Handled at once, while the login is still held at the gate.
  EXPECT_TRUE(state->root->OnEvent(CtrlQEvent()));
  EXPECT_EQ(doubles.quit_calls.load(), 1);  // while the request is still held

  // Tells the test that the shutdown thread has started before the gate is opened, so the shutdown
  // may already be waiting on the request.
  std::promise<void> shutting_down;
  std::thread shutdown([&] {
    shutting_down.set_value();
    ShutdownLiveInterface(*state);
    // The shutdown returns only after the request has.
    EXPECT_TRUE(request_returned.load());
  });
  shutting_down.get_future().wait();
  gate.Open();
  shutdown.join();

  // The worker's successful outcome was discarded: the slot is empty, no session started, nothing
  // reached the keyring, and the typed password is empty.
  std::lock_guard lock(state->outcome_mutex);
  EXPECT_FALSE(state->pending_outcome.has_value());
  EXPECT_FALSE(state->session_running);
  EXPECT_EQ(state->coordinator, nullptr);
  EXPECT_TRUE(doubles.keyring.Sessions().empty());
  EXPECT_EQ(state->login_password, "");
}

// Runs the worker on its request copy with account calls that keep a copy of each secret they are
// handed and wipe nothing, so that only the worker's own wipe can empty its copies. At the
// worker's wake-up every secret of the request copy must be empty with its bytes zeroed.
template <typename Request>
void ExpectOwnCopiesWipedAtTheWakeUp(void (*worker)(LiveUiState&, Request&), Request& request,
                                     const std::vector<std::string*>& secrets,
                                     const std::vector<std::string>& handed_over) {
  LiveDoubles doubles;
  std::vector<std::string> given;
  // The doubles copy what they receive into given and wipe nothing, so the request's strings can
  // only be emptied by the worker itself.
  doubles.login = [&given](const ServiceEndpoint&, std::string_view, std::string& password) {
    given = {password};
    return AuthResult{};
  };
  doubles.verify_email = [&given](const ServiceEndpoint&, std::string& token, std::string& code) {
    given = {token, code};
    return RegistrationOptions{};
  };
  doubles.register_account = [&given](const ServiceEndpoint&, std::string_view, std::string& password,
                                      std::uint64_t, std::string& token) {
    given = {password, token};
    return AuthResult{};
  };
  // Each probe is built from a secret of the request before the worker runs, and is read inside
  // the wake hook, so the result reflects the moment of the wake-up.
  std::vector<WipeProbe> probes;
  for (const std::string* secret : secrets) probes.emplace_back(*secret);
  std::vector<::testing::AssertionResult> at_wake_up;
  LiveDependencies deps = doubles.Dependencies();
  // Replaces the screen's wake-up. Each call appends one result per probe, so the count below
  // equals the number of probes only if the worker woke the screen exactly once.
  deps.wake = [&] {
    for (const WipeProbe& probe : probes) at_wake_up.push_back(probe.Wiped());
  };
  auto state = BuildLiveInterface(std::move(deps));
  // The worker runs on this thread, so all its work, including the wake-up, is done when it
  // returns.
  worker(*state, request);
  EXPECT_EQ(given, handed_over) << "the call received the secrets";
  ASSERT_EQ(at_wake_up.size(), probes.size()) << "one wake-up";
  for (std::size_t i = 0; i < at_wake_up.size(); ++i) EXPECT_TRUE(at_wake_up[i]) << "secret " << i;
  ShutdownLiveInterface(*state);
}

TEST(AuthWorker, EachWorkerWipesItsOwnCopiesOfTheSecretsBeforeItWakesTheScreen) {
  {
    SCOPED_TRACE("sign in");
    // The password is longer than std::string's inline buffer, so its bytes live on the heap.
    SignInRequest request{{}, "ann@example.com", "a password longer than any short string"};
    ExpectOwnCopiesWipedAtTheWakeUp(&SignInWorker, request, {&request.password},
                                    {"a password longer than any short string"});
  }
  {
    SCOPED_TRACE("verify e-mail");
    VerifyEmailRequest request{{}, "ann@example.com", kVerificationToken, "12345678"};
    ExpectOwnCopiesWipedAtTheWakeUp(&VerifyEmailWorker, request, {&request.verification_token, &request.code},
                                    {kVerificationToken, "12345678"});
  }
  {
    SCOPED_TRACE("register");
    // A password short enough for std::string's inline buffer, alongside the long one in the
    // sign-in case, so the wipe is checked for both kinds of storage.
    RegisterRequest request{{}, "ann@example.com", 123456, "short-pw", kRegistrationToken};
    ExpectOwnCopiesWipedAtTheWakeUp(&RegisterWorker, request, {&request.password, &request.registration_token},
                                    {"short-pw", kRegistrationToken});
  }
}

TEST(ResetRegistrationForm, WipesTheSecretsAndKeepsTheEmailOnlyWhenAsked) {
  // Both cases return to the e-mail step and wipe the code, the password, the desired UIN and both
  // tokens. The registration e-mail stays only when keep is true.
  for (const bool keep : {true, false}) {
    LiveDoubles doubles;
    auto state = doubles.Build();
    Write(FilledForm(kStep2, kCreateView), *state);
    // Set beforehand, to show that the reset leaves the status line alone.
    state->status_line.Set("unchanged");
    ResetRegistrationForm(*state, keep);
    Form expected = FilledForm(kStep2, kCreateView);
    ExpiredReset(expected);
    if (!keep) expected.registration_email = "";
    EXPECT_EQ(Read(*state), expected) << keep;
    EXPECT_EQ(state->status_reader.Get(), "unchanged");
    ShutdownLiveInterface(*state);
  }
}

}  // namespace
}  // namespace zelk::tui
