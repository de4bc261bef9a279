// View 7 of the live interface: a read-only browser of every message exchanged with the action
// contact, drawn from the interface's model copy (never from the history database). Screen
// thread only.
#pragma once

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Rebuilds history_labels from the conversation with action_contact_uin in the interface's model
// copy, keeps the highlight on the message it was drawn on (while no key moved it), clamps
// history_selection, and draws the message list, the selected message's details,
// the Back button with the message count, the status and the hint.
ftxui::Element RenderHistoryView(LiveUiState& state, const ftxui::Component& back_button);

// Highlights the first message of the conversation as the next frame finds it ("History").
void SelectFirstHistoryMessage(LiveUiState& state);

// Builds history_list, the details pane and the Back button, in this focus order (filling the
// handles in state), and returns the view's renderer.
ftxui::Component BuildHistoryView(LiveUiState& state);

}  // namespace zelk::tui
