/*
 * Runs the three-step form that creates a new UIN: mail a code, verify it, then choose a UIN and
 * password. BuildCreateUinView binds each input and button to a field or handler on LiveUiState
 * and puts the three panels in a tab container whose shown panel is state.registration_step, so
 * moving the step moves both the drawing and the focus. The request handlers check that the form
 * is idle and at their own step, validate the typed text, copy it into a request, and pass that
 * request to StartAuthWorker with busy set. The open, restart and cancel handlers reset the form
 * through ResetRegistrationForm and write a status sentence.
 */
#include "tui/create_uin_view.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <ftxui/component/component_options.hpp>

#include "model/display_text.h"
#include "model/records.h"
#include "model/validators.h"
#include "service/secret_helpers.h"
#include "service/service_client.h"
#include "tui/account_flow.h"
#include "tui/ftxui_compat.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

// The width of the label cell of every form row.
constexpr int kLabelWidth = 12;

// IsEmailCode requires exactly this many ASCII digits: "1234567" fails on length, and "1234567a"
// fails on the digit check.
constexpr std::size_t kEmailCodeLength = 8;
// Inclusive byte bounds on the new password, checked in CreateAccount together with UTF-8
// validity.
constexpr std::size_t kMinPasswordBytes = 10;
constexpr std::size_t kMaxPasswordBytes = 256;

// registration_step is an int because the tab container in BuildCreateUinView selects its panel
// through a pointer to it, so the enum is cast here for each comparison.
bool IsStep(const LiveUiState& state, RegistrationStep step) {
  return state.registration_step == static_cast<int>(step);
}

// A request button acts only when nothing runs, no session was started and the form is at the
// button's own step.
bool MayRequest(const LiveUiState& state, RegistrationStep step) {
  // Each request handler sets busy before it starts the worker, so a second press while a request
  // is in flight does nothing.
  return !state.busy && !state.session_running && IsStep(state, step);
}

// Only '0' through '9' pass, so spaces, signs or a pasted line break fail the check, and so does
// an empty string.
bool IsEmailCode(const std::string& code) {
  if (code.size() != kEmailCodeLength) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The e-mail is sanitized once before the switch because both later steps show it. Each branch
// lists its rows top to bottom, and its buttons in the same order as its panel's container.
ftxui::Elements StepRows(LiveUiState& state, const CreateUinComponents& c) {
  const std::string email = SanitizeForTerminal(state.registration_email);
  switch (state.registration_step) {
    case static_cast<int>(RegistrationStep::kEnterEmail):
      return {
          RenderLabelledRow(" E-mail:   ", kLabelWidth, c.email_input->Render()),
          WrappedText(" A private login address receives an 8-digit verification code."),
          ftxui::separator(),
          RenderButtonRow({c.send_code_button, c.email_back_button}) |
              ftxui::hcenter,
      };
    case static_cast<int>(RegistrationStep::kEnterCode):
      return {
          ElidedWrappedText(" Code sent to " + email),
          RenderLabelledRow(" Code:     ", kLabelWidth, c.code_input->Render()),
          ftxui::separator(),
          RenderButtonRow({c.verify_button, c.code_restart_button, c.code_back_button}) |
              ftxui::hcenter,
      };
    // Any step value other than kEnterEmail and kEnterCode draws the account panel.
    default:
      return {
          ElidedWrappedText(" Verified e-mail: " + email),
          RenderLabelledRow(" New UIN:  ", kLabelWidth, c.uin_input->Render()),
          RenderLabelledRow(" Password: ", kLabelWidth, c.password_input->Render()),
          WrappedText(" Choose any available UIN from 100000 through 150000000."),
          ftxui::separator(),
          c.create_button->Render() | ftxui::hcenter,
          RenderButtonRow({c.account_restart_button, c.account_back_button}) |
              ftxui::hcenter,
      };
  }
}

}  // namespace

