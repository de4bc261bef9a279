#include "tui/profile_view.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "model/app_model.h"
#include "model/display_text.h"
#include "tui/ftxui_compat.h"
#include "tui/list_menu.h"
#include "tui/live_session.h"
#include "tui/live_tui.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

constexpr int kFieldLabelWidth = 19;
constexpr int kSectionsWindowWidth = 21;

using R = ProfileRecord;
using S = ProfileSection;

constexpr std::array<ProfileFieldRow, 32> kProfileFieldRows = {{
    {S::kMain, "Public e-mail:", "public e-mail", &R::public_email},
    {S::kMain, "Nickname:", "nickname", &R::nickname},
    {S::kMain, "First name:", "first name", &R::first_name},
    {S::kMain, "Last name:", "last name", &R::last_name},
    {S::kMain, "Gender:", "male, female, or empty", &R::gender},
    {S::kMain, "Birth date:", "YYYY-MM-DD", &R::birth_date},
    {S::kMain, "Languages:", "en, ru, en-US", nullptr},
    {S::kMain, "Homepage:", "homepage", &R::homepage},
    {S::kHome, "Street address:", "street address", &R::home_street_address},
    {S::kHome, "City:", "city", &R::home_city},
    {S::kHome, "State / region:", "state / region", &R::home_state},
    {S::kHome, "Postal code:", "postal code", &R::home_postal_code},
    {S::kHome, "Country:", "country", &R::home_country},
    {S::kHome, "Phone:", "phone", &R::home_phone},
    {S::kHome, "Fax:", "fax", &R::home_fax},
    {S::kHome, "Cellular:", "cellular", &R::home_cellular},
    {S::kWork, "Company:", "company", &R::work_company},
    {S::kWork, "Division / dept:", "division / department", &R::work_division_department},
    {S::kWork, "Position:", "position", &R::work_position},
    {S::kWork, "Occupation:", "occupation", &R::work_occupation},
    {S::kWork, "City:", "city", &R::work_city},
    {S::kWork, "Country:", "country", &R::work_country},
    {S::kWork, "Homepage:", "work homepage", &R::work_homepage},
    {S::kSocial, "LinkedIn:", "LinkedIn", &R::social_linkedin},
    {S::kSocial, "Facebook:", "Facebook", &R::social_facebook},
    {S::kSocial, "X / Twitter:", "X / Twitter", &R::social_x_twitter},
    {S::kSocial, "Instagram:", "Instagram", &R::social_instagram},
    {S::kSocial, "Telegram:", "Telegram", &R::social_telegram},
    {S::kSocial, "Planet:", "Planet", &R::social_planet},
    {S::kSocial, "WhatsApp:", "WhatsApp", &R::social_whatsapp},
    {S::kSocial, "VK:", "VK", &R::social_vk},
    {S::kAbout, "About:", "about you", &R::about},
}};

bool SamePrivacy(const std::vector<ProfilePrivacyEntry>& a, const std::vector<ProfilePrivacyEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ProfilePrivacyEntry& x, const ProfilePrivacyEntry& y) {
                      return x.field == y.field && x.visibility == y.visibility;
                    });
}

// Whether two profiles agree in everything but their revision: the UIN, every text field, the
// spoken languages and the privacy list.
bool SameFieldsApartFromRevision(const ProfileRecord& a, const ProfileRecord& b) {
  for (const ProfileFieldRow& row : kProfileFieldRows) {
    if (row.field != nullptr && a.*row.field != b.*row.field) return false;
  }
  return a.uin == b.uin && a.spoken_language_ids == b.spoken_language_ids && SamePrivacy(a.privacy, b.privacy);
}

// Pieces of the languages text between commas, trimmed of spaces and tabs only, empty pieces
// dropped; order and duplicates stay.
std::vector<std::string> SplitLanguages(std::string_view text) {
  std::vector<std::string> languages;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    const std::size_t first = piece.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
      languages.emplace_back(piece);
    }
    if (comma == std::string_view::npos) return languages;
    text.remove_prefix(comma + 1);
  }
}

// "city, country" when both are set, the one that is set alone, or empty. JoinWithComma would
// leave a separator after a city without a country.
std::string JoinPlace(const std::string& city, const std::string& country) {
  if (city.empty() || country.empty()) return city + country;
  return city + ", " + country;
}

