// View 3 of the live interface: what can be done with one contact.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildContactActionsView(LiveUiState& state);

}  // namespace zelk::tui
