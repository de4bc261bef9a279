// View 4 of the live interface: the global directory search with its paging, the results the
// latest session snapshot holds, contact requests to a result and the way to a result's public
// profile. Every action only queues an operation through the coordinator; answers arrive in
// later model snapshots. Screen thread only.
#pragma once

#include <string>
#include <string_view>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "model/records.h"
#include "tui/live_state.h"

namespace zelk::tui {

// The page size of every directory search the view sends.
inline constexpr std::uint32_t kDirectoryPageSize = 20;

// The texts of the search form, as typed.
struct DirectoryForm {
  std::string_view uin_text = {};
  std::string_view nickname = {};
  std::string_view first_name = {};
  std::string_view last_name = {};
  std::string_view public_email = {};
  std::string_view min_age_text = {};
  std::string_view max_age_text = {};
  bool online_only = false;
};

// The form of the directory view in state.
DirectoryForm DirectoryFormOf(const LiveUiState& state);

// The first page of a new search from the form: the exact UIN and the ages read as whole
// unsigned decimals (leading zeros allowed), one criterion per non-empty text in the order
// nickname, first name, last name, public e-mail with the text exactly as typed, page size 20,
// no cursor. False with the form's sentence when the UIN or an age is not a number (or an age is
// above 130); every other limit is the coordinator's.
bool BuildDirectoryQuery(const DirectoryForm& form, DirectoryQuery& query, std::string& error);

// A results menu entry: "[<mark>] " when the presence is visible, then the display name and
// " (<uin>)", all sanitized.
std::string FormatDirectoryResultLabel(const DirectoryEntry& entry);

// The components the renderer lays out besides the handles in state.
struct DirectoryViewParts {
  ftxui::Component nickname;
  ftxui::Component first_name;
  ftxui::Component last_name;
  ftxui::Component public_email;
  ftxui::Component min_age;
  ftxui::Component max_age;
  ftxui::Component online_only;
  ftxui::Component search;
  ftxui::Component request_message;
  ftxui::Component add_selected;
  ftxui::Component info;
  ftxui::Component next_page;
  ftxui::Component back;
};

// Rebuilds directory_result_labels and drawn_result_uins from the interface's model copy, keeps
// the highlight on the result it was drawn on (by UIN, while no key moved it), clamps
// result_selection, and draws the form, the results, the request row, the buttons, the status and
// the hint.
ftxui::Element RenderDirectoryView(LiveUiState& state, const DirectoryViewParts& parts);

// "Search" (next_page false) queues the form's query; "Next page" (true) queues the last accepted
// query again with the cursor the model holds now. An accepted query becomes the base of the next
// "Next page". Without a coordinator it does nothing.
void SubmitDirectorySearch(LiveUiState& state, bool next_page);

// While the results hold the focus, the result they show highlighted is the one the user sees:
// "Add selected" and "Info" act on it again. The root calls it before and after every key.
void NoteResultsFocus(LiveUiState& state);

// "Add selected": queues a contact request with the message as typed to the result drawn
// highlighted, when the current model copy still lists it, no page put it under the highlight
// while the message or a button had the focus, and it is not a contact already.
void AddSelectedResult(LiveUiState& state);

// "Info": asks for the highlighted result's public profile and, once that is queued, opens the
// profile view on it.
void ShowResultProfile(LiveUiState& state);

// Builds the fifteen components in focus order (filling results_menu and directory_uin_input)
// and returns the view's renderer.
ftxui::Component BuildDirectoryView(LiveUiState& state);

}  // namespace zelk::tui
