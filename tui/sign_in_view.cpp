#include "tui/sign_in_view.h"

namespace zelk::tui {

ftxui::Component BuildSignInView(LiveUiState& state) {
  (void)state;
  return ftxui::Renderer(ftxui::Container::Vertical({}), [] { return ftxui::text(""); });
}

}  // namespace zelk::tui
