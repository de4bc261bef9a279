// View 6 of the live interface: pending contact authorization requests.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildRequestsView(LiveUiState& state);

}  // namespace zelk::tui
