// Every view of the live interface at the smallest size the client accepts (60 x 18), the most
// common one (80 x 24) and a large one (200 x 60), over a crowded model and a long status: every
// control, hint and status text is on screen whole, and the outer border is intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "tests/tui/live_test_support.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;

constexpr std::uint64_t kOwnUin = 200001;
constexpr std::uint64_t kZedUin = 200002;
constexpr std::int64_t kNovemberMs = 1700000000000;

// Three rows of status at 60 columns.
const std::string kLongStatus =
    "The service answered with a long sentence that has to wrap over several rows of the status line "
    "at the smallest size, ending in TAILOFSTATUS.";

struct Size {
  int width;
  int height;
};
constexpr Size kSizes[] = {{60, 18}, {80, 24}, {200, 60}};

std::string Collapsed(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && blank) continue;
    out += space ? ' ' : c;
    blank = space;
  }
  return out;
}

// The drawn rows as one text: border and frame characters become blanks and runs of blanks one,
// so that a wrapped text reads as it was written.
std::string ReadableText(const DrawnScreen& drawn) {
  std::string all;
  for (int y = 0; y < drawn.screen.dimy(); ++y) {
    for (int x = 0; x < drawn.screen.dimx(); ++x) {
      const std::string& cell = drawn.Cell(x, y).character;
      const bool frame = cell == "│" || cell == "─" || cell == "╭" || cell == "╮" || cell == "╰" || cell == "╯" ||
                         cell == "├" || cell == "┤" || cell == "┃" || cell == "╹" || cell == "╻";
      all += frame ? std::string(" ") : cell;
    }
    all += "\n";
  }
  return Collapsed(all);
}

// The view's outer border (at the screen's edges, or centred for the sign-in and account
// creation views): its four corners, and a side on every row between them.
void ExpectIntactBorder(const DrawnScreen& drawn) {
  int top = -1;
  int left = -1;
  for (int y = 0; y < drawn.screen.dimy() && top < 0; ++y) {
    for (int x = 0; x < drawn.screen.dimx(); ++x) {
      if (drawn.Cell(x, y).character == "╭") {
        top = y;
        left = x;
        break;
      }
    }
  }
  ASSERT_GE(top, 0) << "no top-left corner";
  int right = left + 1;
  while (right < drawn.screen.dimx() && drawn.Cell(right, top).character == "─") ++right;
  ASSERT_LT(right, drawn.screen.dimx());
  EXPECT_EQ(drawn.Cell(right, top).character, "╮");
  int bottom = top + 1;
  while (bottom < drawn.screen.dimy() && drawn.Cell(left, bottom).character != "╰") {
    const std::string& side = drawn.Cell(left, bottom).character;
    EXPECT_TRUE(side == "│" || side == "├") << "left side, row " << bottom;
    const std::string& other = drawn.Cell(right, bottom).character;
    EXPECT_TRUE(other == "│" || other == "┤") << "right side, row " << bottom;
    ++bottom;
  }
  ASSERT_LT(bottom, drawn.screen.dimy()) << "no bottom-left corner";
  EXPECT_EQ(drawn.Cell(right, bottom).character, "╯");
}

