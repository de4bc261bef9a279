// View 2 of the live interface: the three-step creation of a new UIN with e-mail verification.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildCreateUinView(LiveUiState& state);

}  // namespace zelk::tui
