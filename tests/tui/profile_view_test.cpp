// The profile view: the editor's field table driven through its inputs, the contact information
// drawn from the model copy, and Save and Reload queued through a coordinator with the answers
// arriving as snapshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "tests/tui/own_account_support.h"
#include "tui/profile_view.h"
#include "tui/spare_rows.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;
using testing::kViewsOwnUin;
using testing::LiveDoubles;
using testing::OwnModel;
using testing::PutModel;
using testing::SentOf;
using testing::StartOwnSession;
using testing::StatusLeftBy;
using testing::WaitForModel;
using testing::WaitForNth;
namespace v1 = zelk::protocol::v1;
using Payload = v1::Envelope::PayloadCase;

constexpr std::uint64_t kCarolUin = 300001;
constexpr std::uint64_t kDaveUin = 300002;

class ProfileViewTest : public testing::LiveViewTest {
 protected:
  ProfileViewTest() : LiveViewTest(LiveView::kProfile) {}

  // Carol's released profile, as filled in, arrives in the interface's model copy.
  void ShowCarolsProfile(const std::function<void(ProfileRecord&)>& fill) {
    ProfileRecord profile;
    profile.uin = kCarolUin;
    profile.revision = 4;
    fill(profile);
    AppModel model = testing::OwnModel();
    model.viewed_profile = std::move(profile);
    PutModel(*state, std::move(model));
  }

  // Every string an editor input can edit.
  std::vector<std::string*> EditorTexts() {
    std::vector<std::string*> texts{&state->languages_text};
    for (const ProfileFieldRow& row : ProfileFieldRows()) {
      if (row.field != nullptr) texts.push_back(&(state->edited_profile.*row.field));
    }
    return texts;
  }
};

// ---- The editor's field table ----

// The characters of the cells from column x on in row y, up to the given length in bytes.
std::string CellsFrom(const DrawnScreen& drawn, int x, int y, std::size_t bytes) {
  std::string text;
  for (int k = x; k < drawn.screen.dimx() && text.size() < bytes; ++k) text += drawn.Cell(k, y).character;
  return text;
}

struct FieldCase {
  ProfileSection section;
  const char* label;
  const char* placeholder;
  std::string ProfileRecord::*field;  // null: the languages text
};

TEST_F(ProfileViewTest, EachSectionShowsItsRowsAndEachInputEditsItsOwnFieldOnOneLine) {
  using R = ProfileRecord;
  using S = ProfileSection;
  const FieldCase fields[] = {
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
  };
  ASSERT_EQ(ProfileFieldRows().size(), std::size(fields));
  ASSERT_EQ(EditorTexts().size(), std::size(fields));

  ProfileSection section = S::kAbout;
  int row_in_section = 0;
  for (const FieldCase& field : fields) {
    SCOPED_TRACE(field.label);
    row_in_section = field.section == section ? row_in_section + 1 : 0;
    section = field.section;
    state->profile_section = static_cast<int>(section);

    const DrawnScreen drawn = DrawLive(*state, 100, 40);
    const int y = drawn.RowWith(field.label);
    ASSERT_GE(y, 0) << drawn.Dump();
    EXPECT_EQ(CellsFrom(drawn, drawn.ColumnOf(y, field.label) + 19, y, std::string_view(field.placeholder).size()),
              field.placeholder);

    // Down from the section's first field to this row, type, paste a line break (a character, not
    // Enter), type, and press Enter.
    state->section_first_fields[static_cast<int>(section)]->TakeFocus();
    for (int step = 0; step < row_in_section; ++step) state->root->OnEvent(ftxui::Event::ArrowDown);
    state->root->OnEvent(ftxui::Event::Character("x"));
    state->root->OnEvent(ftxui::Event::Character("\n"));
    state->root->OnEvent(ftxui::Event::Character("y"));
    state->root->OnEvent(ftxui::Event::Return);
    std::string& bound = field.field != nullptr ? state->edited_profile.*field.field : state->languages_text;
    EXPECT_EQ(bound, "x y");
    for (std::string* text : EditorTexts()) {
      if (text != &bound) {
        EXPECT_EQ(*text, "") << "another field changed";
      }
    }
    bound.clear();
  }
}