AppModel CrowdedModel() {
  AppModel model(kOwnUin, "Ann", SessionRoute{});
  model.SetConnectionState(ConnectionState::kOnline);
  model.SetSelectedStatus(Presence::kFreeForChat);
  std::vector<ContactEntry> contacts{ContactEntry{kZedUin, "Zed", "", Presence::kOnline, 2, true, true}};
  for (int i = 0; i < 300; ++i) {
    contacts.push_back(ContactEntry{300000 + static_cast<std::uint64_t>(i), "Contact " + std::to_string(i), "",
                                    Presence::kAway, i == 3 ? 7u : 0u, false, false});
  }
  EXPECT_TRUE(model.ReplaceContacts(std::move(contacts)));
  std::string long_body = "https://example.test/" + std::string(120, 'u') + " ";
  for (int i = 0; long_body.size() < 10'000; ++i) long_body += "word" + std::to_string(i) + " ";
  model.messages = {
      ChatMessage{"s1", "", kZedUin, kOwnUin, "hello there", kNovemberMs, DeliveryState::kDelivered},
      ChatMessage{"s2", "", kZedUin, kOwnUin, long_body, kNovemberMs + 60'000, DeliveryState::kDelivered},
  };
  for (int i = 0; i < 12; ++i) {
    std::string message = i == 0 ? std::string(900, 'm') : "hi";
    EXPECT_TRUE(model.AddPendingRequest(PendingRequest{zelk::testing::NumberedUuid(static_cast<std::uint64_t>(i + 1)),
                                                       400000 + static_cast<std::uint64_t>(i), "Asker " + std::to_string(i),
                                                       message, kNovemberMs + i}));
  }
  for (int i = 0; i < 20; ++i) {
    DirectoryEntry entry;
    entry.uin = 500000 + static_cast<std::uint64_t>(i);
    entry.nickname = "Pilot " + std::to_string(i);
    entry.presence = Presence::kOnline;
    entry.presence_visible = true;
    model.directory_results.push_back(entry);
  }
  model.directory_cursor = "next";
  ProfileRecord viewed;
  viewed.uin = kZedUin;
  viewed.nickname = "Zed";
  viewed.revision = 1;
  viewed.public_email = "zed@example.test";
  viewed.about = std::string(3000, 'a');
  model.viewed_profile = viewed;
  return model;
}

// One view as it is opened, and what it must show whole at every size. The status is the one the
// view opens with, then kLongStatus; at 60 x 18 the views whose every row is a control or a hint
// have room only for fewer status rows, and are drawn with their longest sentence of that size.
struct ViewCase {
  const char* name;
  std::function<void(LiveUiState&)> open;
  std::vector<std::string> shown;
  std::string opening_status;
  std::string longest_status_at_60_by_18 = kLongStatus;
  bool status = true;  // whether the view draws the status line
  // The view's texts that take line breaks (its multi-line inputs, an address it quotes), each
  // with the entry of shown that it holds until it is filled.
  std::vector<std::pair<std::string LiveUiState::*, std::string>> fills = {};
  // Entries of shown inside a scrolling pane, which at 60 x 18 a status of many rows may leave
  // below the rows the pane keeps (the pane's keys reach them).
  std::vector<std::string> in_pane_below_kept_rows = {};
};

std::vector<ViewCase> ViewCases() {
  const auto view = [](LiveView v) { return [v](LiveUiState& s) { s.view_index = static_cast<int>(v); }; };
  // A view about Zed, as the contact actions pick him.
  const auto about_zed = [](LiveView v) {
    return [v](LiveUiState& s) {
      s.view_index = static_cast<int>(v);
      s.action_contact_uin = kZedUin;
      s.action_contact_name = "Zed";
    };
  };
  const auto step = [](RegistrationStep st) {
    return [st](LiveUiState& s) {
      s.view_index = static_cast<int>(LiveView::kCreateUin);
      s.registration_step = static_cast<int>(st);
      s.registration_email = "new.user@example.org";
    };
  };
  return {
      {"sign in",
       view(LiveView::kSignIn),
       {" ZELK² TUI — secure sign in ", "Service:", std::string(kDefaultServiceOrigin), "E-mail:", "name@example.com",
        "Password:", "password", "[Sign in]", "[Create a new UIN]", "Saved UIN:", "100000", "[Resume saved session]",
        "[Forget saved session]", "Ctrl-Q quits. Passwords are never stored."},
       std::string(kLiveStartStatus),
       kLongStatus,
       true,
       {{&LiveUiState::login_email, "name@example.com"}, {&LiveUiState::saved_uin_text, "100000"}}},
      {"create a UIN, step 0",
       step(RegistrationStep::kEnterEmail),
       {"ZELK² TUI — create a new UIN", "Service:", "E-mail:", "new.user@example.org",
        "A private login address receives an 8-digit verification code.", "[Send verification code]",
        "[Back to sign in]", "Ctrl-Q quits. Codes, tickets, and passwords are never logged."},
       "Enter a private login e-mail to receive an 8-digit code.",
       kLongStatus,
       true,
       {{&LiveUiState::registration_email, "new.user@example.org"}}},
      {"create a UIN, step 1",
       step(RegistrationStep::kEnterCode),
       {"Code sent to new.user@example.org", "Code:", "8-digit code", "[Verify e-mail]", "[Start again]",
        "[Back to sign in]", "Ctrl-Q quits. Codes, tickets, and passwords are never logged."},
       "Enter the 8-digit code sent to your e-mail.",
       kLongStatus,
       true,
       {{&LiveUiState::registration_email, "Code sent to new.user@example.org"}}},
      {"create a UIN, step 2",
       step(RegistrationStep::kChooseAccount),
       {"Verified e-mail: new.user@example.org", "New UIN:", "100000", "Password:", "at least 10 characters",
        "Choose any available UIN from 100000 through 150000000.", "[Create account and sign in]",
        "[Start again]", "[Back to sign in]", "Ctrl-Q quits. Codes, tickets, and passwords are never logged."},
       "Choose an available UIN and create the account.",
       kLongStatus,
       true,
       {{&LiveUiState::registration_email, "Verified e-mail: new.user@example.org"},
        {&LiveUiState::desired_uin_text, "100000"}}},
      {"main",
       view(LiveView::kMain),
       // Zed's conversation is shown, so his two messages read as read; Contact 3's count stays.
       {"ZELK² TUI", "online", "Contacts", "> [+] Zed [birthday] [mobile]", "[a] Contact 3 (7)", "Zed (200002)",
        "Message:",
        "type a message", "Presence: Free for Chat", "F2 search", "F3 details", "F4 actions", "F5 requests (12)",
        "^S status", "^Q quit"},
       "Connecting to the service."},
      {"contact actions",
       about_zed(LiveView::kContactActions),
       {"Contact actions", "Zed (200002)", "Message", "Files [planned]", "Send contact [planned]", "History", "Info",
        "Back",
        "Files and contact-card transfer remain disabled until their end-to-end protocol and safety rules are "
        "implemented.",
        "Enter selects | Esc returns to contacts | Ctrl-Q quits"},
       "",
       "",
       false},
      {"directory",
       view(LiveView::kDirectory),
       {"Global directory", "Exact UIN:", "exact UIN", "Nickname:", "nickname", "First name:", "first name",
        "Last name:", "last name", "Public mail:", "public e-mail", "Age:", "minimum", "through", "maximum",
        "Online only", "[Search]", "Results", "(500000)", "Request:",
        "Hello, I would like", "[Add selected]", "[Info]", "[Next page]", "[Back]",
        "Search requires at least one field; * and ? wildcards are supported."},
       "Search the global directory by UIN or public profile fields.",
       "Search the global directory by UIN or public profile fields.",
       true,
       {{&LiveUiState::directory_uin_text, "exact UIN"},
        {&LiveUiState::directory_nickname, "nickname"},
        {&LiveUiState::directory_first_name, "first name"},
        {&LiveUiState::directory_last_name, "last name"},
        {&LiveUiState::directory_public_email, "public e-mail"},
        {&LiveUiState::directory_min_age_text, "minimum"},
        {&LiveUiState::directory_max_age_text, "maximum"},
        {&LiveUiState::contact_request_message, "Hello, I would like"}}},
      {"requests",
       view(LiveView::kRequests),
       {"Contact requests", "Pending", "Asker 0 (400000)", "Asker 4 (400004)", "Request", "Received:", "[Authorize]",
        "[Decline]", "[Info]",
        "[Back]", "Authorize adds both users; Decline does not add a contact."},
       "Review pending contact authorization requests."},
      {"profile editor",
       view(LiveView::kProfile),
       {"My details — UIN 200001", "Sections", "Main", "Home", "Work", "Social", "About", "Edit profile",
        "Public e-mail:", "[Save]", "[Reload]", "[Back]", "Arrows navigate; Right/Enter edits; Esc returns to Sections.",
        "Privacy settings are preserved exactly; the login e-mail is never shown here."},
       "Loading your profile.",
       "Profile update queued for the live session."},
      {"contact information",
       [](LiveUiState& s) {
         s.view_index = static_cast<int>(LiveView::kProfile);
         s.info_uin = kZedUin;
       },
       {"Contact info", "Zed (200002)", "Public e-mail: zed@example.test", "Esc returns | Ctrl-Q quits"},
       "Requesting the contact profile."},
      {"history",
       about_zed(LiveView::kHistory),
       {"Protected history", "Messages", "Zed: hello there", "Message", "From: Zed", "Time:", "Delivery: received",
        "[Back]", "2 messages", "Up/Down selects | Esc returns to actions | Ctrl-Q quits"},
       "Showing the locally protected conversation history.",
       kLongStatus,
       true,
       {},
       {"Delivery: received"}},
  };
}

void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

class ViewFitTest : public ::testing::TestWithParam<ViewCase> {};

// The live interface on doubles of the size, over the crowded model, with the case's view open.
std::unique_ptr<LiveUiState> OpenView(testing::LiveDoubles& doubles, const ViewCase& c, Size size) {
  doubles.width = size.width;
  doubles.height = size.height;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  testing::PutModel(*state, CrowdedModel());
  state->session_running = true;
  c.open(*state);
  return state;
}

TEST_P(ViewFitTest, EveryControlHintAndTheWholeStatusAreVisibleAtEverySize) {
  const ViewCase& c = GetParam();
  for (const Size size : kSizes) {
    testing::LiveDoubles doubles;
    std::unique_ptr<LiveUiState> state = OpenView(doubles, c, size);
    const bool smallest = size.width == 60 && size.height == 18;
    for (const std::string& status : {c.opening_status, smallest ? c.longest_status_at_60_by_18 : kLongStatus}) {
      state->status_line.Set(status);
      const DrawnScreen drawn = DrawLive(*state, size.width, size.height);
      const std::string text = ReadableText(drawn);
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                   "\n" + drawn.Dump());
      for (const std::string& shown : c.shown) EXPECT_NE(text.find(Collapsed(shown)), std::string::npos) << shown;
      if (c.status) {
        EXPECT_NE(text.find(Collapsed(" " + status)), std::string::npos) << "the whole status";
      }
      ExpectIntactBorder(drawn);
    }
    ShutdownLiveInterface(*state);
  }
}

// No view loses a control, a list row or a hint to a long text, at the smallest size as at the
// larger ones: a status of any length (a refusal's 512 bytes, in words and as one word) and every
// text that takes line breaks filled with many lines. The status shows its start and, when it does
// not fit the rows its view can spare, ends with "…".
TEST_P(ViewFitTest, NoControlIsLostToAStatusOrAnInputOfAnyLength) {
  const ViewCase& c = GetParam();
  std::string words = "Refused:";
  for (int i = 0; words.size() + 10 <= 512; ++i) words += " because" + std::to_string(i);
  const std::string one_word = "Refused:" + std::string(504, 'x');
  std::string lines = "first line";
  for (int i = 0; i < 12; ++i) lines += "\nline " + std::to_string(i);
  std::vector<std::string> shown;
  for (const std::string& text : c.shown) {
    const auto holds = [&](const auto& fill) { return fill.second == text; };
    if (std::none_of(c.fills.begin(), c.fills.end(), holds)) shown.push_back(text);
  }
  for (const Size size : kSizes) {
    testing::LiveDoubles doubles;
    std::unique_ptr<LiveUiState> state = OpenView(doubles, c, size);
    for (const auto& fill : c.fills) (*state).*(fill.first) = lines;
    const bool smallest = size.width == 60 && size.height == 18;
    for (const std::string& status : {words, one_word}) {
      state->status_line.Set(status);
      const DrawnScreen drawn = DrawLive(*state, size.width, size.height);
      const std::string text = ReadableText(drawn);
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                   "\n" + drawn.Dump());
      for (const std::string& control : shown) {
        const auto& below = c.in_pane_below_kept_rows;
        if (smallest && std::find(below.begin(), below.end(), control) != below.end()) continue;
        EXPECT_NE(text.find(Collapsed(control)), std::string::npos) << control;
      }
      if (!c.fills.empty()) {
        EXPECT_NE(text.find("first line"), std::string::npos);
      }
      if (c.status) {
        EXPECT_NE(text.find(" Refused:"), std::string::npos) << "the start of the status";
        // (Without blanks: a word broken across rows reads as one.)
        const auto blankless = [](std::string t) {
          t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
          return t;
        };
        if (blankless(text).find(blankless(status)) == std::string::npos) {
          EXPECT_NE(text.find("…"), std::string::npos) << "a status cut short ends with an ellipsis";
        }
      }
      ExpectIntactBorder(drawn);
    }
    ShutdownLiveInterface(*state);
  }
}

