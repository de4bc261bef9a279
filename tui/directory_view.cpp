#include "tui/directory_view.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "model/display_text.h"
#include "model/validators.h"
#include "tui/ftxui_compat.h"
#include "tui/kept_highlight.h"
#include "tui/list_menu.h"
#include "tui/live_session.h"
#include "tui/live_tui.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

// The profile fields a directory criterion names (the wire's ProfileField numbers).
constexpr std::uint32_t kPublicEmailField = 1;
constexpr std::uint32_t kNicknameField = 2;
constexpr std::uint32_t kFirstNameField = 3;
constexpr std::uint32_t kLastNameField = 4;

constexpr std::uint64_t kMaxAge = 130;
constexpr int kFormColumnWidth = 42;
constexpr int kFormLabelWidth = 14;

constexpr char kSelectResultFirst[] = "Select a directory result first.";
constexpr char kHighlightedResultLeft[] =
    "The highlighted result is not on the new page and another is highlighted now; press again to act on it.";

// An empty age text means no bound (0); anything else must be a whole number up to 130.
bool ParseAge(std::string_view text, std::uint32_t& age) {
  std::uint64_t value = 0;
  if (!text.empty() && (!ParseStrictDecimal(text, value) || value > kMaxAge)) return false;
  age = static_cast<std::uint32_t>(value);
  return true;
}

// The result the last frame drew at result_selection, when the current model copy still lists
// it and no page put it under the highlight, unseen, while the request message or a button that
// acts on it had the focus: a page that arrived meanwhile must not make a press act on a row the
// user never saw highlighted. The status line then says that the highlight moved, or, with no
// result to act on or none shown, asks for one.
std::optional<DirectoryEntry> HighlightedResult(LiveUiState& state, bool& is_contact) {
  const int selection = state.result_selection;
  const bool drawn = selection >= 0 && static_cast<std::size_t>(selection) < state.drawn_result_uins.size();
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  const std::vector<DirectoryEntry>& results = model->directory_results;
  if (drawn && state.result_highlight_unseen == UnseenHighlight::kNone) {
    const std::uint64_t drawn_uin = state.drawn_result_uins[static_cast<std::size_t>(selection)];
    const auto found = std::find_if(results.begin(), results.end(),
                                    [&](const DirectoryEntry& entry) { return entry.uin == drawn_uin; });
    if (found != results.end()) {
      is_contact = model->HasContact(drawn_uin);
      return *found;
    }
  }
  // A list the user saw empty had no highlighted result that could have left.
  const bool left = drawn && !results.empty() && state.result_highlight_unseen != UnseenHighlight::kArrived;
  state.status_line.Set(left ? kHighlightedResultLeft : kSelectResultFirst);
  return std::nullopt;
}

}  // namespace

DirectoryForm DirectoryFormOf(const LiveUiState& state) {
  return DirectoryForm{state.directory_uin_text,     state.directory_nickname,     state.directory_first_name,
                       state.directory_last_name,    state.directory_public_email, state.directory_min_age_text,
                       state.directory_max_age_text, state.directory_online_only};
}

bool BuildDirectoryQuery(const DirectoryForm& form, DirectoryQuery& query, std::string& error) {
  DirectoryQuery built;
  if (!form.uin_text.empty() && !ParseStrictDecimal(form.uin_text, built.uin)) {
    error = "Exact UIN must contain digits only.";
    return false;
  }
  const std::pair<std::uint32_t, std::string_view> texts[] = {
      {kNicknameField, form.nickname},
      {kFirstNameField, form.first_name},
      {kLastNameField, form.last_name},
      {kPublicEmailField, form.public_email},
  };
  for (const auto& [field, text] : texts) {
    if (!text.empty()) built.criteria.push_back(DirectoryQueryCriterion{field, std::string(text)});
  }
  if (!ParseAge(form.min_age_text, built.min_age)) {
    error = "Minimum age must be from 0 through 130.";
    return false;
  }
  if (!ParseAge(form.max_age_text, built.max_age)) {
    error = "Maximum age must be from 0 through 130.";
    return false;
  }
  built.page_size = kDirectoryPageSize;
  built.online_only = form.online_only;
  query = std::move(built);
  error.clear();
  return true;
}

