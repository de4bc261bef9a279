// View 0 of the live interface: sign in with e-mail and password, or resume or forget a saved session.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildSignInView(LiveUiState& state);

}  // namespace zelk::tui
