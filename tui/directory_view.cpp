#include "tui/directory_view.h"

namespace zelk::tui {

ftxui::Component BuildDirectoryView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
