// View 5 of the live interface: the own-profile editor and the read-only contact information.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildProfileView(LiveUiState& state);

}  // namespace zelk::tui
