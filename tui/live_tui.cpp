#include "tui/live_tui.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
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
#include "tui/live_session.h"
#include "tui/main_view.h"
#include "tui/profile_view.h"
#include "tui/requests_view.h"
#include "tui/settled_focus.h"
#include "tui/sign_in_view.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

// The row a list that holds the focus shows highlighted is the one the user sees and chooses:
// what Enter in the message input, or a button of the requests and directory views, acts on.
// Before a key, so that one that leaves a list takes its highlight along, and after it, so that
// the highlight a key moved counts from then on.
void NoteListFocus(LiveUiState& state) {
  switch (static_cast<LiveView>(state.view_index)) {
    case LiveView::kMain:
      NoteChosenContact(state);
      break;
    case LiveView::kRequests:
      NoteRequestsListFocus(state);
      break;
    case LiveView::kDirectory:
      NoteResultsFocus(state);
      break;
    default:
      break;
  }
}

// The root of the interface: the tab container behind the central key handler, as CatchEvent
// puts it, drawing only the small-terminal screen, whichever view is selected, while the terminal
// is below the minimum size.
//
// The focus never rests on a control that cannot show it (a list with no rows): it is settled
// after each frame is drawn, since drawing can empty a list, and before each key. Nothing else
// moves it but the user's keys; a list that has rows again does not take it back. The contact
// list is not known to be empty until the session has the service's list: until then it keeps
// the focus a key gave it (as when a session starts), and a key that finds it still empty goes on
// to the message input.
//
// Keys that arrive together (fast typing, a slow link) are handled with no frame drawn between
// them. Each is handled as if it had come alone: when the view, the focus or the snapshot changed
// since the last frame, the views are laid out again first, as that frame would have been, so
// that the lists have the rows the user would have seen. That layout is not shown: a row it puts
// under a highlight, unseen, is not one a button may act on before a frame has shown it.
class LiveRoot : public ftxui::ComponentBase {
 public:
  LiveRoot(LiveUiState& state, ftxui::Component tabs) : state_(state) { Add(std::move(tabs)); }

  ftxui::Element Render() override {
    // What a frame shown on the terminal draws is what the user has seen: the main view records
    // the conversation it draws, and any other screen shows none. The session hears of it.
    if (state_.laying_out_for_key) return RenderViews();
    state_.shown_contact_uin = 0;
    ftxui::Element frame = RenderViews();
    ReportShownConversation(state_);
    return frame;
  }
  bool OnEvent(ftxui::Event event) override {
    // A wake-up is no key: it only redraws.
    const bool key = event != ftxui::Event::Custom;
    if (key) {
      if (ChangedSinceTheLastFrame()) {
        state_.laying_out_for_key = true;
        Render();
        state_.laying_out_for_key = false;
      }
      SettleFocus(*this);
      NoteListFocus(state_);
      NoteFirstLetter(state_, event);
    }
    const bool handled = HandleLiveEvent(state_, event) || ComponentBase::OnEvent(std::move(event));
    if (key) NoteListFocus(state_);
    return handled;
  }

 private:
  bool ChangedSinceTheLastFrame() {
    return state_.view_index != drawn_view_ || ActiveLeaf(*this) != drawn_leaf_ ||
           drawn_model_.lock() != state_.ModelSnapshot();
  }

  ftxui::Element RenderViews() {
    if (IsTerminalTooSmall(state_.deps.terminal_size())) return RenderSmallTerminalScreen();
    // Settled after drawing, which gives the lists the rows of the snapshot drawn: a list that
    // had none before must not lose the focus for that.
    const std::shared_ptr<const AppModel> model = state_.ModelSnapshot();
    drawn_model_ = model;
    ftxui::Element frame = ComponentBase::Render();
    const ftxui::ComponentBase* awaited = model->contact_list_synchronized ? nullptr : state_.contact_menu.get();
    if (SettleFocus(*this, awaited)) frame = ComponentBase::Render();
    drawn_view_ = state_.view_index;
    drawn_leaf_ = ActiveLeaf(*this);
    return frame;
  }

