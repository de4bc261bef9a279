#include "tui/requests_view.h"

namespace zelk::tui {

ftxui::Component BuildRequestsView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