// At 60 x 18 the public e-mail field is 15 cells wide: `me@example.test` fills it exactly. Without
// the focus the field shows the text from its first character; with the focus it hides its start
// only when the text and the cursor cell after it do not fit (an Input of FTXUI marked its cursor
// cell for its frame even without the focus, scrolling such a text by one cell).
TEST_F(ProfileViewTest, AFieldShowsItsTextFromTheStartUnlessTheFocusedCursorNeedsTheRoom) {
  const ftxui::Component& email_input = state->section_first_fields[static_cast<int>(ProfileSection::kMain)];
  struct Case {
    const char* text;
    bool focused;
    const char* shown;  // the field's 15 cells
  };
  const Case cases[] = {
      {"me@example.test", false, "me@example.test"},
      {"me@example.test", true, "e@example.test "},
      {"me@example.tes", true, "me@example.tes "},
      {"me@example.test.long", false, "me@example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.focused ? ", focused" : ", not focused"));
    state->edited_profile.public_email.clear();
    email_input->TakeFocus();
    for (const char ch : std::string(c.text)) state->root->OnEvent(ftxui::Event::Character(ch));
    ASSERT_EQ(state->edited_profile.public_email, c.text);
    if (!c.focused) state->sections_menu->TakeFocus();
    const DrawnScreen drawn = DrawLive(*state, 60, 18);
    const int y = drawn.RowWith("Public e-mail:");
    ASSERT_GE(y, 0) << drawn.Dump();
    EXPECT_EQ(CellsFrom(drawn, drawn.ColumnOf(y, "Public e-mail:") + 19, y, 15), c.shown) << drawn.Dump();
  }
}

TEST_F(ProfileViewTest, EditorFrameNamesTheOwnUinTheSectionsAndTheHints) {
  PutModel(*state, OwnModel());
  state->status_line.Set("Saved\x1b[2J.");
  const DrawnScreen drawn = DrawLive(*state, 100, 30);
  SCOPED_TRACE(drawn.Dump());
  EXPECT_TRUE(drawn.Shows(" My details — UIN 123456 "));
  EXPECT_TRUE(drawn.Shows(" Arrows navigate; Right/Enter edits; Esc returns to Sections. "));
  EXPECT_TRUE(drawn.Shows(" Privacy settings are preserved exactly; the login e-mail is never shown here. "));
  EXPECT_TRUE(drawn.Shows(" Saved [2J."));
  const int sections = drawn.RowWith(" Sections ");
  ASSERT_GE(sections, 0);
  // The Sections window is 21 columns wide; the editor window starts right after it.
  EXPECT_EQ(drawn.ColumnOf(sections, "╭ Edit profile "), 1 + 21);
  for (const char* label : {"Main", "Home", "Work", "Social", "About"}) EXPECT_TRUE(drawn.Shows(label)) << label;
  const int buttons = drawn.RowWith("[Save]  [Reload]");
  ASSERT_GE(buttons, 0);
  EXPECT_EQ(drawn.ColumnOf(buttons, "[Back]"), 100 - 1 - 6);
}

// ---- Contact information ----

struct InfoCase {
  const char* name;
  std::function<void(ProfileRecord&)> fill;
  std::string heading;
  std::vector<std::string> rows;  // in order, below the heading
  std::vector<std::string> hidden = {};
};

TEST_F(ProfileViewTest, ContactInformationShowsTheReleasedFieldsInOrderAndNothingElse) {
  const InfoCase cases[] = {
      {"EveryShownFieldInOrderSanitized",
       [](ProfileRecord& p) {
         p.nickname = "Carol";
         p.public_email = "c@x.example";
         p.gender = "female";
         p.birth_date = "1990-01-02";
         p.spoken_language_ids = {"en", "de"};
         p.homepage = "carol.example";
         p.home_city = "Oslo";
         p.work_company = "Acme";
         p.work_position = "Chief";
         p.work_country = "Norway";
         p.social_linkedin = "li-c";
         p.social_facebook = "fb-c";
         p.social_x_twitter = "xt-c";
         p.social_instagram = "ig-c";
         p.social_telegram = "tg-c";
         p.social_planet = "pl-c";
         p.social_whatsapp = "wa-c";
         p.social_vk = "vk-c";
         p.about = "Hi\x1b[31m there";
       },
       "Carol (300001)",
       {"Public e-mail: c@x.example", "Gender: female", "Birth date: 1990-01-02", "Languages: en, de",
        "Homepage: carol.example", "Home: Oslo", "Company: Acme", "Position: Chief", "Work location: Norway",
        "LinkedIn: li-c", "Facebook: fb-c", "X / Twitter: xt-c", "Instagram: ig-c", "Telegram: tg-c",
        "Planet: pl-c", "WhatsApp: wa-c", "VK: vk-c", "About: Hi [31m there"}},
      {"CityAndCountryJoinedAndCountryAlone",
       [](ProfileRecord& p) {
         p.first_name = "Carol";
         p.last_name = "Cee";
         p.home_city = "Paris";
         p.home_country = "France";
         p.work_country = "Spain";
       },
       "Carol Cee (300001)",
       {"Home: Paris, France", "Work location: Spain"}},
      {"OnlyFieldsThatAreNeverShown",
       [](ProfileRecord& p) {
         p.nickname = "Ca\x07rol";
         p.first_name = "First";
         p.home_street_address = "Street 1";
         p.home_state = "Region";
         p.home_postal_code = "0150";
         p.home_phone = "555-1";
         p.home_fax = "555-2";
         p.home_cellular = "555-3";
         p.work_division_department = "Dept";
         p.work_occupation = "Work";
         p.work_homepage = "work.example";
       },
       "Ca rol (300001)",
       {"No visible profile details."},
       {"First", "Street", "Region", "0150", "555-", "Dept", "Work", "work.example"}},
      {"NoNameAtAll", [](ProfileRecord&) {}, "UIN 300001 (300001)", {"No visible profile details."}},
  };
  state->info_uin = kCarolUin;
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShowCarolsProfile(c.fill);

    const DrawnScreen drawn = DrawLive(*state, 100, 40);
    SCOPED_TRACE(drawn.Dump());
    EXPECT_TRUE(drawn.Shows(" Contact info "));
    EXPECT_TRUE(drawn.Shows(" Esc returns | Ctrl-Q quits "));
    int previous = drawn.RowWith(c.heading);
    ASSERT_GE(previous, 0);
    for (const std::string& row : c.rows) {
      EXPECT_EQ(drawn.RowWith(row), previous + 1) << row;
      previous = drawn.RowWith(row);
    }
    for (const std::string& text : c.hidden) EXPECT_FALSE(drawn.Shows(text)) << text;
  }
}