ftxui::Component BuildCreateUinView(LiveUiState& state) {
  // Masked without copies of the secret (scripts/ftxui-patches/0004); single-line, so a code or
  // password pasted with a line break after it stays what it is (0002).
  ftxui::InputOption secret_option;
  secret_option.password = &state.mask_secrets;
  secret_option.multiline = false;

  // Shared because the renderer's lambda captures it by value and so keeps every component alive
  // while the view exists. The button lambdas capture state by reference, so state must outlive
  // the returned component.
  auto c = std::make_shared<CreateUinComponents>();
  c->email_input = TextInput(&state.registration_email, "name@example.com");
  c->send_code_button = OneRowButton("Send verification code", [&state] { RequestVerificationCode(state); });
  c->email_back_button = OneRowButton("Back to sign in", [&state] { CancelAccountCreation(state); });
  c->code_input = TextInput(&state.email_code, "8-digit code", secret_option);
  c->verify_button = OneRowButton("Verify e-mail", [&state] { VerifyEmailCode(state); });
  c->code_restart_button = OneRowButton("Start again", [&state] { RestartRegistration(state); });
  c->code_back_button = OneRowButton("Back to sign in", [&state] { CancelAccountCreation(state); });
  c->uin_input = TextInput(&state.desired_uin_text, "100000");
  c->password_input = TextInput(&state.new_password, "at least 10 characters", secret_option);
  c->create_button = OneRowButton("Create account and sign in", [&state] { CreateAccount(state); });
  c->account_restart_button = OneRowButton("Start again", [&state] { RestartRegistration(state); });
  c->account_back_button = OneRowButton("Back to sign in", [&state] { CancelAccountCreation(state); });

  // Each step's entry in registration_step_fields is the first input of that step's panel.
  state.registration_step_fields[static_cast<int>(RegistrationStep::kEnterEmail)] = c->email_input;
  state.registration_step_fields[static_cast<int>(RegistrationStep::kEnterCode)] = c->code_input;
  state.registration_step_fields[static_cast<int>(RegistrationStep::kChooseAccount)] = c->uin_input;

  // The panels must stay in the order of the RegistrationStep values, because the same int picks
  // the panel here and the rows in StepRows.
  auto steps = ftxui::Container::Tab(
      {
          ftxui::Container::Vertical({c->email_input, c->send_code_button, c->email_back_button}),
          ftxui::Container::Vertical({c->code_input, c->verify_button, c->code_restart_button, c->code_back_button}),
          ftxui::Container::Vertical({c->uin_input, c->password_input, c->create_button, c->account_restart_button,
                                      c->account_back_button}),
      },
      &state.registration_step);
  // The renderer draws through RenderCreateUinView rather than the tab's own rendering, so the
  // header, status and hint surround whichever panel is active.
  return ftxui::Renderer(steps, [&state, c] { return RenderCreateUinView(state, *c); });
}

ftxui::Element RenderCreateUinView(LiveUiState& state, const CreateUinComponents& components) {
  ftxui::Elements rows{
      ftxui::text(" ZELK² TUI — create a new UIN ") | ftxui::bold | ftxui::hcenter,
      ftxui::separator(),
      ftxui::hbox({ftxui::text(" Service:  ") | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kLabelWidth),
                   ftxui::text(state.service_url) | ftxui::bold}),
  };
  // StepRows returns its rows by value, so they are moved into place between the service row and
  // the status rows.
  for (ftxui::Element& row : StepRows(state, components)) rows.push_back(std::move(row));
  rows.push_back(ftxui::separator());
  rows.push_back(RenderStatusLine(state.status_reader.Get()));
  rows.push_back(RenderCentredHint(" Ctrl-Q quits. Codes, tickets, and passwords are never logged. "));
  // One width whatever the status and the step (78 columns, or the terminal's whole width below
  // that), so the form never moves sideways.
  return FitElasticRows(ftxui::vbox(std::move(rows)) | ftxui::border | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, 78) |
                        ftxui::center);
}

