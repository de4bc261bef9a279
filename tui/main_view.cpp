#include "tui/main_view.h"

namespace zelk::tui {

ftxui::Component BuildMainView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
