// View 1 of the live interface: contacts, the conversation, the message input, presence and status.
#pragma once

#include <ftxui/component/component.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the view's components (filling its handles in state) and returns its renderer.
ftxui::Component BuildMainView(LiveUiState& state);

}  // namespace zelk::tui