// The longest address an account may have: 254 bytes, 64 of them before the "@".
std::string LongestAddress() {
  std::string address = std::string(64, 'a') + "@";
  const std::string end = "tail-of-the-address.example";
  while (address.size() + 60 + end.size() < 254) address += std::string(59, 'b') + ".";
  return address + std::string(254 - address.size() - end.size() - 1, 'c') + "." + end;
}

// The account creation's code step with the longest address and a status of three rows at 60
// columns: at 60 x 18 the sentence that quotes the address takes only the rows the rest of the
// view leaves it and ends with "…", and the code input, its buttons, the hint and the whole
// status stay in view; at 80 x 24 the whole address fits.
TEST(AccountCreationFitTest, TheCodeStepCutsALongAddressBeforeItsControlsOrTheStatus) {
  const std::string address = LongestAddress();
  ASSERT_EQ(address.size(), 254u);
  const auto blankless = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  };
  struct Case {
    Size size;
    bool cut;
  };
  for (const Case c : {Case{{60, 18}, true}, Case{{80, 24}, false}}) {
    testing::LiveDoubles doubles;
    doubles.width = c.size.width;
    doubles.height = c.size.height;
    std::unique_ptr<LiveUiState> state = doubles.Build();
    state->view_index = static_cast<int>(LiveView::kCreateUin);
    state->registration_step = static_cast<int>(RegistrationStep::kEnterCode);
    state->registration_email = address;
    state->status_line.Set(kLongStatus);
    const DrawnScreen drawn = DrawLive(*state, c.size.width, c.size.height);
    const std::string text = ReadableText(drawn);
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "\n" + drawn.Dump());
    for (const char* shown : {"ZELK² TUI — create a new UIN", "Service:", "Code:", "8-digit code",
                              "[Verify e-mail]", "[Start again]", "[Back to sign in]",
                              "Ctrl-Q quits. Codes, tickets, and passwords are never logged."}) {
      EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(text.find(Collapsed(" " + kLongStatus)), std::string::npos) << "the whole status";
    EXPECT_NE(text.find(" Code sent to " + address.substr(0, 20)), std::string::npos);
    const int code_row = drawn.RowWith(" Code:");
    ASSERT_GE(code_row, 0);
    bool ellipsis_above_the_code = false;
    for (int y = 0; y < code_row; ++y) {
      ellipsis_above_the_code |= drawn.rows[static_cast<std::size_t>(y)].find("…") != std::string::npos;
    }
    EXPECT_EQ(ellipsis_above_the_code, c.cut);
    EXPECT_EQ(blankless(text).find(address) == std::string::npos, c.cut);
    ExpectIntactBorder(drawn);
    ShutdownLiveInterface(*state);
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ViewFitTest, ::testing::ValuesIn(ViewCases()),
                         [](const ::testing::TestParamInfo<ViewCase>& param) {
                           std::string name;
                           for (char ch : std::string(param.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
}  // namespace zelk::tui