// The whole drawn row that starts with the label, as the user reads it: the cells between the
// view's border and the scroll column, without the padding on the right; empty when no row
// starts with it.
std::string InfoRowStartingWith(const DrawnScreen& drawn, const std::string& label) {
  for (int y = 0; y < drawn.screen.dimy(); ++y) {
    if (drawn.ColumnOf(y, "│" + label) != 0) continue;
    std::string row;
    for (int x = 1; x < drawn.screen.dimx() - 1; ++x) row += drawn.Cell(x, y).character;
    return row.substr(0, row.find_last_not_of(" ┃│") + 1);
  }
  return {};
}

TEST_F(ProfileViewTest, HomeAndWorkLocationShowWhatIsSetAndNoStraySeparator) {
  struct PlaceCase {
    const char* name;
    std::string city;
    std::string country;
    std::string row;  // the whole row after the label; empty: no row at all
  };
  const PlaceCase places[] = {
      {"CityOnly", "Oslo", "", "Oslo"},
      {"CountryOnly", "", "Norway", "Norway"},
      {"Both", "Oslo", "Norway", "Oslo, Norway"},
      {"Neither", "", "", ""},
  };
  struct Where {
    const char* label;
    std::string ProfileRecord::*city;
    std::string ProfileRecord::*country;
  };
  const Where rows[] = {
      {"Home", &ProfileRecord::home_city, &ProfileRecord::home_country},
      {"Work location", &ProfileRecord::work_city, &ProfileRecord::work_country},
  };
  state->info_uin = kCarolUin;
  for (const Where& where : rows) {
    for (const PlaceCase& place : places) {
      SCOPED_TRACE(std::string(where.label) + " " + place.name);
      ShowCarolsProfile([&](ProfileRecord& profile) {
        profile.nickname = "Carol";
        profile.about = "Here";  // a row after both, so that the place is never the last one
        profile.*where.city = place.city;
        profile.*where.country = place.country;
      });

      const DrawnScreen drawn = DrawLive(*state, 100, 30);
      SCOPED_TRACE(drawn.Dump());
      ASSERT_TRUE(drawn.Shows("About: Here"));
      const std::string label = std::string(where.label) + ": ";
      EXPECT_EQ(InfoRowStartingWith(drawn, label), place.row.empty() ? "" : label + place.row);
    }
  }
}

TEST_F(ProfileViewTest, ContactInformationWaitsUntilAProfileOfThatUinIsInTheModel) {
  state->info_uin = kCarolUin;
  ProfileRecord other;
  other.uin = kDaveUin;
  other.nickname = "Dave";
  other.revision = 1;
  for (const std::optional<ProfileRecord>& viewed : {std::optional<ProfileRecord>(), std::optional(other)}) {
    AppModel model = OwnModel();
    model.viewed_profile = viewed;
    PutModel(*state, std::move(model));
    const DrawnScreen drawn = DrawLive(*state, 100, 30);
    EXPECT_TRUE(drawn.Shows("Waiting for the permitted profile fields...")) << drawn.Dump();
    EXPECT_FALSE(drawn.Shows("Dave"));
  }
}

