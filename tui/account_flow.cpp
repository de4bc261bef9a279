#include "tui/account_flow.h"

namespace zelk::tui {

bool ApplyAuthOutcome(LiveUiState& state) {
  (void)state;
  return false;
}

void ResetRegistrationForm(LiveUiState& state, bool keep_email) {
  (void)state, (void)keep_email;
}

}  // namespace zelk::tui
