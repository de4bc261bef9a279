#include "tui/contact_actions_view.h"

#include <memory>
#include <string>

#include "model/display_text.h"
#include "tui/history_view.h"
#include "tui/live_session.h"
#include "tui/list_menu.h"
#include "tui/main_view.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

void SwitchTo(LiveUiState& state, LiveView view, const ftxui::Component& focus_target) {
  state.view_index = static_cast<int>(view);
  // Every handle is filled before the loop runs; one may still be missing while the interface is
  // only partly built.
  if (focus_target) focus_target->TakeFocus();
}

// "Message": the conversation of the contact these actions are for, found again by UIN, since the
// contact list may have been reordered, grown or shrunk while the actions were open.
void OpenActionContactConversation(LiveUiState& state) {
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  if (!HighlightContact(state, model, state.action_contact_uin)) {
    state.status_line.Set(kContactGoneStatus);
    return;
  }
  SwitchTo(state, LiveView::kMain, state.message_input);
}

void RequestContactInfo(LiveUiState& state) {
  if (!state.coordinator || state.action_contact_uin == 0) return;
  OpenRequestedProfile(state, state.action_contact_uin, LiveView::kContactActions, "Requesting the contact profile.");
}

}  // namespace

void OnContactAction(LiveUiState& state) {
  switch (static_cast<ContactAction>(state.actions_selection)) {
    case ContactAction::kMessage:
      OpenActionContactConversation(state);
      return;
    case ContactAction::kFiles:
      state.status_line.Set("Direct file transfer is planned and is not enabled yet.");
      return;
    case ContactAction::kSendContact:
      state.status_line.Set("Contact-card transfer is planned and is not enabled yet.");
      return;
    case ContactAction::kHistory:
      SelectFirstHistoryMessage(state);
      SwitchTo(state, LiveView::kHistory, state.history_list);
      state.status_line.Set("Showing the locally protected conversation history.");
      return;
    case ContactAction::kInfo:
      RequestContactInfo(state);
      return;
    case ContactAction::kBack:
      SwitchTo(state, LiveView::kMain, state.contact_menu);
      return;
  }
}

ftxui::Element RenderContactActionsView(LiveUiState& state) {
  const std::string title = " " + SanitizeForTerminal(state.action_contact_name) + " (" +
                            std::to_string(state.action_contact_uin) + ") ";
  // The window asks for every entry of the menu, so a long status leaves them all in view.
  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" Contact actions "),
             ftxui::separator(),
             ftxui::window(ftxui::text(title), state.actions_menu->Render() | ftxui::frame) | ftxui::flex,
             ftxui::separator(),
             WrappedText("Files and contact-card transfer remain disabled until their end-to-end protocol and "
                         "safety rules are implemented.") |
                 ftxui::dim,
             // The outcome of an action that keeps this view open has to be seen here.
             RenderStatusLine(state.status_line.Get()),
             RenderHint(" Enter selects | Esc returns to contacts | Ctrl-Q quits "),
         }) |
         ftxui::border);
}

ftxui::Component BuildContactActionsView(LiveUiState& state) {
  state.actions_menu = MakeListMenu(&state.action_labels, &state.actions_selection,
                                    ListMenuOption{ListLook::kVertical, false, [&state] { OnContactAction(state); }});
  return ftxui::Renderer(state.actions_menu, [&state] { return RenderContactActionsView(state); });
}

}  // namespace zelk::tui