// Once the service refused the profile of this UIN, the pane says why instead of waiting; a
// refusal for another UIN leaves it waiting.
TEST_F(ProfileViewTest, ContactInformationShowsTheRefusalOfItsOwnRequest) {
  state->info_uin = kCarolUin;
  const struct {
    std::uint64_t refused;
    const char* shown;
  } cases[] = {
      {kCarolUin, "No such user. "},
      {kDaveUin, "Waiting for the permitted profile fields..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    AppModel model = OwnModel();
    ASSERT_TRUE(model.RecordProfileRefusal(c.refused, "No such user.\x1b[2J"));
    PutModel(*state, std::move(model));
    const DrawnScreen drawn = DrawLive(*state, 100, 30);
    EXPECT_TRUE(drawn.Shows(c.shown)) << drawn.Dump();
    EXPECT_EQ(drawn.Shows("Waiting"), c.refused != kCarolUin) << drawn.Dump();
  }
}

// A refusal of 512 bytes, in the pane and as the status, at 60 x 18: the pane keeps its rows and
// ends the sentence it cannot hold with "…", the status takes the rows left and the hint stays.
TEST_F(ProfileViewTest, ALongRefusalIsCutInThePaneAndTheStatusAndTheHintStays) {
  state->info_uin = kCarolUin;
  std::string refusal = "Refused:";
  for (int i = 0; refusal.size() + 10 <= 512; ++i) refusal += " because" + std::to_string(i);
  AppModel model = OwnModel();
  ASSERT_TRUE(model.RecordProfileRefusal(kCarolUin, refusal));
  PutModel(*state, std::move(model));
  state->status_line.Set(refusal);
  doubles.width = 60;
  doubles.height = 18;
  const DrawnScreen drawn = DrawLive(*state, 60, 18);
  const int pane_top = drawn.RowWith("Contact info") + 2;  // below the title and its separator
  int pane_bottom = pane_top;
  const auto separator_at = [&](int row) {
    return drawn.rows[static_cast<std::size_t>(row)].find("├") != std::string::npos;
  };
  while (pane_bottom + 1 < 18 && !separator_at(pane_bottom + 1)) ++pane_bottom;
  EXPECT_EQ(pane_bottom - pane_top + 1, kPaneRows) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(pane_bottom)].find("…"), std::string::npos) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("Esc returns | Ctrl-Q quits"), drawn.RowWith("╰") - 1) << drawn.Dump();
  EXPECT_NE(drawn.rows[static_cast<std::size_t>(drawn.RowWith("╰") - 2)].find("…"), std::string::npos)
      << drawn.Dump();
}

// Through a session: Info on a user whose profile the service refuses shows the refusal; asking
// again waits for the new answer, which then shows the profile.
TEST(ContactInformationAnswers, ARefusalEndsTheWaitAndAskingAgainWaitsAgain) {
  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  state->view_index = static_cast<int>(LiveView::kDirectory);
  const auto script = StartOwnSession(doubles, *state);
  ASSERT_NE(script, nullptr);
  OpenRequestedProfile(*state, kCarolUin, LiveView::kDirectory, "Requesting the directory profile.");
  const v1::Envelope first = WaitForNth(*script, Payload::kProfileGetRequest);
  EXPECT_TRUE(DrawLive(*state).Shows("Waiting for the permitted profile fields..."));
  script->PushMessage(zelk::testing::ProtocolErrorFrame(first.request_id(), "NOT_FOUND", "No such user.", false));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.refused_profile_uin == kCarolUin; }));
  DrawnScreen drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("No such user.")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("Waiting")) << drawn.Dump();

  OpenRequestedProfile(*state, kCarolUin, LiveView::kDirectory, "Requesting the directory profile.");
  EXPECT_TRUE(DrawLive(*state).Shows("Waiting for the permitted profile fields..."));
  const v1::Envelope second = WaitForNth(*script, Payload::kProfileGetRequest, 2);
  script->PushMessage(zelk::testing::ProfileEventFrame(second.request_id(), kCarolUin, "Carol", 2, false));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.viewed_profile.has_value(); }));
  drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("Carol (300001)")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("No such user.")) << drawn.Dump();
  ShutdownLiveInterface(*state);
}

TEST(JoinWithComma, SeparatesItemsOnceTextHasStarted) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"en"}, "en"},
      {{"en", "de", "fr"}, "en, de, fr"},
      {{"", "", "en", "de"}, "en, de"},
      {{"Paris", ""}, "Paris, "},
  };
  for (const auto& [items, joined] : cases) EXPECT_EQ(JoinWithComma(items), joined);
}

// ---- Save, Reload and loading into the editor ----

TEST_F(ProfileViewTest, SaveReadsTheLanguagesAndReportsTheCoordinatorsVerdict) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, SessionEventSink{});
  struct Case {
    const char* name;
    std::string languages_text;
    std::uint64_t revision;
    std::vector<std::string> languages;
    std::string status;
  };
  const Case cases[] = {
      {"TrimsSpacesAndTabsAndDropsEmptyPieces", " en ,\tde,, pt-BR ,", 5, {"en", "de", "pt-BR"},
       "The live session is not running."},
      {"KeepsDuplicatesForTheCoordinatorToRefuse", "en, en", 5, {"en", "en"},
       "Spoken language identifiers are invalid or duplicated."},
      {"NeverLoaded", "", 0, {}, "Reload the profile before saving it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->edited_profile.uin = kViewsOwnUin;
    state->edited_profile.revision = c.revision;
    state->languages_text = c.languages_text;
    SaveProfile(*state);
    EXPECT_EQ(state->edited_profile.spoken_language_ids, c.languages);
    EXPECT_EQ(state->status_line.Get(), c.status);
  }

  // Nothing at all while contact information is shown.
  state->info_uin = kCarolUin;
  state->languages_text = "fr";
  state->status_line.Set("unchanged");
  SaveProfile(*state);
  EXPECT_EQ(state->status_line.Get(), "unchanged");
  EXPECT_TRUE(state->edited_profile.spoken_language_ids.empty());
}

