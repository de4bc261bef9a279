#include "tui/create_uin_view.h"

namespace zelk::tui {

ftxui::Component BuildCreateUinView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
