// View 4 of the live interface: the global directory search, its results and contact requests.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildDirectoryView(LiveUiState& state);

}  // namespace zelk::tui
