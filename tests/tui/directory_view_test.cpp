// The global directory view: the query the form builds, what the view draws from the model copy,
// and its actions queued through a coordinator, with the answers coming back as snapshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "tests/tui/own_account_support.h"
#include "tui/directory_view.h"
#include "tui/spare_rows.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::LiveDoubles;
using testing::OwnModel;
using testing::PutModel;
using testing::SentOf;
using testing::StartOwnSession;
using testing::StatusLeftBy;
using testing::WaitForModel;
using testing::WaitForNth;
using zelk::testing::DirectoryFrame;
using zelk::testing::DirectoryRow;
using zelk::testing::MakeContact;
using zelk::testing::ProfileEventFrame;
namespace v1 = zelk::protocol::v1;
using Payload = v1::Envelope::PayloadCase;

constexpr std::uint64_t kAliceUin = 200001;
constexpr std::uint64_t kCarolUin = 300001;
constexpr std::uint64_t kDaveUin = 300002;
constexpr char kHighlightedResultLeft[] =
    "The highlighted result is not on the new page and another is highlighted now; press again to act on it.";

// ---- The query built from the form ----

struct QueryCase {
  const char* name;
  DirectoryForm form;
  std::string error;  // empty: the form builds a query
  std::uint64_t uin = 0;
  std::vector<std::pair<std::uint32_t, std::string>> criteria = {};
  std::uint32_t min_age = 0;
  std::uint32_t max_age = 0;
};

TEST(DirectoryQuery, FormReadsExactlyAsTypedWithStrictNumbersAndTheCriteriaInFieldOrder) {
  const std::string digits_only = "Exact UIN must contain digits only.";
  const std::string bad_min = "Minimum age must be from 0 through 130.";
  const std::string bad_max = "Maximum age must be from 0 through 130.";
  const QueryCase cases[] = {
      {"LeadingZerosAndFiveDigitsPass", {.uin_text = "012345"}, "", 12345},
      {"SpaceInUin", {.uin_text = "100000 "}, digits_only},
      {"PlusInUin", {.uin_text = "+100000"}, digits_only},
      {"LetterInUin", {.uin_text = "10000a"}, digits_only},
      {"LineBreakInUin", {.uin_text = "100000\n"}, digits_only},
      {"UinOver64Bits", {.uin_text = "18446744073709551616"}, digits_only},
      {"UinCheckedBeforeAges", {.uin_text = "x", .min_age_text = "131"}, digits_only},
      {"AllTextsInFieldOrderUntrimmed",
       {.nickname = "  bob* ", .first_name = "Ann", .last_name = "Lee", .public_email = "a@b.example"},
       "",
       0,
       {{2, "  bob* "}, {3, "Ann"}, {4, "Lee"}, {1, "a@b.example"}}},
      {"EmptyTextsAddNoCriterion", {.last_name = "Lee"}, "", 0, {{4, "Lee"}}},
      {"AgesWithLeadingZerosAndTheTopBound", {.min_age_text = "007", .max_age_text = "130"}, "", 0, {}, 7, 130},
      {"MinimumAbove130", {.min_age_text = "131"}, bad_min},
      {"MinimumNegative", {.min_age_text = "-1"}, bad_min},
      {"MinimumCheckedBeforeMaximum", {.min_age_text = "x", .max_age_text = "y"}, bad_min},
      {"MaximumNotANumber", {.min_age_text = "18", .max_age_text = "30 "}, bad_max},
      {"EmptyFormIsLeftToTheCoordinator", {}, ""},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool online_only : {false, true}) {
      DirectoryForm form = c.form;
      form.online_only = online_only;
      DirectoryQuery query;
      query.cursor = "stale";
      std::string error = "stale";
      const bool built = BuildDirectoryQuery(form, query, error);
      EXPECT_EQ(built, c.error.empty());
      if (!built) {
        EXPECT_EQ(error, c.error);
        continue;
      }
      EXPECT_EQ(error, "");
      EXPECT_EQ(query.uin, c.uin);
      std::vector<std::pair<std::uint32_t, std::string>> criteria;
      for (const DirectoryQueryCriterion& criterion : query.criteria) criteria.emplace_back(criterion.field, criterion.value);
      EXPECT_EQ(criteria, c.criteria);
      EXPECT_EQ(query.min_age, c.min_age);
      EXPECT_EQ(query.max_age, c.max_age);
      EXPECT_EQ(query.page_size, 20u);
      EXPECT_EQ(query.cursor, "");
      EXPECT_EQ(query.online_only, online_only);
    }
  }
}

// ---- Drawing ----

DirectoryEntry Entry(std::uint64_t uin, std::string nickname, Presence presence = Presence::kOffline,
                     bool visible = false) {
  DirectoryEntry entry;
  entry.uin = uin;
  entry.nickname = std::move(nickname);
  entry.presence = presence;
  entry.presence_visible = visible;
  return entry;
}

AppModel WithResults(std::vector<DirectoryEntry> rows, std::string cursor = {}, std::vector<ContactEntry> contacts = {}) {
  AppModel model = OwnModel(std::move(contacts));
  EXPECT_TRUE(model.ReplaceDirectoryResults(std::move(rows), std::move(cursor)));
  return model;
}

