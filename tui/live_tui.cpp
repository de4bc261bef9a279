#include "tui/live_tui.h"

#include <cstdio>
#include <utility>

#include <ftxui/component/component.hpp>

#include "service/secret_helpers.h"
#include "tui/account_flow.h"
#include "tui/contact_actions_view.h"
#include "tui/create_uin_view.h"
#include "tui/directory_view.h"
#include "tui/ftxui_compat.h"
#include "tui/health_file.h"
#include "tui/history_view.h"
#include "tui/main_view.h"
#include "tui/profile_view.h"
#include "tui/requests_view.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {

std::unique_ptr<LiveUiState> BuildLiveInterface(LiveDependencies deps) {
  auto state = std::make_unique<LiveUiState>(std::move(deps));
  LiveUiState& s = *state;
  // Built in this order so that every focus handle exists before the loop; placed in the tab
  // container in LiveView order.
  ftxui::Component sign_in = BuildSignInView(s);
  ftxui::Component create_uin = BuildCreateUinView(s);
  ftxui::Component main_view = BuildMainView(s);
  ftxui::Component contact_actions = BuildContactActionsView(s);
  ftxui::Component history = BuildHistoryView(s);
  ftxui::Component directory = BuildDirectoryView(s);
  ftxui::Component requests = BuildRequestsView(s);
  ftxui::Component profile = BuildProfileView(s);
  ftxui::Component tabs = ftxui::Container::Tab(
      {sign_in, main_view, create_uin, contact_actions, directory, profile, requests, history}, &s.view_index);
  s.root = ftxui::CatchEvent(tabs, [&s](const ftxui::Event& event) { return HandleLiveEvent(s, event); });
  return state;
}

void ShutdownLiveInterface(LiveUiState& state) {
  if (state.coordinator) state.coordinator->Stop();
  if (state.auth_worker.joinable()) state.auth_worker.join();
  {
    std::lock_guard lock(state.outcome_mutex);
    if (state.pending_outcome) {
      SecureClear(state.pending_outcome->account.session_token);
      SecureClear(state.pending_outcome->verification.verification_token);
      SecureClear(state.pending_outcome->registration.registration_token);
      state.pending_outcome.reset();
    }
  }
  SecureClear(state.login_password);
  SecureClear(state.email_code);
  SecureClear(state.new_password);
  SecureClear(state.verification_token);
  SecureClear(state.registration_token);
  state.history_store->Close();
}

bool HandleLiveEvent(LiveUiState& state, ftxui::Event event) {
  if (event == ftxui::Event::Custom && state.busy && !state.session_running && ApplyAuthOutcome(state)) return true;
  if (event == CtrlQEvent()) {
    state.deps.quit();
    return true;
  }
  return false;
}

void BackToContactActions(LiveUiState& state) { (void)state; }
void BackToMainView(LiveUiState& state) { (void)state; }
void LeaveProfileView(LiveUiState& state) { (void)state; }

int RunLiveTui() {
  if (!StandardStreamsAreTerminals()) {
    std::fwrite(kNoTerminalMessage.data(), 1, kNoTerminalMessage.size(), stderr);
    return 2;
  }
  App app = App::Fullscreen();
  app.TrackMouse(false);
  ScreenWaker waker(app);
  {
    LiveDependencies deps = RealServiceAndKeyringDependencies();
    deps.terminal_size = [] { return ftxui::Terminal::Size(); };
    deps.wake = [&waker] { waker.Wake(); };
    deps.quit = [&waker] { waker.CloseAndExit(); };
    std::unique_ptr<LiveUiState> state = BuildLiveInterface(std::move(deps));
    WriteHealthFile();
    RunScreenLoop(app, state->root);
    // A session event or an account outcome still arriving finds the wake-up closed.
    waker.Close();
    ShutdownLiveInterface(*state);
  }
  return 0;
}

}  // namespace zelk::tui
