// View 0 of the live interface: sign in with e-mail and password, or resume or forget a saved session.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// The seven components of the sign-in view, in focus order.
struct SignInComponents {
  ftxui::Component email_input;
  ftxui::Component password_input;  // masked, single line
  ftxui::Component sign_in_button;
  ftxui::Component create_uin_button;
  ftxui::Component saved_uin_input;
  ftxui::Component resume_button;
  ftxui::Component forget_button;
};

// Builds the view's components and returns SignInView: a renderer over one vertical container of
// the seven components.
ftxui::Component BuildSignInView(LiveUiState& state);

// One frame of the view: the form with the status.
ftxui::Element RenderSignInView(LiveUiState& state, const SignInComponents& components);

// "Sign in": starts the sign-in request on the auth worker; the password input is wiped as soon
// as the request starts.
void BeginSignIn(LiveUiState& state);

// "Resume saved session": loads the saved token of the UIN typed in the saved-UIN input from the
// keyring and starts the live session with it, without a request to the account service.
void ResumeSavedSession(LiveUiState& state);

// "Forget saved session": removes the saved token of that UIN from the keyring; the history key
// and the history stay.
void ForgetSavedSession(LiveUiState& state);

}  // namespace zelk::tui