class DirectoryViewTest : public testing::LiveViewTest {
 protected:
  DirectoryViewTest() : LiveViewTest(LiveView::kDirectory) {}

  // Searches by the nickname and lets the service answer with Alice and Carol, in that order.
  void SearchFindsAliceAndCarol(ConnectionScript& script, const char* nickname) {
    state->directory_nickname = nickname;
    SubmitDirectorySearch(*state, false);
    const v1::Envelope search = WaitForNth(script, Payload::kDirectorySearchRequest);
    script.PushMessage(DirectoryFrame(search.request_id(), {DirectoryRow(kAliceUin, "Alice", 0, false),
                                                             DirectoryRow(kCarolUin, "Carol", 0, false)}));
    ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_results.size() == 2; }));
  }
};

TEST_F(DirectoryViewTest, EmptyModelDrawsTheFormBesideNoResultsWithTheFixedTexts) {
  state->status_line.Set("Ready\x1b]0;owned\x07 now.");
  const auto drawn = DrawLive(*state, 100, 30);
  SCOPED_TRACE(drawn.Dump());
  EXPECT_TRUE(drawn.Shows(" ZELK² TUI "));
  EXPECT_TRUE(drawn.Shows(" Global directory "));
  EXPECT_TRUE(drawn.Shows("No results yet."));
  EXPECT_TRUE(drawn.Shows(" Results "));
  EXPECT_TRUE(drawn.Shows(" Search requires at least one field; * and ? wildcards are supported. "));
  EXPECT_TRUE(drawn.Shows(" Ready ]0;owned now."));
  EXPECT_TRUE(drawn.Shows(" Request: Hello, I would like to add you to my contact list."));
  // The buttons in one row, two spaces apart, "Back" pushed to the right edge.
  const int buttons = drawn.RowWith("[Add selected]  [Info]  [Next page]");
  ASSERT_GE(buttons, 0);
  EXPECT_EQ(drawn.ColumnOf(buttons, "[Back]"), 100 - 1 - 6);

  // Each form row: its label in a 14-column cell (inside the border), then the input with its
  // placeholder; the form column is 42 wide, then the separator.
  const std::pair<const char*, const char*> form_rows[] = {
      {" Exact UIN:", "exact UIN"},   {" Nickname:", "nickname"},           {" First name:", "first name"},
      {" Last name:", "last name"},   {" Public mail:", "public e-mail"},   {" Age:", "minimum"},
  };
  for (const auto& [label, placeholder] : form_rows) {
    const int row = drawn.RowWith(label);
    ASSERT_GE(row, 0) << label;
    EXPECT_EQ(drawn.ColumnOf(row, label), 1) << label;
    EXPECT_EQ(drawn.ColumnOf(row, placeholder), 1 + 14) << label;
    EXPECT_EQ(drawn.Cell(1 + 42, row).character, "│") << label;
  }
  const int age = drawn.RowWith(" Age:");
  EXPECT_GT(drawn.ColumnOf(age, " through maximum"), drawn.ColumnOf(age, "minimum age"));
  // The checkbox and the Search button share the row below.
  EXPECT_EQ(drawn.RowWith("Online only"), age + 1);
  EXPECT_EQ(drawn.RowWith("[Search]"), age + 1);
  EXPECT_GT(drawn.ColumnOf(age + 1, "[Search]"), drawn.ColumnOf(age + 1, "Online only"));
}

TEST_F(DirectoryViewTest, ResultsAreLabelledWithVisiblePresenceSanitizedAndTheSelectionFollowsAShorterPage) {
  DirectoryEntry named;
  named.uin = kDaveUin;
  named.first_name = "Dave";
  named.last_name = "Doe";
  PutModel(*state, WithResults({
                       Entry(kAliceUin, "Alice", Presence::kOnline, true),
                       Entry(kCarolUin, "Ca\x1b[2Jrol\nX", Presence::kAway, false),
                       named,
                   }));
  state->result_selection = 2;
  auto drawn = DrawLive(*state, 100, 30);
  SCOPED_TRACE(drawn.Dump());
  EXPECT_EQ(state->directory_result_labels,
            (std::vector<std::string>{"[+] Alice (200001)", "Ca [2Jrol X (300001)", "Dave Doe (300002)"}));
  EXPECT_EQ(state->drawn_result_uins, (std::vector<std::uint64_t>{kAliceUin, kCarolUin, kDaveUin}));
  EXPECT_FALSE(drawn.Shows("No results yet."));
  EXPECT_TRUE(drawn.Shows("Ca [2Jrol X (300001)"));
  EXPECT_EQ(state->result_selection, 2);

  PutModel(*state, WithResults({Entry(kCarolUin, "Carol")}));
  drawn = DrawLive(*state, 100, 30);
  EXPECT_EQ(state->result_selection, 0);
  EXPECT_EQ(state->drawn_result_uins, std::vector<std::uint64_t>{kCarolUin});

  // An empty page leaves the selection as it was and draws the empty text again.
  state->result_selection = 3;
  PutModel(*state, WithResults({}));
  drawn = DrawLive(*state, 100, 30);
  EXPECT_TRUE(drawn.Shows("No results yet."));
  EXPECT_TRUE(state->drawn_result_uins.empty());
  EXPECT_EQ(state->result_selection, 3);
}