std::string FormatDirectoryResultLabel(const DirectoryEntry& entry) {
  std::string label;
  if (entry.presence_visible) {
    label += "[";
    label += PresenceMark(entry.presence);
    label += "] ";
  }
  label += DirectoryEntryDisplayName(entry);
  label += " (";
  label += std::to_string(entry.uin);
  label += ")";
  return SanitizeForTerminal(label);
}

ftxui::Element RenderDirectoryView(LiveUiState& state, const DirectoryViewParts& parts) {
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  const std::vector<DirectoryEntry>& results = model->directory_results;

  // The highlight stays on the result it was drawn on, wherever a new page placed it.
  const int drawn = state.drawn_result_selection;
  const bool drawn_known = drawn >= 0 && static_cast<std::size_t>(drawn) < state.drawn_result_uins.size();
  const std::uint64_t drawn_uin = drawn_known ? state.drawn_result_uins[static_cast<std::size_t>(drawn)] : 0;
  const KeptHighlight kept = KeepHighlight(state.result_selection, drawn, drawn_known, results,
                                           [drawn_uin](const DirectoryEntry& entry) { return entry.uin == drawn_uin; });

  state.directory_result_labels.clear();
  state.drawn_result_uins.clear();
  for (const DirectoryEntry& entry : results) {
    state.directory_result_labels.push_back(FormatDirectoryResultLabel(entry));
    state.drawn_result_uins.push_back(entry.uin);
  }
  if (!results.empty()) {
    state.result_selection = std::clamp(state.result_selection, 0, static_cast<int>(results.size()) - 1);
  }
  state.drawn_result_selection = results.empty() ? -1 : state.result_selection;
  // The highlighted result is not on the new page, or a page arrived into a list drawn empty,
  // while the request message or a button that acts on the highlighted result had the focus, and
  // the key that lays the view out again for itself comes before any frame showed the result
  // highlighted now: that key must not reach a result the user has not seen. The focus stays where
  // the user put it (the message keeps its text). A frame shown on the terminal puts the result
  // highlighted now, with its row, before the user: from then on a press acts on it.
  state.result_highlight_unseen = NoteUnseenHighlight(
      state.result_highlight_unseen, state.laying_out_for_key,
      parts.request_message->Focused() || parts.add_selected->Focused() || parts.info->Focused(), !results.empty(),
      kept, drawn_known);

  ftxui::Element form = ftxui::vbox({
                            RenderLabelledRow(" Exact UIN:  ", kFormLabelWidth, state.directory_uin_input->Render()),
                            RenderLabelledRow(" Nickname:   ", kFormLabelWidth, parts.nickname->Render()),
                            RenderLabelledRow(" First name: ", kFormLabelWidth, parts.first_name->Render()),
                            RenderLabelledRow(" Last name:  ", kFormLabelWidth, parts.last_name->Render()),
                            RenderLabelledRow(" Public mail:", kFormLabelWidth, parts.public_email->Render()),
                            ftxui::hbox({
                                ftxui::text(" Age:        ") |
                                    ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kFormLabelWidth),
                                parts.min_age->Render() | ftxui::flex,
                                ftxui::text(" through "),
                                parts.max_age->Render() | ftxui::flex,
                            }),
                            // One row for both, so that the form fits the smallest terminal.
                            ftxui::hbox({parts.online_only->Render(), ftxui::text("  "), parts.search->Render()}),
                        }) |
                        // When a long status leaves fewer rows than the form has, the focused
                        // control stays in view.
                        ftxui::yframe | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kFormColumnWidth);
  // Scrolls vertically only; a label wider than the window wraps.
  ftxui::Element list = results.empty() ? WrappedText("No results yet.") | ftxui::dim
                                        : state.results_menu->Render() | ftxui::vscroll_indicator | ftxui::yframe;

  // The form asks for all of its rows and the results window for kPaneRows, so that a long status
  // or a request message of several lines leaves every control in view.
  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" Global directory "),
             ftxui::separator(),
             ftxui::hbox({
                 std::move(form),
                 ftxui::separator(),
                 KeepRows(ftxui::window(ftxui::text(" Results "), std::move(list)), kPaneRows + 2) | ftxui::flex,
             }) | ftxui::flex,
             ftxui::separator(),
             ftxui::hbox({ftxui::text(" Request: ") | ftxui::bold, parts.request_message->Render() | ftxui::flex}),
             ftxui::hbox({RenderButtonRow({parts.add_selected, parts.info, parts.next_page}), ftxui::filler(),
                          parts.back->Render()}),
             RenderStatusLine(status),
             RenderHint(" Search requires at least one field; * and ? wildcards are supported. "),
         }) |
         ftxui::borderRounded);
}