TEST_F(ProfileViewTest, TheEditorTakesTheOwnProfileOnlyWhenAskedAndOnlyOnce) {
  ProfileRecord own;
  own.uin = kViewsOwnUin;
  own.nickname = "Me";
  own.spoken_language_ids = {"en", "de"};
  own.revision = 3;
  own.privacy = {{2, 1}};
  AppModel with_own = OwnModel();
  ASSERT_TRUE(with_own.StoreProfile(own, true));

  // Asked before any own profile is in the model: the flag waits for one.
  state->load_profile_into_editor = true;
  PutModel(*state, OwnModel());
  DrawLive(*state);
  EXPECT_TRUE(state->load_profile_into_editor);

  PutModel(*state, with_own);
  DrawLive(*state);
  EXPECT_FALSE(state->load_profile_into_editor);
  EXPECT_EQ(state->edited_profile.nickname, "Me");
  EXPECT_EQ(state->edited_profile.revision, 3u);
  ASSERT_EQ(state->edited_profile.privacy.size(), 1u);
  EXPECT_EQ(state->edited_profile.privacy[0].visibility, 1u);
  EXPECT_EQ(state->languages_text, "en, de");

  // The own profile, changed, arrives with the revision and a frame is drawn.
  const auto arrives = [&](std::uint64_t revision) {
    own.revision = revision;
    ASSERT_TRUE(with_own.StoreProfile(own, true));
    PutModel(*state, with_own);
    DrawLive(*state);
  };

  // Unasked, a changed own profile leaves the editor's work alone.
  state->edited_profile.nickname = "typing";
  own.nickname = "Elsewhere";
  arrives(4);
  EXPECT_EQ(state->edited_profile.nickname, "typing");
  EXPECT_EQ(state->edited_profile.revision, 3u);

  // A Reload that the coordinator refuses, its session not running, asks for nothing either: what
  // was typed stays, also when the next own profile arrives.
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, SessionEventSink{});
  state->edited_profile.home_city = "Bergen";
  ASSERT_TRUE(testing::PressButton(*state, "Reload"));
  EXPECT_EQ(state->status_line.Get(), "The live session is not running.");
  own.home_city = "Oslo";
  arrives(5);
  EXPECT_EQ(state->edited_profile.home_city, "Bergen");
  EXPECT_EQ(state->edited_profile.nickname, "typing");
  EXPECT_EQ(state->edited_profile.revision, 3u);
}

// The own profile as the service holds it: nickname, Oslo, English, the nickname shown to
// contacts unless another visibility is given.
v1::Envelope OwnProfileEnvelope(std::string_view request_id, std::uint64_t revision, std::string_view nickname = "Me",
                                v1::ProfileVisibility nickname_visibility = v1::PROFILE_VISIBILITY_CONTACTS) {
  v1::Envelope envelope = zelk::testing::ServiceEnvelope(request_id);
  v1::ProfileEvent* event = envelope.mutable_profile_event();
  v1::UserProfile* profile = event->mutable_profile();
  profile->set_uin(kViewsOwnUin);
  profile->set_nickname(std::string(nickname));
  profile->set_home_city("Oslo");
  profile->add_spoken_language_ids("en");
  v1::ProfileFieldPrivacy* privacy = event->add_privacy();
  privacy->set_field(v1::PROFILE_FIELD_NICKNAME);
  privacy->set_visibility(nickname_visibility);
  event->set_revision(revision);
  event->set_own_profile(true);
  return envelope;
}