// Highlights the result at index as a key does: whatever the last frame drew highlighted.
void HighlightResult(LiveUiState& state, int index) {
  state.result_selection = index;
  state.drawn_result_selection = -1;
}

// A page that lists the highlighted result again, elsewhere: the highlight stays on it. One that
// does not keeps the index (the last row of a shorter page).
TEST_F(DirectoryViewTest, TheHighlightStaysOnItsResultWhenANewPageListsItElsewhere) {
  const std::vector<DirectoryEntry> first = {Entry(kAliceUin, "Alice"), Entry(kCarolUin, "Carol"),
                                             Entry(kDaveUin, "Dave")};
  const struct {
    const char* name;
    int highlighted;
    std::vector<DirectoryEntry> next;
    int expected;
  } cases[] = {
      {"Carol moved down", 1, {Entry(kAliceUin, "Alice"), Entry(kDaveUin, "Dave"), Entry(kCarolUin, "Carol")}, 2},
      {"Dave moved up", 2, {Entry(kDaveUin, "Dave"), Entry(kAliceUin, "Alice")}, 0},
      {"Carol not on the page", 1, {Entry(kDaveUin, "Dave"), Entry(kAliceUin, "Alice"), Entry(200009, "Zoe")}, 1},
      {"Dave not on the shorter page", 2, {Entry(kCarolUin, "Carol")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutModel(*state, WithResults(first));
    HighlightResult(*state, c.highlighted);
    DrawLive(*state, 100, 30);
    PutModel(*state, WithResults(c.next));
    const auto drawn = DrawLive(*state, 100, 30);
    EXPECT_EQ(state->result_selection, c.expected) << drawn.Dump();
  }
}

// The highlighted result is not on the page that arrives while the request message, "Add selected"
// or "Info" has the focus, and the keys come before a frame has shown the result highlighted now.
// Nothing moves the focus but the user's keys: it stays where it was and the message keeps its
// text and takes what is typed; the buttons do not act on the result highlighted now and say what
// changed and what to press, until a frame has shown that result, or the user has been back on
// the results (a press reaching the coordinator, which is not running, says so instead).
TEST_F(DirectoryViewTest, WhenTheHighlightedResultLeavesUnseenNeitherTheMessageNorAButtonActsOnAnother) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
  const ftxui::Component form =
      state->root->ChildAt(0)->ChildAt(static_cast<std::size_t>(LiveView::kDirectory))->ChildAt(0);
  const ftxui::Component request_message = form->ChildAt(10);
  const ftxui::Component add_selected = testing::ButtonIn(*state, LiveView::kDirectory, "Add selected");
  const ftxui::Component info = testing::ButtonIn(*state, LiveView::kDirectory, "Info");
  const std::string kNotRunning = "The live session is not running.";
  const struct {
    const char* name;
    ftxui::Component focused;
  } cases[] = {
      {"request message", request_message},
      {"Add selected", add_selected},
      {"Info", info},
  };
  for (const auto& c : cases) {
    for (const bool back_on_the_results : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (back_on_the_results ? ", back on the results" : ", a frame shown"));
      ASSERT_NE(c.focused, nullptr);
      PutModel(*state, WithResults({Entry(kAliceUin, "Alice"), Entry(kCarolUin, "Carol")}));
      HighlightResult(*state, 1);
      DrawLive(*state, 100, 30);
      c.focused->TakeFocus();
      DrawLive(*state, 100, 30);
      state->contact_request_message = "Hello Carol";
      state->status_line.Set("unchanged");

      PutModel(*state, WithResults({Entry(kAliceUin, "Alice"), Entry(kDaveUin, "Dave")}));
      if (c.focused == request_message) {
        state->root->OnEvent(ftxui::Event::End);
        state->root->OnEvent(ftxui::Event::Character('!'));
        EXPECT_EQ(state->contact_request_message, "Hello Carol!");
        EXPECT_TRUE(c.focused->Focused());
        EXPECT_EQ(state->status_line.Get(), "unchanged");
      }
      for (const ftxui::Component& button : {add_selected, info}) {
        button->TakeFocus();
        state->root->OnEvent(ftxui::Event::Return);
        EXPECT_EQ(state->status_line.Get(), kHighlightedResultLeft);
        EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
      }

      if (back_on_the_results) {
        state->results_menu->TakeFocus();
        state->root->OnEvent(ftxui::Event::F12);
      } else {
        const auto drawn = DrawLive(*state, 100, 30);
        EXPECT_TRUE(drawn.Shows("Dave")) << drawn.Dump();
      }
      add_selected->TakeFocus();
      state->root->OnEvent(ftxui::Event::Return);
      EXPECT_EQ(state->status_line.Get(), kNotRunning);
    }
  }

  // A page that still lists the highlighted result leaves the focus where it is.
  PutModel(*state, WithResults({Entry(kAliceUin, "Alice"), Entry(kCarolUin, "Carol")}));
  HighlightResult(*state, 1);
  DrawLive(*state, 100, 30);
  request_message->TakeFocus();
  PutModel(*state, WithResults({Entry(kCarolUin, "Carol"), Entry(kDaveUin, "Dave")}));
  DrawLive(*state, 100, 30);
  EXPECT_TRUE(request_message->Focused());
  EXPECT_EQ(state->result_selection, 0);
}

