// View 7 of the live interface: the locally protected conversation history with one contact.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildHistoryView(LiveUiState& state);

}  // namespace zelk::tui
