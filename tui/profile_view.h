// View 5 of the live interface, in two modes chosen on every frame by info_uin: the own-profile
// editor (0) with its five sections, Save and Reload, and the read-only contact information of
// another user (any other UIN). Profiles are only requested and saved through the coordinator;
// answers arrive in later model snapshots. Screen thread only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "model/records.h"
#include "tui/live_state.h"

namespace zelk::tui {

// One input row of the own-profile editor. field names the text of edited_profile the input
// edits in place; null stands for languages_text, the editable form of the spoken languages.
struct ProfileFieldRow {
  ProfileSection section;
  std::string_view label;
  std::string_view placeholder;
  std::string ProfileRecord::*field;
};

// The 32 rows in section order, each section's rows in their order on screen.
std::span<const ProfileFieldRow> ProfileFieldRows();

// The string the row's input edits.
std::string& ProfileFieldText(LiveUiState& state, const ProfileFieldRow& row);

// A single-line, unmasked input over text: Enter inserts nothing and triggers nothing.
ftxui::Component MakeProfileInput(std::string* text, std::string_view placeholder);

// One section of the editor: its rows, top to bottom; inputs are the section's inputs in order.
ftxui::Element RenderProfileSection(ProfileSection section, const ftxui::Components& inputs);

// The items in order with ", " between them; while the text built so far is empty no separator
// is added, so leading empty items leave no trace (a later empty item still adds one).
std::string JoinWithComma(const std::vector<std::string>& items);

// Appends "<label>: " in bold and the sanitized value as a wrapping paragraph; nothing for an
// empty value.
void AppendInfoRow(ftxui::Elements& rows, std::string_view label, std::string_view value);

// The rows of a released profile's contact information below its heading, in display order.
ftxui::Elements ContactInfoRows(const ProfileRecord& profile);

// The tab of the five section editors and the button row that the renderer lays out.
struct ProfileViewParts {
  ftxui::Component section_tab;
  ftxui::Component save;
  ftxui::Component reload;
  ftxui::Component back;
};

// Draws the contact information when info_uin is set; otherwise loads the own profile into the
// editor when asked to, takes over the revision a save was stored with, and draws the editor.
ftxui::Element RenderProfileView(LiveUiState& state, const ProfileViewParts& parts);

// "Save" in the editor: re-reads the languages text into the editor's copy and queues that copy
// as the profile update. Nothing while contact information is shown or without a coordinator.
void SaveProfile(LiveUiState& state);

// "Reload": asks for the own profile and has the next frame that finds one refill the editor,
// discarding unsaved edits. Nothing without a coordinator.
void ReloadProfile(LiveUiState& state);

// Builds the Sections menu, the five section editors, the buttons and the contact information's
// scrolling pane (filling sections_menu, section_first_fields and contact_info) and returns the
// view's renderer. While info_uin is set only the contact information's pane takes keys.
ftxui::Component BuildProfileView(LiveUiState& state);

}  // namespace zelk::tui
