#include "tui/requests_view.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/display_text.h"
#include "tui/ftxui_compat.h"
#include "tui/kept_highlight.h"
#include "tui/list_menu.h"
#include "tui/live_session.h"
#include "tui/live_tui.h"
#include "tui/scroll_frame.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

// Width of the pending-list window, borders included.
constexpr int kPendingWindowWidth = 34;
constexpr char kSelectRequestFirst[] = "Select a pending contact request first.";
constexpr char kHighlightedRequestLeft[] =
    "The highlighted request has just left the list and another is highlighted now; press again to act on it.";

// The request the last frame drew at request_selection, when the current model copy still holds
// it as pending and no snapshot put it under the highlight, unseen, while a button that acts on it
// had the focus. A decision taken meanwhile (or any other change of the list) must not make a
// press act on a request the user never saw highlighted; the status line then says that the
// highlight moved, or, with no request to act on or none shown, asks for one.
std::optional<PendingRequest> HighlightedPendingRequest(LiveUiState& state) {
  const int selection = state.request_selection;
  const bool drawn = selection >= 0 && static_cast<std::size_t>(selection) < state.drawn_request_ids.size();
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  const std::vector<PendingRequest>& pending = model->pending_requests;
  if (drawn && state.request_highlight_unseen == UnseenHighlight::kNone) {
    const std::string& drawn_id = state.drawn_request_ids[static_cast<std::size_t>(selection)];
    const auto found = std::find_if(pending.begin(), pending.end(),
                                    [&](const PendingRequest& request) { return request.request_id == drawn_id; });
    if (found != pending.end()) return *found;
  }
  // A list the user saw empty had no highlighted request that could have left.
  const bool left = drawn && !pending.empty() && state.request_highlight_unseen != UnseenHighlight::kArrived;
  state.status_line.Set(left ? kHighlightedRequestLeft : kSelectRequestFirst);
  return std::nullopt;
}

// The details of a request in the pane: the sender and the time stay in view above the message,
// which takes the rows they leave and scrolls there.
ftxui::Element RequestDetails(ScrollFrame& pane, const PendingRequest& request) {
  ftxui::Element headers = ftxui::vbox({
      WrappedText(FormatRequestLabel(request)) | ftxui::bold,
      WrappedText("Received: " + FormatLocalTime(request.unix_milliseconds)),
      ftxui::separator(),
  });
  ftxui::Element message = WrappedText(request.message.empty() ? std::string("No authorization message.")
                                                               : SanitizeForTerminal(request.message));
  return pane.View(std::move(headers), std::move(message), request.request_id);
}

}  // namespace

std::string FormatRequestLabel(const PendingRequest& request) {
  const std::string uin = std::to_string(request.uin);
  std::string label = request.display_name.empty() ? "UIN " + uin : SanitizeForTerminal(request.display_name);
  label += " (";
  label += uin;
  label += ")";
  return label;
}