TEST_F(ProfileViewTest, ASavedProfileCarriesTheRevisionTheServiceStoredItWithIntoTheNextSave) {
  auto script = StartOwnSession(doubles, *state);
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { ReloadProfile(*state); }), "Reloading your profile.");
  EXPECT_TRUE(state->load_profile_into_editor);
  const v1::Envelope get = WaitForNth(*script, Payload::kProfileGetRequest);
  EXPECT_EQ(get.profile_get_request().uin(), 0u);
  script->PushMessage(zelk::testing::Serialize(OwnProfileEnvelope(get.request_id(), 5)));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.own_profile.has_value(); }));
  DrawLive(*state);
  EXPECT_EQ(state->edited_profile.revision, 5u);
  EXPECT_EQ(state->languages_text, "en");

  state->edited_profile.nickname = "Me too";
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { SaveProfile(*state); }), "Profile update queued for the live session.");
  const v1::Envelope first = WaitForNth(*script, Payload::kProfileUpdateRequest);
  EXPECT_EQ(first.profile_update_request().revision(), 5u);
  EXPECT_EQ(first.profile_update_request().profile().nickname(), "Me too");
  ASSERT_EQ(first.profile_update_request().privacy_size(), 1);
  EXPECT_EQ(first.profile_update_request().privacy(0).visibility(), v1::PROFILE_VISIBILITY_CONTACTS);

  // Typed after the save, before the service answered: kept. Saving it with a gender the checks
  // refuse is no save: the answer to the first save still carries its revision into the editor.
  state->edited_profile.home_city = "Bergen";
  state->edited_profile.gender = "x";
  SaveProfile(*state);
  EXPECT_EQ(state->status_line.Get(), "Gender must be empty, male, or female.");
  state->edited_profile.gender.clear();
  script->PushMessage(zelk::testing::ProfileUpdateResultFrame(first.request_id(), 6));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& m) { return m.own_profile && m.own_profile->revision == 6; }));
  DrawLive(*state);
  EXPECT_EQ(state->edited_profile.revision, 6u);
  EXPECT_EQ(state->edited_profile.home_city, "Bergen");
  EXPECT_EQ(state->edited_profile.nickname, "Me too");

  SaveProfile(*state);
  const v1::Envelope second = WaitForNth(*script, Payload::kProfileUpdateRequest, 2);
  EXPECT_EQ(second.profile_update_request().revision(), 6u);
  EXPECT_EQ(second.profile_update_request().profile().home_city(), "Bergen");

  // Reload while the model holds an own profile refills the editor at once, dropping unsaved
  // edits; the answer to that reload does not replace the editor's copy a second time.
  state->edited_profile.about = "unsaved";
  ReloadProfile(*state);
  DrawLive(*state);
  EXPECT_EQ(state->edited_profile.about, "");
  EXPECT_EQ(state->edited_profile.home_city, "Oslo");
  EXPECT_EQ(state->edited_profile.revision, 6u);
  const v1::Envelope reload = WaitForNth(*script, Payload::kProfileGetRequest, 2);
  state->edited_profile.about = "typed again";
  script->PushMessage(zelk::testing::Serialize(OwnProfileEnvelope(reload.request_id(), 9)));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& m) { return m.own_profile && m.own_profile->revision == 9; }));
  DrawLive(*state);
  EXPECT_EQ(state->edited_profile.about, "typed again");
  EXPECT_EQ(state->edited_profile.revision, 6u);
}

// In the loaded editor the cursor of a field stands at the start of its text: one Down still
// reaches the next field, five reach the birth date, and Up comes back one field a press, from
// inside a text. Save sends each text in the field it was typed in.
TEST_F(ProfileViewTest, OneArrowMovesOneFieldOfTheLoadedEditorAndSaveSendsEachTextInItsField) {
  auto script = StartOwnSession(doubles, *state);
  const auto press = [&](const ftxui::Event& key) {
    state->root->OnEvent(key);
    DrawLive(*state);
  };
  const auto type = [&](const std::string& text) {
    for (const char c : text) press(ftxui::Event::Character(c));
  };
  press(ftxui::Event::F3);
  const v1::Envelope get = WaitForNth(*script, Payload::kProfileGetRequest);
  v1::Envelope own = OwnProfileEnvelope(get.request_id(), 5);
  v1::UserProfile* loaded = own.mutable_profile_event()->mutable_profile();
  loaded->set_public_email("me@example.test");
  loaded->set_first_name("Ann");
  loaded->set_last_name("Smith");
  loaded->set_gender("female");
  script->PushMessage(zelk::testing::Serialize(own));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.own_profile.has_value(); }));
  DrawLive(*state);
  ASSERT_EQ(state->edited_profile.public_email, "me@example.test");

  press(ftxui::Event::Return);  // into "Public e-mail"
  press(ftxui::Event::ArrowDown);
  type("Z");
  EXPECT_EQ(state->edited_profile.nickname, "ZMe");
  EXPECT_EQ(state->edited_profile.public_email, "me@example.test");

  press(ftxui::Event::Escape);  // to the Sections menu
  press(ftxui::Event::Return);  // "Public e-mail" again
  for (int i = 0; i < 5; ++i) press(ftxui::Event::ArrowDown);
  type("1990-05-17");
  EXPECT_EQ(state->edited_profile.birth_date, "1990-05-17");
  for (int i = 0; i < 4; ++i) press(ftxui::Event::ArrowUp);
  type("Y");  // behind the Z
  EXPECT_EQ(state->edited_profile.nickname, "ZYMe");

  bool pressed = false;
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { pressed = testing::PressButton(*state, "Save"); }),
            "Profile update queued for the live session.");
  ASSERT_TRUE(pressed);
  const v1::UserProfile sent = WaitForNth(*script, Payload::kProfileUpdateRequest).profile_update_request().profile();
  EXPECT_EQ(sent.public_email(), "me@example.test");
  EXPECT_EQ(sent.nickname(), "ZYMe");
  EXPECT_EQ(sent.first_name(), "Ann");
  EXPECT_EQ(sent.last_name(), "Smith");
  EXPECT_EQ(sent.gender(), "female");
  EXPECT_EQ(sent.birth_date(), "1990-05-17");
}


