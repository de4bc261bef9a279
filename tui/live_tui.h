// The live client (--live): the eight views in one tab container behind the central key handler,
// the screen loop, and the orderly shutdown after Ctrl-Q.
#pragma once

#include <memory>

#include <ftxui/component/event.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

// Builds the whole interface around the given dependencies: the state, the eight views in
// LiveView order inside a tab container selected by view_index, wrapped by HandleLiveEvent
// (state->root, which draws only the small-terminal screen while the terminal is below the
// minimum size). Touches neither the network nor the keyring nor the history.
std::unique_ptr<LiveUiState> BuildLiveInterface(LiveDependencies deps);

// After the loop has ended: stops and joins the session, joins the auth worker, wipes an outcome
// that was never applied and every secret the interface holds, and closes the history.
void ShutdownLiveInterface(LiveUiState& state);

// The central key handler; true when it consumed the event. While the terminal is below the
// minimum size it consumes every key but Ctrl-Q, which quits; Event::Custom is no key.
bool HandleLiveEvent(LiveUiState& state, ftxui::Event event);

// The actions of the "Back" buttons (history view; directory and requests views; profile view).
void BackToContactActions(LiveUiState& state);
void BackToMainView(LiveUiState& state);
void LeaveProfileView(LiveUiState& state);

// Runs the live client on the calling thread until Ctrl-Q and returns 0; without a terminal on
// standard input and output it writes one sentence on standard error and returns 2.
int RunLiveTui();

}  // namespace zelk::tui