// A search whose page has not come yet, and the keys down from "Search" past the empty results to
// a button: the list is drawn empty. The page arriving then is not acted on by a press that comes
// before a frame has shown it; the press asks for a result, as the empty list the user saw does.
// Once a frame has shown the first result highlighted, the press acts on it (the coordinator,
// whose session is not running, says so).
TEST_F(DirectoryViewTest, AResultArrivingIntoAListDrawnEmptyIsNotActedOnUnseen) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
  const ftxui::Component search = testing::ButtonIn(*state, LiveView::kDirectory, "Search");
  ASSERT_NE(search, nullptr);
  for (const char* label : {"Add selected", "Info"}) {
    SCOPED_TRACE(label);
    PutModel(*state, WithResults({}));
    search->TakeFocus();
    EXPECT_TRUE(DrawLive(*state, 100, 30).Shows("No results yet."));
    // Down skips the empty results: the request message, then "Add selected", then "Info".
    const int downs = std::string(label) == "Info" ? 3 : 2;
    for (int i = 0; i < downs; ++i) {
      state->root->OnEvent(ftxui::Event::ArrowDown);
      DrawLive(*state, 100, 30);
    }
    const ftxui::Component button = testing::ButtonIn(*state, LiveView::kDirectory, label);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->Focused());

    PutModel(*state, WithResults({Entry(kAliceUin, "Alice"), Entry(kCarolUin, "Carol")}));
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(state->status_line.Get(), "Select a directory result first.");
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
    EXPECT_TRUE(button->Focused());

    const auto drawn = DrawLive(*state, 100, 30);
    EXPECT_TRUE(drawn.Shows("> Alice (200001)")) << drawn.Dump();
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(state->status_line.Get(), "The live session is not running.");
  }
}

// ---- Actions against a coordinator that is not running ----

TEST_F(DirectoryViewTest, WithoutACoordinatorTheActionsChangeNothing) {
  PutModel(*state, WithResults({Entry(kCarolUin, "Carol")}));
  DrawLive(*state);
  const std::string before = state->status_line.Get();
  SubmitDirectorySearch(*state, false);
  SubmitDirectorySearch(*state, true);
  AddSelectedResult(*state);
  ShowResultProfile(*state);
  EXPECT_EQ(state->status_line.Get(), before);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
  EXPECT_EQ(state->info_uin, 0u);
}

TEST_F(DirectoryViewTest, EachRefusalReportsItsOwnSentenceAndKeepsTheLastAcceptedQuery) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, SessionEventSink{});
  state->last_directory_query.uin = kCarolUin;
  struct Case {
    const char* name;
    std::function<void(LiveUiState&)> arrange;
    std::function<void(LiveUiState&)> act;
    std::string status;
  };
  const auto search = [](LiveUiState& s) { SubmitDirectorySearch(s, false); };
  const Case cases[] = {
      {"BadUin", [](LiveUiState& s) { s.directory_uin_text = "1 2"; }, search,
       "Exact UIN must contain digits only."},
      {"EmptyForm", [](LiveUiState&) {}, search, "Enter at least one directory search criterion."},
      {"OutOfRangeUin", [](LiveUiState& s) { s.directory_uin_text = "12345"; }, search,
       "The directory search bounds are invalid."},
      {"MaximumBelowMinimum", [](LiveUiState& s) { s.directory_min_age_text = "40"; s.directory_max_age_text = "30"; },
       search, "The directory search bounds are invalid."},
      {"ValidFormReachesTheCoordinator", [](LiveUiState& s) { s.directory_max_age_text = "30"; }, search,
       "The live session is not running."},
      {"NextPageWithoutCursor", [](LiveUiState&) {}, [](LiveUiState& s) { SubmitDirectorySearch(s, true); },
       "There is no next directory page."},
      {"NextPageWithCursorReachesTheCoordinator", [](LiveUiState& s) { PutModel(s, WithResults({}, "page-2")); },
       [](LiveUiState& s) { SubmitDirectorySearch(s, true); }, "The live session is not running."},
      {"AddWithNothingDrawn", [](LiveUiState&) {}, AddSelectedResult, "Select a directory result first."},
      {"InfoWithNothingDrawn", [](LiveUiState&) {}, ShowResultProfile, "Select a directory result first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string* text : {&state->directory_uin_text, &state->directory_nickname, &state->directory_first_name,
                              &state->directory_last_name, &state->directory_public_email,
                              &state->directory_min_age_text, &state->directory_max_age_text}) {
      text->clear();
    }
    PutModel(*state, OwnModel());
    DrawLive(*state);
    c.arrange(*state);
    c.act(*state);
    EXPECT_EQ(state->status_line.Get(), c.status);
    EXPECT_EQ(state->last_directory_query.uin, kCarolUin);
    EXPECT_EQ(state->last_directory_query.cursor, "");
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
  }
}

// ---- Through a running session ----

