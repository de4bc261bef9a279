#include "tui/contact_actions_view.h"

namespace zelk::tui {

ftxui::Component BuildContactActionsView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