  LiveUiState& state_;
  // What the last frame drew: its view, the control that held the focus, and the snapshot.
  int drawn_view_ = -1;
  const ftxui::ComponentBase* drawn_leaf_ = nullptr;
  std::weak_ptr<const AppModel> drawn_model_;
};

}  // namespace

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
  s.root = std::make_shared<LiveRoot>(s, std::move(tabs));
  return state;
}

void ShutdownLiveInterface(LiveUiState& state) {
  if (state.coordinator) state.coordinator->Stop();
  if (state.auth_worker.joinable()) state.auth_worker.join();
  {
    std::lock_guard lock(state.outcome_mutex);
    if (state.pending_outcome) {
      WipeAuthOutcome(*state.pending_outcome);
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

namespace {

inline constexpr std::string_view kDirectoryStatus = "Search the global directory by UIN or public profile fields.";
inline constexpr std::string_view kLoadingProfileStatus = "Loading your profile.";
inline constexpr std::string_view kRequestsStatus = "Review pending contact authorization requests.";
inline constexpr std::string_view kPresenceQueuedStatus = "Presence queued for the live session.";

bool HasFocus(const ftxui::Component& component) { return component && component->Focused(); }

void Show(LiveUiState& state, LiveView view, const ftxui::Component& focus_target) {
  state.view_index = static_cast<int>(view);
  if (focus_target) focus_target->TakeFocus();
}

// Where the contact information returns to: the view it was opened from, with its list focused.
void ReturnFromContactInfo(LiveUiState& state) {
  switch (static_cast<LiveView>(state.info_origin_view)) {
    case LiveView::kDirectory:
      Show(state, LiveView::kDirectory, state.results_menu);
      break;
    case LiveView::kRequests:
      Show(state, LiveView::kRequests, state.requests_list);
      break;
    default:
      Show(state, static_cast<LiveView>(state.info_origin_view), state.actions_menu);
      break;
  }
}

void OpenOwnProfileEditor(LiveUiState& state) {
  state.info_uin = 0;
  state.info_origin_view = static_cast<int>(LiveView::kMain);
  state.load_profile_into_editor = true;
  Show(state, LiveView::kProfile, state.sections_menu);
  if (!state.coordinator) return;
  HandToSession(state, kLoadingProfileStatus,
                [&](std::string& error) { return state.coordinator->RequestProfile(0, error); });
}

void OpenContactActions(LiveUiState& state) {
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  const ContactEntry* contact = DrawnSelectedContact(state, *model);
  if (contact == nullptr) {
    state.status_line.Set(kSelectContactFirst);
    return;
  }
  state.action_contact_uin = contact->uin;
  state.action_contact_name = contact->display_name;
  state.actions_selection = 0;
  Show(state, LiveView::kContactActions, state.actions_menu);
}

void CyclePresence(LiveUiState& state) {
  Presence next = Presence::kOffline;
  EditModel(state, [&next](AppModel& model) {
    model.CycleSelectedStatus();
    next = model.selected_status;
  });
  HandToSession(state, kPresenceQueuedStatus, [&](std::string& error) {
    return state.coordinator->SetPresence(static_cast<std::uint32_t>(next), error);
  });
}

// Esc: back one level. False when there is nowhere to go back to from here.
bool GoBack(LiveUiState& state) {
  switch (static_cast<LiveView>(state.view_index)) {
    case LiveView::kProfile:
      if (state.info_uin != 0) {
        ReturnFromContactInfo(state);
      } else {
        Show(state, LiveView::kMain, state.contact_menu);
      }
      return true;
    case LiveView::kHistory:
      Show(state, LiveView::kContactActions, state.actions_menu);
      return true;
    case LiveView::kContactActions:
    case LiveView::kDirectory:
    case LiveView::kRequests:
      Show(state, LiveView::kMain, state.contact_menu);
      return true;
    default:
      if (!HasFocus(state.message_input)) return false;
      state.contact_menu->TakeFocus();
      return true;
  }
}

}  // namespace

bool HandleLiveEvent(LiveUiState& state, ftxui::Event event) {
  if (event == ftxui::Event::Custom && state.busy && !state.session_running && ApplyAuthOutcome(state)) return true;
  if (event == CtrlQEvent()) {
    state.deps.quit();
    return true;
  }
  // Behind the small-terminal screen nothing can be seen to act on: every key stops here, so no
  // input, list or button changes unseen. A wake-up is no key; it only redraws.
  if (event != ftxui::Event::Custom && IsTerminalTooSmall(state.deps.terminal_size())) return true;
  if (!state.session_running) return false;

  if (event == ftxui::Event::F2) {
    Show(state, LiveView::kDirectory, state.directory_uin_input);
    state.status_line.Set(kDirectoryStatus);
    return true;
  }
  if (event == ftxui::Event::F3) {
    OpenOwnProfileEditor(state);
    return true;
  }
  if (event == ftxui::Event::F5) {
    SelectFirstRequest(state);
    Show(state, LiveView::kRequests, state.requests_list);
    state.status_line.Set(kRequestsStatus);
    return true;
  }

  const auto view = static_cast<LiveView>(state.view_index);
  if (view == LiveView::kProfile && state.info_uin == 0) {
    const bool on_sections = HasFocus(state.sections_menu);
    if (on_sections && (event == ftxui::Event::Return || event == ftxui::Event::Tab)) {
      int section = state.profile_section;
      if (section < 0 || section >= kProfileSectionCount) section = static_cast<int>(ProfileSection::kMain);
      if (const ftxui::Component& field = state.section_first_fields[section]) field->TakeFocus();
      return true;
    }
    if (!on_sections && event == ftxui::Event::Escape) {
      if (state.sections_menu) state.sections_menu->TakeFocus();
      return true;
    }
  }

  if (view == LiveView::kMain) {
    if (event == ftxui::Event::F4) {
      OpenContactActions(state);
      return true;
    }
    if (event == ftxui::Event::ArrowRight && HasFocus(state.contact_menu)) {
      state.message_input->TakeFocus();
      return true;
    }
    if (event == ftxui::Event::ArrowLeft && HasFocus(state.message_input) && state.message_text.empty()) {
      state.contact_menu->TakeFocus();
      return true;
    }
  }

  if (view == LiveView::kRequests || view == LiveView::kHistory) {
    // Right moves from the list into the details beside it, the highlight staying where it is,
    // and Left back, as between the contact list and the message input.
    const bool requests = view == LiveView::kRequests;
    const ftxui::Component list = requests ? state.requests_list : ftxui::Component(state.history_list);
    const ftxui::Component details = requests ? state.request_details : state.history_details;
    if (event == ftxui::Event::ArrowRight && HasFocus(list) && details) {
      details->TakeFocus();
      return true;
    }
    if (event == ftxui::Event::ArrowLeft && HasFocus(details) && list->Focusable()) {
      list->TakeFocus();
      return true;
    }
  }

  // Esc arrives on its own even when a key follows it in the same read (ESC ESC [ C, as tmux
  // writes Escape and Right): scripts/ftxui-patches/0002.
  if (event == ftxui::Event::Escape) return GoBack(state);

  if (event == CtrlSEvent() && state.coordinator) {
    CyclePresence(state);
    return true;
  }
  return false;
}

void BackToContactActions(LiveUiState& state) { Show(state, LiveView::kContactActions, state.actions_menu); }

void BackToMainView(LiveUiState& state) { Show(state, LiveView::kMain, state.contact_menu); }

void LeaveProfileView(LiveUiState& state) {
  if (state.info_uin != 0) {
    ReturnFromContactInfo(state);
  } else {
    Show(state, LiveView::kMain, state.contact_menu);
  }
}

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
  // Typing, drawing, the keyring and the history's key derivation all ran on this thread. FTXUI's
  // input reader and parser wipe what they read themselves (scripts/ftxui-patches/0006).
  WipeUnusedStack();
  return 0;
}

}  // namespace zelk::tui
