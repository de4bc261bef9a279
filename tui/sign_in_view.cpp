/*
 * Builds the sign-in view and carries out its three actions. BuildSignInView puts the seven
 * components in one vertical container, whose order is both the focus order and the drawing order,
 * and wraps it in a renderer that draws each frame through RenderSignInView. The button callbacks
 * capture state by reference, so state must outlive the component. Each action returns at once
 * while state.busy or state.session_running is set, and reports its outcome through status_line,
 * which the next frame reads back through status_reader.
 */
#include "tui/sign_in_view.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <ftxui/component/component_options.hpp>

#include "model/validators.h"
#include "service/secret_helpers.h"
#include "tui/account_flow.h"
#include "tui/create_uin_view.h"
#include "tui/ftxui_compat.h"
#include "tui/live_session.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

// The width of the label cell of every form row.
constexpr int kLabelWidth = 12;

// Shared by resume and forget when the saved-UIN text does not parse as digits.
constexpr const char* kInvalidSavedUin = "Enter a valid saved UIN.";

// The saved-UIN input as a number: digits only, leading zeros allowed. The range is the keyring's
// to check.
bool ReadSavedUin(const LiveUiState& state, std::uint64_t& uin) {
  return ParseStrictDecimal(state.saved_uin_text, uin);
}


}  // namespace

ftxui::Component BuildSignInView(LiveUiState& state) {
  // Masked without copies of the password (scripts/ftxui-patches/0004); single-line, so a password
  // pasted with a line break after it stays the password (0002).
  ftxui::InputOption password_option;
  // The option holds a pointer to mask_secrets, so changing that flag changes the masking on the
  // next frame without rebuilding the input.
  password_option.password = &state.mask_secrets;
  password_option.multiline = false;

  // Held by shared_ptr and captured by value in the renderer, so the components stay alive after
  // this function returns.
  auto components = std::make_shared<SignInComponents>();
  components->email_input = TextInput(&state.login_email, "name@example.com");
  components->password_input = TextInput(&state.login_password, "password", password_option);
  components->sign_in_button =
      OneRowButton("Sign in", [&state] { BeginSignIn(state); });
  components->create_uin_button =
      OneRowButton("Create a new UIN", [&state] { OpenCreateUinView(state); });
  components->saved_uin_input = TextInput(&state.saved_uin_text, "100000");
  components->resume_button =
      OneRowButton("Resume saved session", [&state] { ResumeSavedSession(state); });
  components->forget_button =
      OneRowButton("Forget saved session", [&state] { ForgetSavedSession(state); });

  auto container = ftxui::Container::Vertical({
      components->email_input,
      components->password_input,
      components->sign_in_button,
      components->create_uin_button,
      components->saved_uin_input,
      components->resume_button,
      components->forget_button,
  });
  return ftxui::Renderer(container, [&state, components] { return RenderSignInView(state, *components); });
}

ftxui::Element RenderSignInView(LiveUiState& state, const SignInComponents& components) {
  // Read once per frame, so the whole frame shows a single status.
  const std::string status = state.status_reader.Get();
  // FitElasticRows lets any elastic rows inside the form give up rows when the box is shorter than
  // the form as measured.
  return FitElasticRows(ftxui::vbox({
             ftxui::text(" ZELK² TUI — secure sign in ") | ftxui::bold | ftxui::hcenter,
             ftxui::separator(),
             ftxui::hbox({ftxui::text(" Service:  ") | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kLabelWidth),
                          ftxui::text(state.service_url) | ftxui::bold}),
             RenderLabelledRow(" E-mail:   ", kLabelWidth, components.email_input->Render()),
             RenderLabelledRow(" Password: ", kLabelWidth, components.password_input->Render()),
             ftxui::separator(),
             RenderButtonRow({components.sign_in_button, components.create_uin_button}) |
                 ftxui::hcenter,
             ftxui::separator(),
             RenderLabelledRow(" Saved UIN:", kLabelWidth, components.saved_uin_input->Render()),
             RenderButtonRow({components.resume_button, components.forget_button}) |
                 ftxui::hcenter,
             RenderStatusLine(status),
             RenderCentredHint(" Ctrl-Q quits. Passwords are never stored. "),
         }) |
         // One width whatever the status says (76 columns, or the terminal's whole width below that), so
         // the form never moves sideways as the status changes.
         ftxui::border | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, 76) | ftxui::center);
}

void BeginSignIn(LiveUiState& state) {
  // A second press while a request is in flight or a session runs does nothing, not even a status
  // change.
  if (state.busy || state.session_running) return;
  state.busy = true;
  state.status_line.Set("Signing in...");
  auto request = std::make_unique<SignInRequest>();
  // On failure busy is released so the user can retry; the password is still in its input because
  // it is wiped only afterwards.
  if (!FillRequestEndpoint(state, request->endpoint)) {
    state.busy = false;
    return;
  }
  request->password = state.login_password;
  // Wiped once copied, so the input is empty after a press even if the worker later fails.
  SecureClear(state.login_password);
  request->email = state.login_email;
  StartAuthWorker(state, std::move(request));
}

void ResumeSavedSession(LiveUiState& state) {
  if (state.busy || state.session_running) return;
  // Everything below runs synchronously, and every branch falls through to the reset of busy at
  // the end.
  state.busy = true;
  std::uint64_t uin = 0;
  ServiceEndpoint endpoint;
  std::string error;
  std::string token;
  if (!ReadSavedUin(state, uin)) {
    state.status_line.Set(kInvalidSavedUin);
  } else if (!ParseServiceEndpoint(state.service_url, endpoint, error) ||
             !state.deps.load_session_secret(uin, token, error)) {
    state.status_line.Set(std::move(error));
  } else if (StartLiveSession(state, std::move(endpoint), uin, std::string(), std::move(token), false, error)) {
    state.status_line.Set("Restoring the saved session.");
  } else {
    state.status_line.Set(std::move(error));
  }
  // Runs on every branch, including those that never loaded a token or where the session failed to
  // start.
  SecureClear(token);
  state.busy = false;
}

void ForgetSavedSession(LiveUiState& state) {
  if (state.busy || state.session_running) return;
  std::uint64_t uin = 0;
  if (!ReadSavedUin(state, uin)) {
    state.status_line.Set(kInvalidSavedUin);
    return;
  }
  std::string error;
  // Only the keyring entry for this UIN is removed; the status says so because the history is left
  // in place.
  if (state.deps.clear_session_secret(uin, error)) {
    state.status_line.Set("Saved session removed. Protected history was retained.");
  } else {
    state.status_line.Set("The saved session could not be removed: " + error);
  }
}

}  // namespace zelk::tui
