// View 6 of the live interface: the contact authorization requests other users sent, with
// Authorize, Decline and Info. Decisions and profile requests are only queued; a request leaves
// the list when a session snapshot without it arrives. Screen thread only.
#pragma once

#include <string>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "model/records.h"
#include "tui/live_state.h"
#include "tui/local_time.h"

namespace zelk::tui {

// A pending-list entry: "<name> (<uin>)", the name sanitized, or "UIN <uin>" when it is empty.
std::string FormatRequestLabel(const PendingRequest& request);

// The buttons of the view's button row, drawn by RenderRequestsView.
struct RequestsViewButtons {
  ftxui::Component authorize;
  ftxui::Component decline;
  ftxui::Component info;
  ftxui::Component back;
};

// Rebuilds request_labels and drawn_request_ids from the interface's model copy, keeps the
// highlight on the request it was drawn on (by request ID, while no key moved it), clamps
// request_selection, and draws the pending list, the selected request's details, the buttons,
// the status and the hint.
ftxui::Element RenderRequestsView(LiveUiState& state, const RequestsViewButtons& buttons);

// Queues the decision on the request drawn highlighted, when it is still pending in the current
// model copy and no snapshot put it under the highlight while a button had the focus; reports
// "Select a pending contact request first." otherwise. Without a coordinator it does nothing.
void AnswerContactRequest(LiveUiState& state, bool accept);

// While the pending list holds the focus, the request it shows highlighted is the one the user
// sees: the buttons act on it again. The root calls it before and after every key.
void NoteRequestsListFocus(LiveUiState& state);

// Highlights the first request of the list as the next frame finds it (F5).
void SelectFirstRequest(LiveUiState& state);

// Asks for the permitted profile fields of the highlighted request's sender and opens the profile
// view on them; the same checks as AnswerContactRequest.
void ShowRequesterProfile(LiveUiState& state);

// Builds requests_list, the details pane and the buttons, in this focus order (filling the
// handles in state), and returns the view's renderer.
ftxui::Component BuildRequestsView(LiveUiState& state);

}  // namespace zelk::tui
