#include "tui/account_flow.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "service/secret_helpers.h"
#include "tui/live_session.h"

namespace zelk::tui {
namespace {

// An outcome of `kind` for a request to `endpoint` about `email`, its result still to be filled.
AuthOutcome OutcomeOf(AuthOutcomeKind kind, const ServiceEndpoint& endpoint, const std::string& email) {
  AuthOutcome outcome;
  outcome.kind = kind;
  outcome.endpoint = endpoint;
  outcome.email = email;
  return outcome;
}

// Leaves the worker's outcome in the slot and wakes the screen after releasing the lock. An
// outcome still in the slot is wiped before it is overwritten; the moved-from copy is wiped too,
// since a short string keeps its bytes in place when it is moved.
void LeaveOutcome(LiveUiState& state, AuthOutcome&& outcome) {
  {
    std::lock_guard lock(state.outcome_mutex);
    if (state.pending_outcome) WipeAuthOutcome(*state.pending_outcome);
    state.pending_outcome = std::move(outcome);
  }
  WipeAuthOutcome(outcome);
  state.deps.wake();
}

template <typename Request>
void Launch(LiveUiState& state, void (*worker)(LiveUiState&, Request&), std::unique_ptr<Request> request) {
  // Assigning to the jthread asks the previous worker to stop and joins it first; that worker has
  // already stored its outcome (busy was cleared only after it was applied), so this waits at
  // most for its last instructions.
  state.auth_worker = std::jthread([&state, worker, owned = std::move(request)] { worker(state, *owned); });
}

// The service's sentence, or the row's own when the service gave none.
std::string ErrorText(std::string& message, std::string_view fallback) {
  return message.empty() ? std::string(fallback) : std::move(message);
}

void ApplySignIn(LiveUiState& state, AuthOutcome& outcome) {
  AuthResult& account = outcome.account;
  if (!account.ok) {
    state.status_line.Set(ErrorText(account.error_message, "Sign-in failed."));
    return;
  }
  std::string error;
  if (StartLiveSession(state, std::move(outcome.endpoint), account.uin, std::move(account.display_name),
                       std::move(account.session_token), true, error)) {
    state.login_email.clear();
    state.status_line.Set("Connecting to the service.");
  } else {
    state.status_line.Set(std::move(error));
  }
}

void ApplySendCode(LiveUiState& state, AuthOutcome& outcome) {
  VerificationStart& verification = outcome.verification;
  if (!verification.ok) {
    state.status_line.Set(ErrorText(verification.error_message, "The verification code could not be sent."));
    return;
  }
  SecureClear(state.verification_token);
  state.verification_token = std::move(verification.verification_token);
  state.registration_email = std::move(outcome.email);
  SetRegistrationStep(state, RegistrationStep::kEnterCode);
  state.status_line.Set("Enter the 8-digit code sent to your e-mail.");
}

void ApplyVerifyEmail(LiveUiState& state, AuthOutcome& outcome) {
  RegistrationOptions& registration = outcome.registration;
  if (!registration.ok) {
    if (registration.error_code == "registration_expired") ResetRegistrationForm(state, true);
    state.status_line.Set(ErrorText(registration.error_message, "The e-mail code could not be verified."));
    return;
  }
  SecureClear(state.verification_token);
  SecureClear(state.registration_token);
  state.registration_token = std::move(registration.registration_token);
  state.registration_email = std::move(outcome.email);
  state.desired_uin_text = std::to_string(registration.suggested_uin);
  SetRegistrationStep(state, RegistrationStep::kChooseAccount);
  state.status_line.Set("Choose an available UIN and create the account.");
}

void ApplyRegister(LiveUiState& state, AuthOutcome& outcome) {
  AuthResult& account = outcome.account;
  if (!account.ok) {
    if (account.error_code == "registration_expired") ResetRegistrationForm(state, true);
    state.status_line.Set(ErrorText(account.error_message, "The account could not be created."));
    return;
  }
  const std::string email = outcome.email;
  state.saved_uin_text = std::to_string(account.uin);
  SecureClear(state.registration_token);
  SecureClear(state.verification_token);
  std::string error;
  const bool started = StartLiveSession(state, std::move(outcome.endpoint), account.uin,
                                        std::move(account.display_name), std::move(account.session_token), true,
                                        error);
  ResetRegistrationForm(state, false);
  if (started) {
    state.login_email.clear();
    state.status_line.Set("Account created. Connecting to the service.");
    return;
  }
  state.login_email = email;
  state.view_index = static_cast<int>(LiveView::kSignIn);
  state.status_line.Set("Account UIN " + state.saved_uin_text +
                        " was created, but the saved session could not start: " + error + " Sign in to continue.");
}

}  // namespace

// Each worker wipes its thread's stack before it hands the outcome over: libcurl, OpenSSL and the
// JSON code leave copies of the request and the answer in the frames they returned from, and by
// the time the screen shows the outcome they are gone.
void SignInWorker(LiveUiState& state, SignInRequest& request) {
  AuthOutcome outcome = OutcomeOf(AuthOutcomeKind::kSignIn, request.endpoint, request.email);
  outcome.account = state.deps.login(request.endpoint, request.email, request.password);
  SecureClear(request.password);
  WipeUnusedStack();
  LeaveOutcome(state, std::move(outcome));
}

void SendCodeWorker(LiveUiState& state, SendCodeRequest& request) {
  AuthOutcome outcome = OutcomeOf(AuthOutcomeKind::kSendCode, request.endpoint, request.email);
  outcome.verification = state.deps.start_registration(request.endpoint, request.email);
  WipeUnusedStack();
  LeaveOutcome(state, std::move(outcome));
}

void VerifyEmailWorker(LiveUiState& state, VerifyEmailRequest& request) {
  AuthOutcome outcome = OutcomeOf(AuthOutcomeKind::kVerifyEmail, request.endpoint, request.email);
  outcome.registration = state.deps.verify_email(request.endpoint, request.verification_token, request.code);
  SecureClear(request.verification_token);
  SecureClear(request.code);
  WipeUnusedStack();
  LeaveOutcome(state, std::move(outcome));
}

void RegisterWorker(LiveUiState& state, RegisterRequest& request) {
  AuthOutcome outcome = OutcomeOf(AuthOutcomeKind::kRegister, request.endpoint, request.email);
  outcome.account = state.deps.register_account(request.endpoint, request.email, request.password, request.uin,
                                                request.registration_token);
  SecureClear(request.password);
  SecureClear(request.registration_token);
  WipeUnusedStack();
  LeaveOutcome(state, std::move(outcome));
}

bool FillRequestEndpoint(LiveUiState& state, ServiceEndpoint& endpoint) {
  std::string error;
  if (ParseServiceEndpoint(state.service_url, endpoint, error)) return true;
  state.status_line.Set(std::move(error));
  return false;
}

void StartAuthWorker(LiveUiState& state, std::unique_ptr<SignInRequest> request) {
  Launch(state, &SignInWorker, std::move(request));
}
void StartAuthWorker(LiveUiState& state, std::unique_ptr<SendCodeRequest> request) {
  Launch(state, &SendCodeWorker, std::move(request));
}
void StartAuthWorker(LiveUiState& state, std::unique_ptr<VerifyEmailRequest> request) {
  Launch(state, &VerifyEmailWorker, std::move(request));
}
void StartAuthWorker(LiveUiState& state, std::unique_ptr<RegisterRequest> request) {
  Launch(state, &RegisterWorker, std::move(request));
}

bool ApplyAuthOutcome(LiveUiState& state) {
  std::optional<AuthOutcome> taken;
  {
    std::lock_guard lock(state.outcome_mutex);
    if (state.pending_outcome) {
      taken = std::move(state.pending_outcome);
      // The slot's moved-from outcome may still hold the bytes of short strings.
      WipeAuthOutcome(*state.pending_outcome);
      state.pending_outcome.reset();
    }
  }
  if (!taken) return false;
  switch (taken->kind) {
    case AuthOutcomeKind::kSignIn:
      ApplySignIn(state, *taken);
      break;
    case AuthOutcomeKind::kSendCode:
      ApplySendCode(state, *taken);
      break;
    case AuthOutcomeKind::kVerifyEmail:
      ApplyVerifyEmail(state, *taken);
      break;
    case AuthOutcomeKind::kRegister:
      ApplyRegister(state, *taken);
      break;
  }
  state.busy = false;
  WipeAuthOutcome(*taken);
  return true;
}

void WipeAuthOutcome(AuthOutcome& outcome) {
  SecureClear(outcome.account.session_token);
  SecureClear(outcome.verification.verification_token);
  SecureClear(outcome.registration.registration_token);
}

void ResetRegistrationForm(LiveUiState& state, bool keep_email) {
  SecureClear(state.email_code);
  SecureClear(state.new_password);
  SecureClear(state.verification_token);
  SecureClear(state.registration_token);
  state.desired_uin_text.clear();
  if (!keep_email) state.registration_email.clear();
  SetRegistrationStep(state, RegistrationStep::kEnterEmail);
}

void SetRegistrationStep(LiveUiState& state, RegistrationStep step) {
  state.registration_step = static_cast<int>(step);
  FocusRegistrationStep(state);
}

void FocusRegistrationStep(LiveUiState& state) {
  // Taking the focus makes its view the shown one: only a step on screen may take it.
  if (state.view_index != static_cast<int>(LiveView::kCreateUin)) return;
  const int step = state.registration_step;
  if (step < 0 || step >= static_cast<int>(std::size(state.registration_step_fields))) return;
  if (const ftxui::Component& field = state.registration_step_fields[step]) field->TakeFocus();
}

}  // namespace zelk::tui