// After a save, the service sends a newer own profile that holds the saved text. The editor takes
// over its revision only when the privacy list is the saved one too: a profile whose privacy was
// changed elsewhere is not this save, and carrying its revision would let the next save silently
// undo that change instead of being refused as stale.
TEST(ProfileSaveFollowUp, TheEditorTakesANewerRevisionOnlyWhenTextAndPrivacyAreTheSaved) {
  const struct {
    const char* name;
    v1::ProfileVisibility nickname_visibility;  // as loaded: shown to contacts
    std::uint64_t next_save_revision;
  } cases[] = {
      {"same text and privacy", v1::PROFILE_VISIBILITY_CONTACTS, 7},
      {"same text, privacy changed elsewhere", v1::PROFILE_VISIBILITY_PUBLIC, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SessionOnView session(LiveView::kProfile, kViewsOwnUin);
    ASSERT_NE(session.script, nullptr);
    LiveUiState* const state = session.state.get();
    ConnectionScript* const script = session.script.get();
    ReloadProfile(*state);
    const v1::Envelope get = WaitForNth(*script, Payload::kProfileGetRequest);
    script->PushMessage(zelk::testing::Serialize(OwnProfileEnvelope(get.request_id(), 5)));
    ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.own_profile.has_value(); }));
    DrawLive(*state);
    ASSERT_EQ(state->edited_profile.revision, 5u);

    state->edited_profile.nickname = "Me too";
    SaveProfile(*state);
    EXPECT_EQ(WaitForNth(*script, Payload::kProfileUpdateRequest).profile_update_request().revision(), 5u);

    script->PushMessage(
        zelk::testing::Serialize(OwnProfileEnvelope("", 7, "Me too", c.nickname_visibility)));
    ASSERT_TRUE(WaitForModel(*state, [](const AppModel& m) { return m.own_profile && m.own_profile->revision == 7; }));
    DrawLive(*state);
    EXPECT_EQ(state->edited_profile.revision, c.next_save_revision);

    SaveProfile(*state);
    const v1::Envelope second = WaitForNth(*script, Payload::kProfileUpdateRequest, 2);
    EXPECT_EQ(second.profile_update_request().revision(), c.next_save_revision);
    // The editor never takes the privacy list from a profile it did not load.
    ASSERT_EQ(second.profile_update_request().privacy_size(), 1);
    EXPECT_EQ(second.profile_update_request().privacy(0).visibility(), v1::PROFILE_VISIBILITY_CONTACTS);
  }
}

// A long "About" is read to its end: the contact information's pane has the focus and End brings
// the tail into view, Home the heading.
TEST_F(ProfileViewTest, ALongAboutIsReadToItsEnd) {
  std::string about = "I like ";
  for (int i = 0; about.size() < 3'000; ++i) about += "thing" + std::to_string(i) + " ";
  about += "TAILEND";
  ProfileRecord profile;
  profile.uin = kCarolUin;
  profile.nickname = "Carol";
  profile.revision = 1;
  profile.about = about;
  AppModel model = OwnModel();
  model.viewed_profile = profile;
  PutModel(*state, std::move(model));
  state->info_uin = kCarolUin;

  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{60, 18}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    doubles.width = width;
    doubles.height = height;
    DrawnScreen drawn = DrawLive(*state, width, height);
    EXPECT_TRUE(drawn.Shows("Carol (300001)")) << drawn.Dump();
    EXPECT_FALSE(drawn.Shows("TAILEND")) << drawn.Dump();
    EXPECT_TRUE(state->contact_info->Focused());
    state->root->OnEvent(ftxui::Event::End);
    drawn = DrawLive(*state, width, height);
    EXPECT_TRUE(drawn.Shows("TAILEND")) << drawn.Dump();
    EXPECT_FALSE(drawn.Shows("Carol (300001)")) << drawn.Dump();
    state->root->OnEvent(ftxui::Event::Home);
    EXPECT_TRUE(DrawLive(*state, width, height).Shows("Carol (300001)"));
  }
}