ftxui::Element RenderRequestsView(LiveUiState& state, const RequestsViewButtons& buttons) {
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  const std::vector<PendingRequest>& pending = model->pending_requests;

  // The highlight stays on the request it was drawn on, wherever a snapshot moved it.
  const int drawn = state.drawn_request_selection;
  const bool drawn_known = drawn >= 0 && static_cast<std::size_t>(drawn) < state.drawn_request_ids.size();
  const std::string drawn_id = drawn_known ? state.drawn_request_ids[static_cast<std::size_t>(drawn)] : std::string();
  const KeptHighlight kept =
      KeepHighlight(state.request_selection, drawn, drawn_known, pending,
                    [&drawn_id](const PendingRequest& request) { return request.request_id == drawn_id; });

  state.request_labels.clear();
  state.drawn_request_ids.clear();
  for (const PendingRequest& request : pending) {
    state.request_labels.push_back(FormatRequestLabel(request));
    state.drawn_request_ids.push_back(request.request_id);
  }
  if (!pending.empty()) {
    state.request_selection = std::clamp(state.request_selection, 0, static_cast<int>(pending.size()) - 1);
  }
  state.drawn_request_selection = pending.empty() ? -1 : state.request_selection;
  // The highlighted request left (answered here or elsewhere), or a request arrived into a list
  // drawn empty, while a button that acts on the highlighted request had the focus, and the key
  // that lays the view out again for itself comes before any frame showed the request highlighted
  // now: that key must not act on a request the user has not seen. The focus stays where the user
  // put it. A frame shown on the terminal puts the request highlighted now, with its details,
  // before the user: from then on a press acts on it, so that a queue of requests is answered one
  // press after another. The first reason found stands until then: it is what that frame showed.
  state.request_highlight_unseen = NoteUnseenHighlight(
      state.request_highlight_unseen, state.laying_out_for_key,
      buttons.authorize->Focused() || buttons.decline->Focused() || buttons.info->Focused(), !pending.empty(), kept,
      drawn_known);

  // The details scroll, so that a request message of any length can be read to its end.
  ftxui::Element details = CentredText("No pending contact requests.") | ftxui::dim | ftxui::vcenter;
  if (!pending.empty()) {
    const PendingRequest& selected = pending[static_cast<std::size_t>(state.request_selection)];
    details = RequestDetails(*state.request_details, selected);
  }
  // Scrolls vertically only; a label wider than the window wraps.
  ftxui::Element list = pending.empty() ? WrappedText("No pending requests.") | ftxui::dim
                                        : state.requests_list->Render() | ftxui::yframe;

  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" Contact requests "),
             ftxui::separator(),
             KeepRows(ftxui::hbox({
                          ftxui::window(ftxui::text(" Pending "), std::move(list)) |
                              ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kPendingWindowWidth),
                          ftxui::window(state.request_details->Title(" Request "), std::move(details)) | ftxui::flex,
                      }),
                      kPaneRows + 2),
             ftxui::separator(),
             ftxui::hbox({RenderButtonRow({buttons.authorize, buttons.decline, buttons.info}), ftxui::filler(),
                          buttons.back->Render()}),
             RenderStatusLine(status),
             RenderHint(" Authorize adds both users; Decline does not add a contact. "),
         }) |
         ftxui::borderRounded);
}

void AnswerContactRequest(LiveUiState& state, bool accept) {
  if (!state.coordinator) return;
  const std::optional<PendingRequest> request = HighlightedPendingRequest(state);
  if (!request) return;
  HandToSession(state, accept ? "Authorization queued." : "Decline queued.", [&](std::string& error) {
    return state.coordinator->DecideAuthorization(request->request_id, accept, error);
  });
}

void NoteRequestsListFocus(LiveUiState& state) {
  if (state.requests_list && state.requests_list->Focused()) {
    state.request_highlight_unseen = UnseenHighlight::kNone;
  }
}

void SelectFirstRequest(LiveUiState& state) {
  state.request_selection = 0;
  state.drawn_request_selection = -1;  // the first request of the list as it is now
  state.request_highlight_unseen = UnseenHighlight::kNone;
}

void ShowRequesterProfile(LiveUiState& state) {
  if (!state.coordinator) return;
  const std::optional<PendingRequest> request = HighlightedPendingRequest(state);
  if (!request) return;
  OpenRequestedProfile(state, request->uin, LiveView::kRequests, "Requesting the sender's permitted profile fields.");
}

ftxui::Component BuildRequestsView(LiveUiState& state) {
  // Tab and Shift-Tab leave the list for the request's details and the buttons, so that the
  // buttons can be reached with any request highlighted.
  state.requests_list = MakeListMenu(&state.request_labels, &state.request_selection,
                                     ListMenuOption{ListLook::kVertical, false, nullptr, true, true});
  RequestsViewButtons buttons{
      OneRowButton("Authorize", [&state] { AnswerContactRequest(state, true); }),
      OneRowButton("Decline", [&state] { AnswerContactRequest(state, false); }),
      OneRowButton("Info", [&state] { ShowRequesterProfile(state); }),
      OneRowButton("Back", [&state] { BackToMainView(state); }),
  };
  state.request_details = MakeScrollFrame();
  ftxui::Component components = ftxui::Container::Vertical({
      state.requests_list,
      state.request_details,
      ftxui::Container::Horizontal({buttons.authorize, buttons.decline, buttons.info, buttons.back}),
  });
  return ftxui::Renderer(components, [&state, buttons] { return RenderRequestsView(state, buttons); });
}

}  // namespace zelk::tui
