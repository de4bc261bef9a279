#include "tui/history_view.h"

namespace zelk::tui {

ftxui::Component BuildHistoryView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