void SubmitDirectorySearch(LiveUiState& state, bool next_page) {
  if (!state.coordinator) return;
  DirectoryQuery query;
  if (next_page) {
    // The criteria of the last accepted search, whatever the form holds now, with the cursor of
    // the page on screen.
    query = state.last_directory_query;
    std::lock_guard lock(state.ui_mutex);
    query.cursor = state.ui_model->directory_cursor;
    if (query.cursor.empty()) {
      state.status = "There is no next directory page.";
      return;
    }
  } else {
    std::string error;
    if (!BuildDirectoryQuery(DirectoryFormOf(state), query, error)) {
      state.status_line.Set(std::move(error));
      return;
    }
  }
  if (HandToSession(state, next_page ? "Requesting the next directory page." : "Searching the global directory.",
                    [&](std::string& error) { return state.coordinator->SearchDirectory(query, error); })) {
    state.last_directory_query = std::move(query);
  }
}

void NoteResultsFocus(LiveUiState& state) {
  if (state.results_menu && state.results_menu->Focused()) state.result_highlight_unseen = UnseenHighlight::kNone;
}

void AddSelectedResult(LiveUiState& state) {
  if (!state.coordinator) return;
  bool is_contact = false;
  const std::optional<DirectoryEntry> entry = HighlightedResult(state, is_contact);
  if (!entry) return;
  if (is_contact) {
    state.status_line.Set("That UIN is already in your contact list.");
    return;
  }
  HandToSession(state, "Contact request queued for delivery.", [&](std::string& error) {
    return state.coordinator->RequestContact(entry->uin, state.contact_request_message, error);
  });
}

void ShowResultProfile(LiveUiState& state) {
  if (!state.coordinator) return;
  bool is_contact = false;
  const std::optional<DirectoryEntry> entry = HighlightedResult(state, is_contact);
  if (!entry) return;
  OpenRequestedProfile(state, entry->uin, LiveView::kDirectory, "Requesting the directory profile.");
}

ftxui::Component BuildDirectoryView(LiveUiState& state) {
  // The form inputs keep the library's default options: multi-line, not masked, no Enter action.
  const auto input = [](std::string* text, const char* placeholder) { return TextInput(text, placeholder); };
  state.directory_uin_input = input(&state.directory_uin_text, "exact UIN");
  // Tab and Shift-Tab leave the results for the request message and "Search", so that "Add
  // selected" and "Info" can be reached with any result highlighted.
  state.results_menu = MakeListMenu(&state.directory_result_labels, &state.result_selection,
                                    ListMenuOption{ListLook::kVertical, false, nullptr, true, true});
  DirectoryViewParts parts{
      input(&state.directory_nickname, "nickname"),
      input(&state.directory_first_name, "first name"),
      input(&state.directory_last_name, "last name"),
      input(&state.directory_public_email, "public e-mail"),
      input(&state.directory_min_age_text, "minimum age"),
      input(&state.directory_max_age_text, "maximum age"),
      ftxui::Checkbox("Online only", &state.directory_online_only, ftxui::CheckboxOption::Simple()),
      OneRowButton("Search", [&state] { SubmitDirectorySearch(state, false); }),
      input(&state.contact_request_message, "authorization message"),
      OneRowButton("Add selected", [&state] { AddSelectedResult(state); }),
      OneRowButton("Info", [&state] { ShowResultProfile(state); }),
      OneRowButton("Next page", [&state] { SubmitDirectorySearch(state, true); }),
      OneRowButton("Back", [&state] { BackToMainView(state); }),
  };
  ftxui::Component components = ftxui::Container::Vertical({
      state.directory_uin_input,
      parts.nickname,
      parts.first_name,
      parts.last_name,
      parts.public_email,
      parts.min_age,
      parts.max_age,
      parts.online_only,
      parts.search,
      state.results_menu,
      parts.request_message,
      parts.add_selected,
      parts.info,
      parts.next_page,
      parts.back,
  });
  return ftxui::Renderer(components, [&state, parts] { return RenderDirectoryView(state, parts); });
}

}  // namespace zelk::tui