// The last row of the status as drawn between the row above it and the row below it: its text
// before the "…" that ends it, with the border and the blanks around it taken off.
std::string ElidedStatusEnd(const testing::DrawnScreen& drawn, int row) {
  const std::string& line = drawn.rows[static_cast<std::size_t>(row)];
  const std::size_t ellipsis = line.find("…");
  if (ellipsis == std::string::npos) return {};
  std::string text = line.substr(0, ellipsis);
  const std::size_t border = text.rfind("│");
  if (border != std::string::npos) text = text.substr(border + std::string("│").size());
  return text;
}

// A search that the service refuses with a long sentence (a refusal carries up to 512 bytes):
// the status takes only the rows the view can spare, so the form, the results window, the request
// row, the buttons and the hint stay on the screen; the sentence is cut after a word with "…", and
// a larger terminal shows more of it. Back in the main view the contact list and the conversation
// keep their rows beside it.
TEST_F(DirectoryViewTest, ALongRefusalLeavesEveryControlOnScreenAndIsCutAtAWord) {
  auto script = StartOwnSession(doubles, *state, {MakeContact(kAliceUin, "Alice", v1::PRESENCE_STATUS_ONLINE)});
  state->directory_nickname = "Pilot";
  SubmitDirectorySearch(*state, false);
  const v1::Envelope search = WaitForNth(*script, Payload::kDirectorySearchRequest);
  std::string refusal = "The directory refused this search:";
  for (int i = 0; refusal.size() + 8 <= 500; ++i) refusal += " reason" + std::to_string(i);
  script->PushMessage(zelk::testing::ProtocolErrorFrame(search.request_id(), "refused", refusal, false));
  ASSERT_TRUE(testing::Eventually([&] { return state->status_line.Get() == refusal; }));

  int status_rows_at_smaller_size = 0;
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}}) {
    doubles.width = width;
    doubles.height = height;
    const auto drawn = DrawLive(*state, width, height);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + "\n" + drawn.Dump());
    for (const char* shown : {"Global directory", "Exact UIN:", "Nickname:", "Pilot", "First name:", "Last name:",
                              "Public mail:", "Age:", "through", "Online only", "[Search]", "Results", "No results",
                              "Request:", "Hello, I would like", "[Add selected]", "[Info]", "[Next page]", "[Back]",
                              "Search requires at least one field;"}) {
      EXPECT_TRUE(drawn.Shows(shown)) << shown;
    }
    const int buttons = drawn.RowWith("[Add selected]");
    const int hint = drawn.RowWith("Search requires at least one field;");
    ASSERT_GT(hint, buttons + 1);
    EXPECT_NE(drawn.rows[static_cast<std::size_t>(buttons + 1)].find("│ The directory refused this search: reason0"),
              std::string::npos);
    const std::string end = ElidedStatusEnd(drawn, hint - 1);
    if (width == 60) {
      ASSERT_FALSE(end.empty()) << "the refusal is cut at 60 x 18";
    }
    if (end.empty()) {
      // Whole: its last word ends the last row.
      EXPECT_NE(drawn.rows[static_cast<std::size_t>(hint - 1)].find(refusal.substr(refusal.rfind(' ') + 1) + " "),
                std::string::npos);
    } else {
      // The last row shown ends after a whole word of the refusal; the words after it are left out.
      const std::string last_word = end.substr(end.rfind(' ') + 1);
      ASSERT_FALSE(last_word.empty());
      const std::size_t at = refusal.find(" " + last_word + " ");
      ASSERT_NE(at, std::string::npos) << last_word;
      const std::string after = refusal.substr(at + last_word.size() + 2);
      EXPECT_FALSE(drawn.Shows(" " + after.substr(0, after.find(' ')) + " "));
    }
    const int status_rows = hint - buttons - 1;
    EXPECT_GT(status_rows, status_rows_at_smaller_size);
    status_rows_at_smaller_size = status_rows;
  }

  // Esc: the main view at 60 x 18 with the same status keeps its two windows kPaneRows high.
  doubles.width = 60;
  doubles.height = 18;
  state->root->OnEvent(ftxui::Event::Escape);
  ASSERT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
  const auto main = DrawLive(*state, 60, 18);
  const int windows_top = main.RowWith("╭ Contacts");
  ASSERT_GE(windows_top, 0) << main.Dump();
  EXPECT_TRUE(main.Shows("[+] Alice")) << main.Dump();
  EXPECT_EQ(main.RowWith("╰"), windows_top + kPaneRows + 1) << main.Dump();
  EXPECT_FALSE(ElidedStatusEnd(main, main.RowWith("Presence:") - 1).empty()) << main.Dump();
}

