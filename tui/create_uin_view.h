// View 2 of the live interface: the three-step creation of a new UIN with e-mail verification.
// Step 0 asks the service to mail a code, step 1 trades the code for a registration token and a
// suggested UIN, step 2 creates the account and starts its session. Each request runs on the auth
// worker; how a finished request moves the step is ApplyAuthOutcome's.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// The components of the three step panels, in focus order within each panel.
struct CreateUinComponents {
  // Step 0.
  ftxui::Component email_input;
  ftxui::Component send_code_button;
  ftxui::Component email_back_button;
  // Step 1.
  ftxui::Component code_input;  // masked, single line
  ftxui::Component verify_button;
  ftxui::Component code_restart_button;
  ftxui::Component code_back_button;
  // Step 2.
  ftxui::Component uin_input;
  ftxui::Component password_input;  // masked, single line
  ftxui::Component create_button;
  ftxui::Component account_restart_button;
  ftxui::Component account_back_button;
};

// Builds the components and returns CreateUinView: a renderer over a tab container of the three
// step panels, selected by registration_step.
ftxui::Component BuildCreateUinView(LiveUiState& state);

// One frame of the view: the panel of the current step.
ftxui::Element RenderCreateUinView(LiveUiState& state, const CreateUinComponents& components);

// "Create a new UIN" (sign-in view): a fresh form prefilled with the sign-in e-mail.
void OpenCreateUinView(LiveUiState& state);
// "Start again": back to step 0, keeping the e-mail.
void RestartRegistration(LiveUiState& state);
// "Back to sign in": a fresh form and the sign-in view.
void CancelAccountCreation(LiveUiState& state);
// "Send verification code" (step 0).
void RequestVerificationCode(LiveUiState& state);
// "Verify e-mail" (step 1); the code input is wiped as soon as the request starts.
void VerifyEmailCode(LiveUiState& state);
// "Create account and sign in" (step 2); the password input is wiped as soon as the request starts.
void CreateAccount(LiveUiState& state);

}  // namespace zelk::tui