ftxui::Element RenderContactInfo(LiveUiState& state, const AppModel& model, const std::string& status) {
  const std::uint64_t info_uin = state.info_uin;
  ftxui::Element content;
  if (model.viewed_profile && model.viewed_profile->uin == info_uin) {
    const ProfileRecord& profile = *model.viewed_profile;
    ftxui::Elements rows = ContactInfoRows(profile);
    if (rows.empty()) rows.push_back(WrappedText("No visible profile details.") | ftxui::dim);
    rows.insert(rows.begin(), WrappedText(SanitizeForTerminal(DisplayNameOf(profile)) + " (" +
                                          std::to_string(profile.uin) + ")") |
                                  ftxui::bold);
    content = state.contact_info->View(ftxui::vbox(std::move(rows)), std::to_string(info_uin));
  } else {
    // Until the service answers, the wait; once it refused, its sentence.
    const bool refused = info_uin != 0 && model.refused_profile_uin == info_uin;
    content = CentredText(refused ? SanitizeForTerminal(model.profile_refusal)
                                  : std::string("Waiting for the permitted profile fields...")) |
              ftxui::dim | ftxui::vcenter | ftxui::flex;
  }
  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" Contact info "),
             ftxui::separator(),
             KeepRows(std::move(content), kPaneRows),
             ftxui::separator(),
             RenderStatusLine(status),
             RenderHint(" Esc returns | Ctrl-Q quits "),
         }) |
         ftxui::borderRounded);
}

// The editor follows the own profile the model holds: all of it after F3 or Reload; only the
// revision once the service has stored what the last save sent, so that the next save carries the
// revision the service now expects while the user's later edits stay.
void FollowOwnProfile(LiveUiState& state, const AppModel& model) {
  if (!model.own_profile) return;
  const ProfileRecord& own = *model.own_profile;
  if (state.load_profile_into_editor) {
    state.edited_profile = own;
    state.languages_text = JoinWithComma(own.spoken_language_ids);
    state.load_profile_into_editor = false;
    state.saved_profile.reset();
    return;
  }
  if (state.saved_profile && own.revision > state.saved_profile->revision &&
      state.edited_profile.revision == state.saved_profile->revision &&
      SameFieldsApartFromRevision(own, *state.saved_profile)) {
    state.edited_profile.revision = own.revision;
    state.saved_profile.reset();
  }
}

// The view's two modes as one component: the own-profile editor while info_uin is 0, a contact's
// information otherwise. Only the mode on screen takes keys and the focus, so no key typed over a
// contact's information reaches an input or button of the editor, whichever of them had the focus
// when the editor was left; the editor's own focus is kept for its return.
class ProfileModes : public ftxui::ComponentBase {
 public:
  ProfileModes(ftxui::Component editor, ftxui::Component contact_info, const std::uint64_t& info_uin)
      : info_uin_(info_uin) {
    Add(std::move(editor));
    Add(std::move(contact_info));
  }

  ftxui::Element Render() override { return children_[Shown()]->Render(); }
  bool OnEvent(ftxui::Event event) override { return children_[Shown()]->OnEvent(std::move(event)); }
  ftxui::Component ActiveChild() override { return children_[Shown()]; }
  bool Focusable() const override { return children_[Shown()]->Focusable(); }
  // The mode follows info_uin alone; a focus move inside the editor does not switch to it.
  using ftxui::ComponentBase::SetActiveChild;
  void SetActiveChild(ftxui::ComponentBase* /*child*/) override {}

 private:
  std::size_t Shown() const { return info_uin_ != 0 ? 1 : 0; }

  const std::uint64_t& info_uin_;
};

}  // namespace

std::span<const ProfileFieldRow> ProfileFieldRows() { return kProfileFieldRows; }

std::string& ProfileFieldText(LiveUiState& state, const ProfileFieldRow& row) {
  return row.field != nullptr ? state.edited_profile.*row.field : state.languages_text;
}

ftxui::Component MakeProfileInput(std::string* text, std::string_view placeholder) {
  // Single-line: a pasted line break is a space, one that ends the paste is dropped
  // (scripts/ftxui-patches/0002).
  ftxui::InputOption option;
  option.multiline = false;
  return TextInput(text, std::string(placeholder), option);
}

ftxui::Element RenderProfileSection(ProfileSection section, const ftxui::Components& inputs) {
  ftxui::Elements rows;
  std::size_t next = 0;
  for (const ProfileFieldRow& row : kProfileFieldRows) {
    if (row.section != section || next >= inputs.size()) continue;
    rows.push_back(RenderLabelledRow(row.label, kFieldLabelWidth, inputs[next++]->Render()));
  }
  return ftxui::vbox(std::move(rows));
}