TEST_F(DirectoryViewTest, SearchAndNextPageQueueTheFormAndThenTheLastAcceptedQueryWithTheModelsCursor) {
  auto script = StartOwnSession(doubles, *state);
  state->directory_uin_text = "0200001";
  state->directory_nickname = " al* ";
  state->directory_public_email = "a@b.example";
  state->directory_min_age_text = "18";
  state->directory_online_only = true;
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { SubmitDirectorySearch(*state, false); }),
            "Searching the global directory.");

  const v1::Envelope first = WaitForNth(*script, Payload::kDirectorySearchRequest);
  const v1::DirectorySearchRequest& sent = first.directory_search_request();
  EXPECT_EQ(sent.uin(), kAliceUin);
  ASSERT_EQ(sent.criteria_size(), 2);
  EXPECT_EQ(sent.criteria(0).field(), v1::PROFILE_FIELD_NICKNAME);
  // The view passes the texts as typed; the wire carries them trimmed.
  EXPECT_EQ(state->last_directory_query.criteria.at(0).value, " al* ");
  EXPECT_EQ(sent.criteria(0).value(), "al*");
  EXPECT_EQ(sent.criteria(1).field(), v1::PROFILE_FIELD_PUBLIC_EMAIL);
  EXPECT_EQ(sent.min_age(), 18u);
  EXPECT_EQ(sent.max_age(), 0u);
  EXPECT_EQ(sent.page_size(), 20u);
  EXPECT_EQ(sent.cursor(), "");
  EXPECT_TRUE(sent.online_only());

  script->PushMessage(DirectoryFrame(first.request_id(),
                                              {DirectoryRow(kAliceUin, "Alice", v1::PRESENCE_STATUS_ONLINE, true)},
                                              "cursor-2"));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_cursor == "cursor-2"; }));
  EXPECT_TRUE(DrawLive(*state, 100, 30).Shows("[+] Alice (200001)"));

  // The form was edited since; the next page still asks for the accepted search.
  state->directory_uin_text = "not a number";
  state->directory_nickname.clear();
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { SubmitDirectorySearch(*state, true); }),
            "Requesting the next directory page.");
  const v1::Envelope second = WaitForNth(*script, Payload::kDirectorySearchRequest, 2);
  const v1::DirectorySearchRequest& next = second.directory_search_request();
  EXPECT_EQ(next.uin(), kAliceUin);
  ASSERT_EQ(next.criteria_size(), 2);
  EXPECT_EQ(next.criteria(0).value(), "al*");
  EXPECT_EQ(next.min_age(), 18u);
  EXPECT_TRUE(next.online_only());
  EXPECT_EQ(next.cursor(), "cursor-2");
  EXPECT_EQ(state->last_directory_query.cursor, "cursor-2");

  // The last page carries no cursor: there is nothing further to ask for.
  script->PushMessage(DirectoryFrame(second.request_id(), {DirectoryRow(kCarolUin, "Carol", 0, false)}));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_cursor.empty(); }));
  SubmitDirectorySearch(*state, true);
  EXPECT_EQ(state->status_line.Get(), "There is no next directory page.");
  EXPECT_EQ(SentOf(*script, Payload::kDirectorySearchRequest).size(), 2u);
}

TEST_F(DirectoryViewTest, AddSelectedActsOnTheRowDrawnHighlightedAndOnlyWhileTheModelStillListsIt) {
  auto script = StartOwnSession(doubles, *state, {MakeContact(kAliceUin, "Alice")});
  ASSERT_NO_FATAL_FAILURE(SearchFindsAliceAndCarol(*script, "any"));

  DrawLive(*state);
  state->result_selection = 0;
  AddSelectedResult(*state);
  EXPECT_EQ(state->status_line.Get(), "That UIN is already in your contact list.");

  state->result_selection = 1;
  state->contact_request_message = " Hi,\nit's me ";
  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { AddSelectedResult(*state); }), "Contact request queued for delivery.");
  const v1::Envelope request = WaitForNth(*script, Payload::kContactAuthorizationSend);
  EXPECT_EQ(request.contact_authorization_send().recipient_uin(), kCarolUin);
  // The view hands the message over as typed; the wire carries it trimmed.
  EXPECT_EQ(request.contact_authorization_send().message(), "Hi,\nit's me");
  EXPECT_EQ(state->contact_request_message, " Hi,\nit's me ");

  // A page without the highlighted row arrives before the next frame is drawn: the press must not
  // fall on whatever row now sits at that index.
  state->directory_nickname = "other";
  SubmitDirectorySearch(*state, false);
  const v1::Envelope again = WaitForNth(*script, Payload::kDirectorySearchRequest, 2);
  script->PushMessage(DirectoryFrame(again.request_id(), {DirectoryRow(kAliceUin, "Alice", 0, false),
                                                                   DirectoryRow(kDaveUin, "Dave", 0, false)}));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_results.size() == 2 &&
                                                                      model.directory_results[1].uin == kDaveUin; }));
  AddSelectedResult(*state);
  EXPECT_EQ(state->status_line.Get(), kHighlightedResultLeft);
  ShowResultProfile(*state);
  EXPECT_EQ(state->status_line.Get(), kHighlightedResultLeft);
  EXPECT_EQ(SentOf(*script, Payload::kContactAuthorizationSend).size(), 1u);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
}

TEST_F(DirectoryViewTest, InfoRequestsTheHighlightedProfileAndOpensTheContactInformationThatFillsOnArrival) {
  auto script = StartOwnSession(doubles, *state);
  ASSERT_NO_FATAL_FAILURE(SearchFindsAliceAndCarol(*script, "carol"));
  DrawLive(*state);
  state->result_selection = 1;
  state->load_profile_into_editor = true;

  EXPECT_EQ(StatusLeftBy(*script, *state, [&] { ShowResultProfile(*state); }), "Requesting the directory profile.");
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
  EXPECT_EQ(state->info_uin, kCarolUin);
  EXPECT_EQ(state->info_origin_view, static_cast<int>(LiveView::kDirectory));
  EXPECT_FALSE(state->load_profile_into_editor);
  const v1::Envelope get = WaitForNth(*script, Payload::kProfileGetRequest);
  EXPECT_EQ(get.profile_get_request().uin(), kCarolUin);
  EXPECT_TRUE(DrawLive(*state).Shows("Waiting for the permitted profile fields..."));

  script->PushMessage(ProfileEventFrame(get.request_id(), kCarolUin, "Carol", 3, false));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.viewed_profile.has_value(); }));
  const auto drawn = DrawLive(*state);
  EXPECT_TRUE(drawn.Shows("Carol (300001)"));
  EXPECT_FALSE(drawn.Shows("Waiting for the permitted profile fields..."));
}

