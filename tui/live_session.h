// Joins the live interface to the live session: StartLiveSession opens the account's protected
// history and starts its SessionCoordinator; OnSessionEvent brings each session event into the
// interface's status and model snapshot.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_event.h"
#include "tui/live_state.h"

namespace zelk::tui {

// Screen thread. Stores the token in the keyring when remember is set, opens the history, gives
// the interface a fresh model of the account and starts a new coordinator. On true the view is
// the main view and session_running is set; on false error holds one sentence.
bool StartLiveSession(LiveUiState& state, ServiceEndpoint endpoint, std::uint64_t uin, std::string display_name,
                      std::string session_token, bool remember, std::string& error);

// The coordinator's event sink; runs on the session worker.
void OnSessionEvent(LiveUiState& state, const SessionEvent& event);

}  // namespace zelk::tui