// Refused while a request runs or a session has started. The sign-in e-mail is copied in after the
// reset, so it is the value the new form opens with.
void OpenCreateUinView(LiveUiState& state) {
  if (state.busy || state.session_running) return;
  ResetRegistrationForm(state, false);
  state.registration_email = state.login_email;
  state.view_index = static_cast<int>(LiveView::kCreateUin);
  FocusRegistrationStep(state);
  state.status_line.Set("Enter a private login e-mail to receive an 8-digit code.");
}

// Unlike opening the view, this checks only busy.
void RestartRegistration(LiveUiState& state) {
  if (state.busy) return;
  ResetRegistrationForm(state, true);
  state.status_line.Set("Enter the e-mail again to request a new verification code.");
}

void CancelAccountCreation(LiveUiState& state) {
  if (state.busy) return;
  ResetRegistrationForm(state, false);
  state.view_index = static_cast<int>(LiveView::kSignIn);
  state.status_line.Set("Account creation cancelled. No account was changed.");
}

// The checks run in a fixed order: the step and idleness, then the endpoint, then the e-mail. A
// failure at any of them returns before busy is set.
void RequestVerificationCode(LiveUiState& state) {
  if (!MayRequest(state, RegistrationStep::kEnterEmail)) return;
  auto request = std::make_unique<SendCodeRequest>();
  if (!FillRequestEndpoint(state, request->endpoint)) return;
  request->email = NormalizeLoginEmail(state.registration_email);
  // An empty result is taken to mean that the typed text was not a usable e-mail.
  if (request->email.empty()) {
    state.status_line.Set("Enter a valid login e-mail.");
    return;
  }
  state.busy = true;
  state.status_line.Set("Sending the verification code...");
  StartAuthWorker(state, std::move(request));
}

void VerifyEmailCode(LiveUiState& state) {
  if (!MayRequest(state, RegistrationStep::kEnterCode)) return;
  // The code is checked before the endpoint is filled, so a badly typed code gets its own
  // sentence.
  if (!IsEmailCode(state.email_code)) {
    state.status_line.Set("Enter the 8-digit e-mail code.");
    return;
  }
  auto request = std::make_unique<VerifyEmailRequest>();
  if (!FillRequestEndpoint(state, request->endpoint)) return;
  request->code = state.email_code;
  // The code is wiped only after it has been copied into the request. An earlier return leaves the
  // typed code in place to correct.
  SecureClear(state.email_code);
  request->verification_token = state.verification_token;
  request->email = state.registration_email;
  state.busy = true;
  state.status_line.Set("Verifying the e-mail...");
  StartAuthWorker(state, std::move(request));
}

void CreateAccount(LiveUiState& state) {
  if (!MayRequest(state, RegistrationStep::kChooseAccount)) return;
  std::uint64_t uin = 0;
  // Text that is not strictly decimal, such as "12a", fails the parse. A number that parses is
  // then checked against the UIN range by IsValidUin.
  if (!ParseStrictDecimal(state.desired_uin_text, uin) || !IsValidUin(uin)) {
    state.status_line.Set("UIN must be between 100000 and 150000000.");
    return;
  }
  // The length counts bytes, not characters; the account service applies the same rule.
  const std::size_t bytes = state.new_password.size();
  // For example, five "ä" characters take two bytes each, so they make 10 bytes and pass, while
  // nine ASCII characters are 9 bytes and fail.
  if (bytes < kMinPasswordBytes || bytes > kMaxPasswordBytes || !IsValidUtf8(state.new_password)) {
    state.status_line.Set("Use a valid password containing 10 to 256 characters.");
    return;
  }
  auto request = std::make_unique<RegisterRequest>();
  if (!FillRequestEndpoint(state, request->endpoint)) return;
  request->uin = uin;
  request->password = state.new_password;
  // Wiped after the copy, as with the e-mail code.
  SecureClear(state.new_password);
  request->registration_token = state.registration_token;
  request->email = state.registration_email;
  state.busy = true;
  state.status_line.Set("Creating the account...");
  StartAuthWorker(state, std::move(request));
}

}  // namespace zelk::tui