// The results sit in the view's one focus order between "Search" and the request message: Tab and
// Shift-Tab leave them from a result in the middle of a page, the highlight staying on it, so
// that "Add selected" and "Info" act on that result, on the first page and on the next one. Every
// key goes through the whole interface with a frame drawn after it, as on the terminal.
TEST_F(DirectoryViewTest, TabLeavesAResultInTheMiddleOfAPageForAddSelectedAndInfo) {
  constexpr std::uint64_t kFirstPager = 400000;
  const auto pagers = [](int first, int count) {
    std::vector<v1::DirectoryResult> rows;
    for (int i = first; i < first + count; ++i) {
      rows.push_back(DirectoryRow(kFirstPager + static_cast<std::uint64_t>(i),
                                  std::string("Pager ") + (i < 10 ? "0" : "") + std::to_string(i), 0, false));
    }
    return rows;
  };
  auto script = StartOwnSession(doubles, *state);
  const auto press = [&](const ftxui::Event& key) {
    state->root->OnEvent(key);
    return DrawLive(*state, 100, 30);
  };
  const ftxui::Component request_message =
      state->root->ChildAt(0)->ChildAt(static_cast<std::size_t>(LiveView::kDirectory))->ChildAt(0)->ChildAt(10);
  const ftxui::Component search = testing::ButtonIn(*state, LiveView::kDirectory, "Search");
  const ftxui::Component add_selected = testing::ButtonIn(*state, LiveView::kDirectory, "Add selected");
  const ftxui::Component info = testing::ButtonIn(*state, LiveView::kDirectory, "Info");
  const ftxui::Component next_page = testing::ButtonIn(*state, LiveView::kDirectory, "Next page");
  ASSERT_TRUE(search && add_selected && info && next_page);

  // From the highlighted result (index) of the page shown: out and back with Tab and Shift-Tab,
  // then on to "Add selected" and "Info", the nth contact request and profile request going to
  // that result; Esc from its information returns to the results with the same highlight.
  const auto add_and_open = [&](int index, std::uint64_t uin, std::size_t nth) {
    ASSERT_TRUE(state->results_menu->Focused());
    ASSERT_EQ(state->result_selection, index);
    const struct {
      ftxui::Event key;
      ftxui::Component focused;
    } moves[] = {
        {ftxui::Event::Tab, request_message},
        {ftxui::Event::TabReverse, state->results_menu},
        {ftxui::Event::TabReverse, search},
        {ftxui::Event::Tab, state->results_menu},
        {ftxui::Event::Tab, request_message},
        {ftxui::Event::Tab, add_selected},
    };
    for (const auto& move : moves) {
      SCOPED_TRACE(move.key == ftxui::Event::Tab ? "Tab" : "Shift-Tab");
      press(move.key);
      EXPECT_TRUE(move.focused->Focused());
      EXPECT_EQ(state->result_selection, index);
    }
    EXPECT_EQ(StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
              "Contact request queued for delivery.");
    EXPECT_EQ(WaitForNth(*script, Payload::kContactAuthorizationSend, nth).contact_authorization_send().recipient_uin(),
              uin);
    press(ftxui::Event::Tab);
    ASSERT_TRUE(info->Focused());
    EXPECT_EQ(StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
              "Requesting the directory profile.");
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
    EXPECT_EQ(state->info_uin, uin);
    EXPECT_EQ(WaitForNth(*script, Payload::kProfileGetRequest, nth).profile_get_request().uin(), uin);
    press(ftxui::Event::Escape);
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory));
    EXPECT_TRUE(state->results_menu->Focused());
    EXPECT_EQ(state->result_selection, index);
  };

  // F2, the nickname, "Search" (seven Downs below it); twenty results and a next page.
  press(ftxui::Event::F2);
  press(ftxui::Event::ArrowDown);
  for (const char c : std::string("Pager")) press(ftxui::Event::Character(c));
  for (int i = 0; i < 7; ++i) press(ftxui::Event::ArrowDown);
  ASSERT_TRUE(search->Focused());
  press(ftxui::Event::Return);
  const v1::Envelope first = WaitForNth(*script, Payload::kDirectorySearchRequest);
  script->PushMessage(DirectoryFrame(first.request_id(), pagers(0, 20), "page-2"));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_results.size() == 20; }));
  DrawLive(*state, 100, 30);

  // Tab into the results, where the keys that move a highlight still move it; Down three times
  // from the top: the fourth result.
  press(ftxui::Event::Tab);
  ASSERT_TRUE(state->results_menu->Focused());
  press(ftxui::Event::End);
  EXPECT_EQ(state->result_selection, 19);
  press(ftxui::Event::PageUp);
  EXPECT_LT(state->result_selection, 19);
  press(ftxui::Event::Home);
  EXPECT_EQ(state->result_selection, 0);
  press(ftxui::Event::PageDown);
  EXPECT_GT(state->result_selection, 0);
  press(ftxui::Event::Home);
  EXPECT_TRUE(state->results_menu->Focused());
  for (int i = 0; i < 3; ++i) press(ftxui::Event::ArrowDown);
  EXPECT_TRUE(DrawLive(*state, 100, 30).Shows("> Pager 03 (400003)"));
  {
    SCOPED_TRACE("the first page");
    add_and_open(3, kFirstPager + 3, 1);
  }

  // On to "Next page"; the next page comes, and Shift-Tab goes back over the buttons and the
  // message into the results, where Down twice highlights its sixth result.
  for (int i = 0; i < 4; ++i) press(ftxui::Event::Tab);
  ASSERT_TRUE(next_page->Focused());
  press(ftxui::Event::Return);
  const v1::Envelope second = WaitForNth(*script, Payload::kDirectorySearchRequest, 2);
  EXPECT_EQ(second.directory_search_request().cursor(), "page-2");
  script->PushMessage(DirectoryFrame(second.request_id(), pagers(20, 20)));
  ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_cursor.empty(); }));
  DrawLive(*state, 100, 30);
  for (int i = 0; i < 4; ++i) press(ftxui::Event::TabReverse);
  for (int i = 0; i < 2; ++i) press(ftxui::Event::ArrowDown);
  EXPECT_TRUE(DrawLive(*state, 100, 30).Shows("> Pager 25 (400025)"));
  {
    SCOPED_TRACE("the next page");
    add_and_open(5, kFirstPager + 25, 2);
  }
}

