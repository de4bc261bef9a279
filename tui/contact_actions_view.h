// View 3 of the live interface: what can be done with one contact (opened with F4 in the main
// view for the selected contact). Screen thread only.
#pragma once

#include <string_view>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Positions of the entries of action_labels; the menu's action is chosen by position.
enum class ContactAction : int {
  kMessage = 0,
  kFiles = 1,
  kSendContact = 2,
  kHistory = 3,
  kInfo = 4,
  kBack = 5,
};

// The status when the contact an action is for has left the contact list: "Message" for a
// contact whose actions were opened before, or the main view's highlighted contact.
inline constexpr std::string_view kContactGoneStatus = "This contact is no longer in your contact list.";

// Runs the entry that actions_selection selects: open the conversation (the contact highlighted
// again by UIN, or the view stays with kContactGoneStatus), report that a planned transfer is not
// enabled, open the history, ask for the contact's profile, or go back.
void OnContactAction(LiveUiState& state);

// The view: title row, the contact's window holding the actions menu, the note on the disabled
// transfers, the status line and the footer. Takes the interface lock only to copy the status.
ftxui::Element RenderContactActionsView(LiveUiState& state);

// Builds actions_menu (filling its handle in state) and returns the view's renderer over it.
ftxui::Component BuildContactActionsView(LiveUiState& state);

}  // namespace zelk::tui
