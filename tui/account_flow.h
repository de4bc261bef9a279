// Account requests on the auth worker thread: the four workers, how a launcher starts one, and
// ApplyAuthOutcome, which applies a finished request's outcome on the screen thread.
//
// A launcher (a button action of the sign-in or account creation view) checks its inputs on the
// screen thread, sets busy and its progress text, fills a request copy and starts the worker. The
// worker makes its one blocking call through state.deps, wipes its copies of the secrets and its
// thread's unused stack, leaves exactly one AuthOutcome in state.pending_outcome under
// state.outcome_mutex and wakes the screen.
// The worker reads nothing else of the state; the state outlives it because the next launch and
// the shutdown join it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tui/live_state.h"

namespace zelk::tui {

// The request copies, one per worker. They live on the heap so that handing one to the new thread
// moves a pointer and never leaves a stray copy of a secret in a moved-from string.
struct SignInRequest {
  ServiceEndpoint endpoint;
  std::string email;  // exactly as typed
  std::string password;
};
struct SendCodeRequest {
  ServiceEndpoint endpoint;
  std::string email;  // normalized
};
struct VerifyEmailRequest {
  ServiceEndpoint endpoint;
  std::string email;
  std::string verification_token;
  std::string code;
};
struct RegisterRequest {
  ServiceEndpoint endpoint;
  std::string email;
  std::uint64_t uin = 0;
  std::string password;
  std::string registration_token;
};

// The bodies of the auth worker thread.
void SignInWorker(LiveUiState& state, SignInRequest& request);
void SendCodeWorker(LiveUiState& state, SendCodeRequest& request);
void VerifyEmailWorker(LiveUiState& state, VerifyEmailRequest& request);
void RegisterWorker(LiveUiState& state, RegisterRequest& request);

// A launcher's first fill of its request copy: the endpoint of the interface's service URL. On
// false the parser's sentence is in the status line. Screen thread only.
bool FillRequestEndpoint(LiveUiState& state, ServiceEndpoint& endpoint);

// The last step of a launcher: starts a new auth worker on the request and moves it into
// state.auth_worker; the previous worker (which has already stored its outcome) is asked to stop
// and joined first. Screen thread only.
void StartAuthWorker(LiveUiState& state, std::unique_ptr<SignInRequest> request);
void StartAuthWorker(LiveUiState& state, std::unique_ptr<SendCodeRequest> request);
void StartAuthWorker(LiveUiState& state, std::unique_ptr<VerifyEmailRequest> request);
void StartAuthWorker(LiveUiState& state, std::unique_ptr<RegisterRequest> request);

// Takes the outcome out of the slot and applies it (status, forms, registration step, and after a
// successful sign-in or account creation the start of the live session), then clears busy and
// wipes what is left of the outcome. False when the slot was empty. Screen thread only.
bool ApplyAuthOutcome(LiveUiState& state);

// Wipes the session, verification and registration tokens an outcome carries.
void WipeAuthOutcome(AuthOutcome& outcome);

// Returns the account creation form to its first step, wiping the code, the new password and both
// tokens; the e-mail stays when keep_email is set. View and status are unchanged.
void ResetRegistrationForm(LiveUiState& state, bool keep_email);

// Moves the account creation to the step; while the view is shown the step opens with its first
// input focused, whatever control of it was pressed last.
void SetRegistrationStep(LiveUiState& state, RegistrationStep step);
// Focuses the first input of the current step, when the account creation view is shown.
void FocusRegistrationStep(LiveUiState& state);

}  // namespace zelk::tui
