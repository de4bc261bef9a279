#include "tui/profile_view.h"

namespace zelk::tui {

ftxui::Component BuildProfileView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
