// Joins the live interface to the live session: StartLiveSession opens the account's protected
// history and starts its SessionCoordinator; OnSessionEvent brings each session event into the
// interface's status and model snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "session/session_event.h"
#include "tui/live_state.h"

namespace zelk::tui {

inline constexpr std::string_view kKeyringRejectedPrefix = "Secret Service rejected the session: ";
inline constexpr std::string_view kHistoryOpenFailedPrefix = "Protected history could not be opened: ";
inline constexpr std::string_view kSessionStartFailed = "The live session could not be started.";

// Screen thread. Stores the token in the keyring when remember is set, opens the history, gives
// the interface a fresh model of the account and starts a new coordinator. On true the view is
// the main view and session_running is set; on false error holds one sentence. The token is
// wiped on every path.
bool StartLiveSession(LiveUiState& state, ServiceEndpoint endpoint, std::uint64_t uin, std::string display_name,
                      std::string session_token, bool remember, std::string& error);

// The coordinator's event sink; runs on the session worker. Puts the event's text into the status
// and its snapshot over the interface's model (an event without one changes only the connection
// state), then wakes the screen once.
void OnSessionEvent(LiveUiState& state, const SessionEvent& event);

// Changes the interface's model by copy on write: the current snapshot is copied outside
// ui_mutex, edit runs on the copy, and the copy replaces the snapshot only if no other writer
// swapped it meanwhile (else it starts again from the newer one). When status is given it
// replaces the status text in the same hold of the lock. Any thread; no wake-up.
void EditModel(LiveUiState& state, const std::function<void(AppModel&)>& edit, const std::string* status = nullptr);

// Screen thread, with a coordinator. Hands one request to the session through hand_over and puts
// progress in the status line; when hand_over refuses, its sentence goes there instead and the
// result is false. The text goes up before the hand-over: the session can answer (a refusal, a
// result) before the call returns, and a text set after it would hide that answer.
bool HandToSession(LiveUiState& state, std::string_view progress,
                   const std::function<bool(std::string& error)>& hand_over);

// Screen thread, with a coordinator. Queues the profile request for uin and opens the profile view
// on that account, returning to origin, with status in the status line; when the session refuses
// the request its sentence goes to the status line and the view stays.
void OpenRequestedProfile(LiveUiState& state, std::uint64_t uin, LiveView origin, std::string_view status);

}  // namespace zelk::tui