std::string JoinWithComma(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

void AppendInfoRow(ftxui::Elements& rows, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  rows.push_back(ftxui::hbox({
      ftxui::text(std::string(label) + ": ") | ftxui::bold,
      WrappedText(SanitizeForTerminal(value)) | ftxui::flex,
  }));
}

ftxui::Elements ContactInfoRows(const ProfileRecord& p) {
  // The names appear only in the heading; street, state, postal code, phones, division,
  // occupation and the work homepage are never shown here.
  const std::pair<std::string_view, std::string> shown[] = {
      {"Public e-mail", p.public_email},
      {"Gender", p.gender},
      {"Birth date", p.birth_date},
      {"Languages", JoinWithComma(p.spoken_language_ids)},
      {"Homepage", p.homepage},
      {"Home", JoinPlace(p.home_city, p.home_country)},
      {"Company", p.work_company},
      {"Position", p.work_position},
      {"Work location", JoinPlace(p.work_city, p.work_country)},
      {"LinkedIn", p.social_linkedin},
      {"Facebook", p.social_facebook},
      {"X / Twitter", p.social_x_twitter},
      {"Instagram", p.social_instagram},
      {"Telegram", p.social_telegram},
      {"Planet", p.social_planet},
      {"WhatsApp", p.social_whatsapp},
      {"VK", p.social_vk},
      {"About", p.about},
  };
  ftxui::Elements rows;
  for (const auto& [label, value] : shown) AppendInfoRow(rows, label, value);
  return rows;
}

ftxui::Element RenderProfileView(LiveUiState& state, const ProfileViewParts& parts) {
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  if (state.info_uin != 0) return RenderContactInfo(state, *model, status);

  FollowOwnProfile(state, *model);
  // The sections window keeps every section in view beside a long status.
  const int section_rows = std::max(kPaneRows, static_cast<int>(state.section_labels.size()));
  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" My details — UIN " + std::to_string(model->own_uin) + " "),
             ftxui::separator(),
             KeepRows(ftxui::hbox({
                          ftxui::window(ftxui::text(" Sections "), state.sections_menu->Render() | ftxui::yframe) |
                              ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kSectionsWindowWidth),
                          ftxui::window(ftxui::text(" Edit profile "),
                                        parts.section_tab->Render() | ftxui::vscroll_indicator | ftxui::yframe) |
                              ftxui::flex,
                      }),
                      section_rows + 2),
             ftxui::separator(),
             ftxui::hbox({RenderButtonRow({parts.save, parts.reload}), ftxui::filler(), parts.back->Render()}),
             RenderStatusLine(status),
             RenderHint(" Arrows navigate; Right/Enter edits; Esc returns to Sections. "),
             RenderHint(" Privacy settings are preserved exactly; the login e-mail is never shown here. "),
         }) |
         ftxui::borderRounded);
}

void SaveProfile(LiveUiState& state) {
  if (!state.coordinator || state.info_uin != 0) return;
  // The editor keeps the re-read list even when the save is refused.
  state.edited_profile.spoken_language_ids = SplitLanguages(state.languages_text);
  const auto update = [&](std::string& error) { return state.coordinator->UpdateProfile(state.edited_profile, error); };
  if (HandToSession(state, "Profile update queued for the live session.", update)) {
    state.saved_profile = state.edited_profile;
  }
}

void ReloadProfile(LiveUiState& state) {
  if (!state.coordinator) return;
  if (HandToSession(state, "Reloading your profile.",
                    [&](std::string& error) { return state.coordinator->RequestProfile(0, error); })) {
    state.load_profile_into_editor = true;
  }
}

ftxui::Component BuildProfileView(LiveUiState& state) {
  state.sections_menu = MakeListMenu(&state.section_labels, &state.profile_section,
                                     ListMenuOption{ListLook::kVertical, false, nullptr});
  ftxui::Components sections;
  for (int index = 0; index < kProfileSectionCount; ++index) {
    const auto section = static_cast<ProfileSection>(index);
    ftxui::Components inputs;
    for (const ProfileFieldRow& row : kProfileFieldRows) {
      if (row.section == section) inputs.push_back(MakeProfileInput(&ProfileFieldText(state, row), row.placeholder));
    }
    state.section_first_fields[index] = inputs.front();
    sections.push_back(ftxui::Renderer(ftxui::Container::Vertical(inputs),
                                       [section, inputs] { return RenderProfileSection(section, inputs); }));
  }
  ProfileViewParts parts{
      ftxui::Container::Tab(std::move(sections), &state.profile_section),
      OneRowButton("Save", [&state] { SaveProfile(state); }),
      OneRowButton("Reload", [&state] { ReloadProfile(state); }),
      OneRowButton("Back", [&state] { LeaveProfileView(state); }),
  };
  ftxui::Component editor = ftxui::Container::Vertical({
      ftxui::Container::Horizontal({state.sections_menu, parts.section_tab}),
      ftxui::Container::Horizontal({parts.save, parts.reload, parts.back}),
  });
  state.contact_info = MakeScrollFrame();
  auto modes = std::make_shared<ProfileModes>(std::move(editor), state.contact_info, state.info_uin);
  return ftxui::Renderer(modes, [&state, parts] { return RenderProfileView(state, parts); });
}

}  // namespace zelk::tui
