// Account requests on the auth worker thread: the four workers, how a launcher starts one, and
// ApplyAuthOutcome, which applies a finished request's outcome on the screen thread.
#pragma once

#include "tui/live_state.h"

namespace zelk::tui {

// Takes the outcome out of the slot and applies it; false when the slot was empty.
bool ApplyAuthOutcome(LiveUiState& state);

// Returns the account creation form to its first step, wiping the code, the new password and both
// tokens; the e-mail stays when keep_email is set. View and status are unchanged.
void ResetRegistrationForm(LiveUiState& state, bool keep_email);

}  // namespace zelk::tui