// Each contact's information opens at its heading: read to the end of one contact's long "About",
// the next contact's information does not keep that position.
TEST_F(ProfileViewTest, EachContactsInformationOpensAtItsHeading) {
  std::string about = "I like ";
  for (int i = 0; about.size() < 3'000; ++i) about += "thing" + std::to_string(i) + " ";
  const auto show = [&](std::uint64_t uin, const std::string& nickname) {
    ProfileRecord profile;
    profile.uin = uin;
    profile.nickname = nickname;
    profile.revision = 1;
    profile.about = about + nickname + "-TAIL";
    AppModel model = OwnModel();
    model.viewed_profile = profile;
    PutModel(*state, std::move(model));
    state->info_uin = uin;
  };
  doubles.width = 80;
  doubles.height = 24;
  show(kCarolUin, "Carol");
  DrawLive(*state, 80, 24);
  state->root->OnEvent(ftxui::Event::End);
  DrawnScreen drawn = DrawLive(*state, 80, 24);
  ASSERT_TRUE(drawn.Shows("Carol-TAIL")) << drawn.Dump();
  ASSERT_FALSE(drawn.Shows("Carol (300001)")) << drawn.Dump();

  show(kDaveUin, "Dave");
  drawn = DrawLive(*state, 80, 24);
  EXPECT_TRUE(drawn.Shows("Dave (300002)")) << drawn.Dump();
  EXPECT_TRUE(drawn.Shows("I like thing0")) << drawn.Dump();
  EXPECT_FALSE(drawn.Shows("Dave-TAIL")) << drawn.Dump();
}

// While a contact's information is shown, no key reaches the own-profile editor, whatever input
// had the focus when the editor was left: typing, Enter and the keys that lead to Save and Reload
// change no editor text, queue nothing and say nothing. Esc still returns to where Info was.
TEST_F(ProfileViewTest, KeysOverAContactsInformationNeverReachTheEditor) {
  auto script = StartOwnSession(doubles, *state);
  // F3 loads the own profile into the editor; Enter puts the focus into its first field.
  state->root->OnEvent(ftxui::Event::F3);
  const v1::Envelope own_get = WaitForNth(*script, Payload::kProfileGetRequest);
  script->PushMessage(zelk::testing::Serialize(OwnProfileEnvelope(own_get.request_id(), 5)));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.own_profile.has_value(); }));
  DrawLive(*state);
  ASSERT_EQ(state->edited_profile.nickname, "Me");
  state->root->OnEvent(ftxui::Event::Return);
  ASSERT_TRUE(state->section_first_fields[0]->Focused());

  // A contact request arrives; F5 and the request's "Info" open the sender's information.
  script->PushMessage(zelk::testing::AuthorizationEventFrame(zelk::testing::NumberedUuid(1), kCarolUin, "Carol", ""));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 1; }));
  state->root->OnEvent(ftxui::Event::F5);
  DrawLive(*state);
  for (const ftxui::Event& key : {ftxui::Event::ArrowDown, ftxui::Event::ArrowDown, ftxui::Event::ArrowRight,
                                  ftxui::Event::ArrowRight, ftxui::Event::Return}) {
    state->root->OnEvent(key);
  }
  ASSERT_EQ(state->info_uin, kCarolUin);
  const v1::Envelope info_get = WaitForNth(*script, Payload::kProfileGetRequest, 2);
  EXPECT_EQ(info_get.profile_get_request().uin(), kCarolUin);
  script->PushMessage(zelk::testing::ProfileEventFrame(info_get.request_id(), kCarolUin, "Carol", 2, false));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& m) { return m.viewed_profile.has_value(); }));
  EXPECT_TRUE(DrawLive(*state).Shows("Carol (300001)"));
  EXPECT_TRUE(state->contact_info->Focused());

  std::vector<std::string> before;
  for (const std::string* text : EditorTexts()) before.push_back(*text);
  const std::string status = state->status_line.Get();
  const ftxui::Event keys[] = {ftxui::Event::Character("a"), ftxui::Event::Character("b"), ftxui::Event::Character("c"),
                               ftxui::Event::Return,         ftxui::Event::Tab,            ftxui::Event::ArrowDown,
                               ftxui::Event::ArrowDown,      ftxui::Event::Return,         ftxui::Event::ArrowRight,
                               ftxui::Event::Return,         ftxui::Event::ArrowRight,     ftxui::Event::Return,
                               ftxui::Event::Backspace,      ftxui::Event::Delete};
  for (const ftxui::Event& key : keys) {
    state->root->OnEvent(key);
    DrawLive(*state);
  }
  std::vector<std::string> after;
  for (const std::string* text : EditorTexts()) after.push_back(*text);
  EXPECT_EQ(after, before);
  EXPECT_EQ(state->status_line.Get(), status);
  EXPECT_FALSE(state->load_profile_into_editor);
  EXPECT_EQ(state->info_uin, kCarolUin);

  // Esc returns to the requests with the list focused; F3 then asks for the own profile, and it
  // is the next operation the session sends: nothing was queued in between.
  state->root->OnEvent(ftxui::Event::Escape);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kRequests));
  EXPECT_TRUE(state->requests_list->Focused());
  state->root->OnEvent(ftxui::Event::F3);
  const v1::Envelope next = WaitForNth(*script, Payload::kProfileGetRequest, 3);
  EXPECT_EQ(next.profile_get_request().uin(), 0u);
  EXPECT_TRUE(SentOf(*script, Payload::kProfileUpdateRequest).empty());
  EXPECT_TRUE(SentOf(*script, Payload::kContactAuthorizationDecision).empty());
}

}  // namespace
}  // namespace zelk::tui