// A new page arrives between the frame that drew the highlighted result and the key, and still
// lists that result, at another index: "Add selected" and "Info" act on the drawn result, not on
// the one now at the highlighted index, and never read past the end of a shorter page.
TEST(DirectoryViewMovedRow, AddSelectedAndInfoActOnTheDrawnResultAfterANewPageMovedIt) {
  enum class Press { kAddSelected, kInfo };
  const struct {
    const char* name;
    int highlighted;  // in the first page [Alice, Carol, Dave]
    std::vector<std::uint64_t> next_page;
    Press press;
    std::uint64_t uin;
  } cases[] = {
      // Dave takes Carol's row; Carol moves down.
      {"Carol moved down, Add selected", 1, {kAliceUin, kDaveUin, kCarolUin}, Press::kAddSelected, kCarolUin},
      {"Carol moved down, Info", 1, {kAliceUin, kDaveUin, kCarolUin}, Press::kInfo, kCarolUin},
      // The page is shorter: the highlighted index lies past its end.
      {"last row moved up, Add selected", 2, {kCarolUin, kDaveUin}, Press::kAddSelected, kDaveUin},
      {"last row moved up, Info", 2, {kCarolUin, kDaveUin}, Press::kInfo, kDaveUin},
  };
  const auto row = [](std::uint64_t uin) {
    return DirectoryRow(uin, uin == kAliceUin ? "Alice" : uin == kCarolUin ? "Carol" : "Dave", 0, false);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SessionOnView session(LiveView::kDirectory, testing::kViewsOwnUin);
    ASSERT_NE(session.script, nullptr);
    LiveUiState* const state = session.state.get();
    ConnectionScript* const script = session.script.get();
    state->directory_nickname = "any";
    SubmitDirectorySearch(*state, false);
    const v1::Envelope first = WaitForNth(*script, Payload::kDirectorySearchRequest);
    script->PushMessage(DirectoryFrame(first.request_id(), {row(kAliceUin), row(kCarolUin), row(kDaveUin)}, "next"));
    ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_results.size() == 3; }));
    state->result_selection = c.highlighted;
    DrawLive(*state);

    SubmitDirectorySearch(*state, true);
    const v1::Envelope second = WaitForNth(*script, Payload::kDirectorySearchRequest, 2);
    std::vector<v1::DirectoryResult> rows;
    for (const std::uint64_t uin : c.next_page) rows.push_back(row(uin));
    script->PushMessage(DirectoryFrame(second.request_id(), rows));
    ASSERT_TRUE(WaitForModel(*state, [](const AppModel& model) { return model.directory_cursor.empty(); }));

    if (c.press == Press::kAddSelected) {
      EXPECT_EQ(StatusLeftBy(*script, *state, [&] { AddSelectedResult(*state); }),
                "Contact request queued for delivery.");
      const v1::Envelope request = WaitForNth(*script, Payload::kContactAuthorizationSend);
      EXPECT_EQ(request.contact_authorization_send().recipient_uin(), c.uin);
    } else {
      EXPECT_EQ(StatusLeftBy(*script, *state, [&] { ShowResultProfile(*state); }), "Requesting the directory profile.");
      EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
      EXPECT_EQ(state->info_uin, c.uin);
      const v1::Envelope get = WaitForNth(*script, Payload::kProfileGetRequest);
      EXPECT_EQ(get.profile_get_request().uin(), c.uin);
    }
  }
}

}  // namespace
}  // namespace zelk::tui
