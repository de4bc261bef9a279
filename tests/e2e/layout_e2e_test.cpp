// Every view of the live client in a real terminal at the smallest size it accepts (60 x 18), the
// most common one (80 x 24) and a large one (200 x 60), against the stand-in service with a
// crowded world: 300 contacts, a 10 KB message, a message with a long word, a long "About" and a
// long request message. Each screen that tmux captures is read against what it must show: every
// control, hint and status text whole, the view's border intact, and every part of a long text
// reached with the keys (scrolled to its end, its tail is on screen). One client run per size
// walks through the views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr std::uint16_t kPort = ZELK_E2E_PORT;
constexpr const char* kClient = ZELK_TUI_STAND_IN_EXECUTABLE;

constexpr std::uint64_t kAnn = 200001;
constexpr std::uint64_t kZed = 200002;  // the first contact; writes the long messages
constexpr std::uint64_t kDan = 200004;  // asks to become a contact; has a long "About"
constexpr std::uint64_t kFirstPilot = 200100;
constexpr std::uint64_t kFirstFiller = 210000;  // "Contact 000" ...
constexpr int kFillerContacts = 300;
constexpr std::uint64_t kNewUin = 300001;
constexpr const char* kAnnEmail = "ann@example.org";
constexpr const char* kAnnPassword = "ann-password-1";
constexpr const char* kNewEmail = "new.user@example.org";

// A message with a word far wider than the conversation pane, a 10 KB message, a long request
// message and a long "About": each ends in a word that is only on screen once its end is.
const std::string kUrlMessage = "see https://example.test/" + std::string(60, 'p') + "/URLTAIL";
std::string TenKilobyteMessage() {
  std::string text = "opening words of a long letter";
  for (int i = 0; text.size() < 10'000; ++i) text += " word" + std::to_string(i);
  return text + " LETTERTAIL";
}
std::string LongRequestMessage() {
  std::string text = "Please add me";
  for (int i = 0; text.size() < 950; ++i) text += " because" + std::to_string(i);
  return text + " REQUESTTAIL";
}
std::string LongAbout() {
  std::string text = "About Dan";
  for (int i = 0; text.size() < 3'000; ++i) text += " hobby" + std::to_string(i);
  return text + " ABOUTTAIL";
}

Json World() {
  Json contacts = Json::array({{{"uin", kZed}, {"display_name", "Zed"}, {"presence", 2}}});
  for (int i = 0; i < kFillerContacts; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 3 - number.size(), '0');
    contacts.push_back({{"uin", kFirstFiller + static_cast<std::uint64_t>(i)},
                        {"display_name", "Contact " + number},
                        {"presence", 3}});
  }
  Json profiles = {{std::to_string(kAnn), {{"nickname", "Ann"}, {"about", "Tester"}}},
                   {std::to_string(kZed), {{"nickname", "Zed"}}},
                   {std::to_string(kDan), {{"nickname", "Dan"}, {"about", LongAbout()}}}};
  for (int i = 0; i < 25; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    profiles[std::to_string(kFirstPilot + static_cast<std::uint64_t>(i))] = {{"nickname", "Pilot " + number}};
  }
  return {{"accounts", {{{"email", kAnnEmail}, {"password", kAnnPassword}, {"uin", kAnn}, {"display_name", "Ann"}}}},
          {"contacts", {{std::to_string(kAnn), contacts}}},
          {"profiles", profiles},
          {"next_uin", kNewUin}};
}

// ---- Reading a captured screen ----

// The screen's lines as cells: every character the views draw here takes one cell.
std::vector<std::vector<std::string>> Cells(const std::string& screen) {
  std::vector<std::vector<std::string>> lines(1);
  for (std::size_t i = 0; i < screen.size();) {
    if (screen[i] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(screen[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    lines.back().push_back(screen.substr(i, length));
    i += length;
  }
  return lines;
}

bool IsFrame(const std::string& cell) {
  static const std::vector<std::string> kFrame = {"│", "─", "╭", "╮", "╰", "╯", "├", "┤", "┬", "┴", "┼", "┃", "╹", "╻"};
  for (const std::string& frame : kFrame) {
    if (cell == frame) return true;
  }
  return false;
}

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// The whole screen with frame characters and blanks taken out: a wrapped text reads as it was
// written, and a text cut or drawn over reads differently.
std::string Readable(const std::string& screen) {
  std::string out;
  for (const auto& line : Cells(screen)) {
    for (const std::string& cell : line) {
      if (!IsFrame(cell)) out += cell;
    }
    out += '\n';
  }
  return WithoutBlanks(out);
}

// The inside of the window whose title starts with title, row by row, as above.
std::string WindowText(const std::string& screen, const std::string& title) {
  const auto lines = Cells(screen);
  const std::vector<std::string> title_cells = Cells(title).front();
  for (std::size_t y = 0; y < lines.size(); ++y) {
    const auto& line = lines[y];
    for (std::size_t x = 0; x + title_cells.size() < line.size(); ++x) {
      if (line[x] != "╭" || !std::equal(title_cells.begin(), title_cells.end(), line.begin() + static_cast<long>(x) + 1)) {
        continue;
      }
      std::size_t right = x + 1;
      while (right < line.size() && line[right] != "╮") ++right;
      std::string inside;
      for (std::size_t row = y + 1; row < lines.size() && x < lines[row].size() && lines[row][x] != "╰"; ++row) {
        for (std::size_t k = x + 1; k < right && k < lines[row].size(); ++k) {
          if (!IsFrame(lines[row][k])) inside += lines[row][k];
        }
      }
      return WithoutBlanks(inside);
    }
  }
  return {};
}

// The view's outer border: corners on its first and last rows and a side at both ends of every
// row between (for the centred sign-in and account creation views, after the blanks around it).
::testing::AssertionResult BorderIntact(const std::string& screen) {
  auto lines = Cells(screen);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::size_t top = 0;
  const auto first_drawn = [](const std::vector<std::string>& line) {
    std::size_t x = 0;
    while (x < line.size() && line[x] == " ") ++x;
    return x;
  };
  while (top < lines.size() && (lines[top].empty() || lines[top][first_drawn(lines[top])] != "╭")) ++top;
  if (top == lines.size()) return ::testing::AssertionFailure() << "no top-left corner";
  if (lines[top].back() != "╮") return ::testing::AssertionFailure() << "no top-right corner";
  for (std::size_t y = top + 1; y < lines.size(); ++y) {
    const auto& line = lines[y];
    const std::size_t x = first_drawn(line);
    if (x == line.size()) return ::testing::AssertionFailure() << "row " << y << " is blank inside the border";
    if (line[x] == "╰") {
      return line.back() == "╯" ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << "no bottom-right corner on row " << y;
    }
    if ((line[x] != "│" && line[x] != "├") || (line.back() != "│" && line.back() != "┤")) {
      return ::testing::AssertionFailure() << "row " << y << " has lost a side of the border";
    }
  }
  return ::testing::AssertionFailure() << "no bottom-left corner";
}

struct Size {
  int width;
  int height;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class LayoutE2E : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = NewScenarioFolder(error);
    ASSERT_FALSE(dir_.empty()) << error;
    ASSERT_TRUE(stand_in_.Start(dir_, World(), kPort, error)) << error;
    terminal_ = std::make_unique<Terminal>(kClient, dir_ / "run", "--live", GetParam().width, GetParam().height);
    ASSERT_TRUE(terminal_->Launch(error)) << error;
  }

  void TearDown() override { EXPECT_EQ(EndScenario(terminal_, dir_), "") << "sanitizer reports of the client"; }

  // Waits until the screen shows every text whole (wrapped or not) and then reads its border.
  void ExpectScreen(const std::vector<std::string>& texts) {
    std::string screen;
    const bool shown = Eventually([&] {
      screen = terminal_->Screen();
      const std::string readable = Readable(screen);
      for (const std::string& text : texts) {
        if (readable.find(WithoutBlanks(text)) == std::string::npos) return false;
      }
      return true;
    });
    for (const std::string& text : texts) {
      EXPECT_NE(Readable(screen).find(WithoutBlanks(text)), std::string::npos) << text << "\n" << screen;
    }
    if (shown) {
      EXPECT_TRUE(BorderIntact(screen)) << screen;
    }
  }

  // Signs Ann in from the sign-in view as it opens and waits for the main view.
  void SignInAnn() {
    ExpectScreen({"secure sign in", "[Sign in]"});
    terminal_->Type(kAnnEmail);
    terminal_->Keys({"Down"});
    terminal_->Type(kAnnPassword);
    terminal_->Keys({"Down", "Enter"});
    ExpectScreen({"online", "Contacts", "Zed", "Presence:"});
  }

  // Waits until the window shows the text whole.
  bool WindowShows(const std::string& title, const std::string& text) {
    return Eventually([&] { return WindowText(terminal_->Screen(), title).find(WithoutBlanks(text)) != std::string::npos; });
  }

  std::string Window(const std::string& title) { return WindowText(terminal_->Screen(), title); }

  fs::path dir_;
  StandIn stand_in_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_P(LayoutE2E, EveryViewShowsItsControlsAndEveryLongTextCanBeReadToItsEnd) {
  Terminal& t = *terminal_;
  const std::string where = std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height);
  SCOPED_TRACE(where);

  // ---- Sign in, with a status long enough to wrap at 60 columns ----
  ExpectScreen({"secure sign in", "Service:", "E-mail:", "Password:", "[Sign in]", "[Create a new UIN]", "Saved UIN:",
                "[Resume saved session]", "[Forget saved session]", "Ctrl-Q quits. Passwords are never stored.",
                "Sign in to the official service or resume a saved UIN."});
  t.Keys({"Down", "Down", "Down", "Down"});
  t.Type("99");
  t.Keys({"Down", "Down", "Enter"});  // "Forget saved session"
  ExpectScreen({"[Sign in]", "[Create a new UIN]", "[Resume saved session]", "[Forget saved session]",
                "The saved session could not be removed: The session UIN is invalid.",
                "Ctrl-Q quits. Passwords are never stored."});

  // ---- The three steps of the account creation, then back ----
  t.Keys({"Up", "Up", "Up", "Enter"});  // through the saved UIN to "Create a new UIN"
  ExpectScreen({"create a new UIN", "Service:", "E-mail:", "A private login address receives an 8-digit verification code.",
                "[Send verification code]", "[Back to sign in]",
                "Ctrl-Q quits. Codes, tickets, and passwords are never logged.",
                "Enter a private login e-mail to receive an 8-digit code."});
  t.Type(kNewEmail);
  t.Keys({"Down", "Enter"});
  ExpectScreen({"Code sent to new.user@example.org", "Code:", "[Verify e-mail]", "[Start again]", "[Back to sign in]",
                "Enter the 8-digit code sent to your e-mail.",
                "Ctrl-Q quits. Codes, tickets, and passwords are never logged."});
  const std::string code = stand_in_.Post("/control/email-code", {{"email", kNewEmail}}).value("code", "");
  ASSERT_EQ(code.size(), 8u);
  t.Type(code);
  t.Keys({"Down", "Enter"});
  ExpectScreen({"Verified e-mail: new.user@example.org", "New UIN:", std::to_string(kNewUin), "Password:",
                "Choose any available UIN from 100000 through 150000000.", "[Create account and sign in]",
                "[Start again]", "[Back to sign in]", "Choose an available UIN and create the account.",
                "Ctrl-Q quits. Codes, tickets, and passwords are never logged."});
  t.Keys({"Down", "Down", "Down", "Down", "Enter"});  // from the filled-in UIN to "Back to sign in"
  ExpectScreen({"secure sign in", "Account creation cancelled. No account was changed."});

  // ---- The main view with 300 contacts and the presence and every key hint in the footer ----
  t.Keys({"Up", "Up", "Up"});  // from "Create a new UIN" to the e-mail
  t.Type(kAnnEmail);
  t.Keys({"Down"});
  t.Type(kAnnPassword);
  t.Keys({"Down", "Enter"});
  ExpectScreen({"ZELK² TUI", "online", "Contacts", "Zed", "Contact 000", "Message:", "type a message", "Presence:",
                "F2 search", "F3 details", "F4 actions", "F5 requests", "^S status", "^Q quit"});

  // A word wider than the pane wraps and is read whole in the conversation.
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kZed}, {"to", kAnn}, {"text", kUrlMessage}}).is_object());
  EXPECT_TRUE(WindowShows(" Zed (200002) ", "Zed: " + kUrlMessage)) << t.Screen();
  // A 10 KB message taller than the pane shows its end, the newest text of the conversation.
  const std::string letter = TenKilobyteMessage();
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kZed}, {"to", kAnn}, {"text", letter}}).is_object());
  EXPECT_TRUE(WindowShows(" Zed (200002) ", "LETTERTAIL")) << t.Screen();
  EXPECT_EQ(Window(" Zed (200002) ").find("openingwords"), std::string::npos) << t.Screen();
  EXPECT_TRUE(BorderIntact(t.Screen())) << t.Screen();

  // ---- Contact actions, and the 10 KB message read to its end in the history ----
  t.Keys({"F4"});
  ExpectScreen({"Contact actions", "Zed (200002)", "Message", "Files [planned]", "Send contact [planned]", "History",
                "Info", "Back",
                "Files and contact-card transfer remain disabled until their end-to-end protocol and safety rules "
                "are implemented.",
                "Enter selects | Esc returns to contacts | Ctrl-Q quits"});
  t.Keys({"Down", "Down", "Down", "Enter"});
  ExpectScreen({"Protected history", "Messages", "[Back]", "2 messages",
                "Up/Down selects | Esc returns to actions | Ctrl-Q quits"});
  EXPECT_TRUE(WindowShows(" Message ", "From: Zed")) << t.Screen();
  EXPECT_TRUE(WindowShows(" Message ", "Delivery: received")) << t.Screen();
  t.Keys({"Down"});  // the 10 KB message, the newest
  EXPECT_TRUE(WindowShows(" Message ", "opening words")) << t.Screen();
  t.Keys({"Down"});  // into its details
  t.End();
  EXPECT_TRUE(WindowShows(" Message ", "LETTERTAIL")) << t.Screen();
  // The headers stay above the end of the text.
  EXPECT_NE(Window(" Message ").find("From:Zed"), std::string::npos) << t.Screen();
  EXPECT_EQ(Window(" Message ").find("openingwords"), std::string::npos) << t.Screen();
  t.Keys({"PPage"});
  EXPECT_TRUE(Eventually([&] { return Window(" Message ").find("LETTERTAIL") == std::string::npos; })) << t.Screen();
  t.Home();
  EXPECT_TRUE(WindowShows(" Message ", "opening words")) << t.Screen();
  EXPECT_TRUE(WindowShows(" Message ", "From: Zed")) << t.Screen();
  ExpectScreen({"[Back]", "2 messages", "Up/Down selects | Esc returns to actions | Ctrl-Q quits"});
  t.Keys({"Escape"});
  ExpectScreen({"Contact actions"});
  t.Keys({"Escape"});
  ExpectScreen({"Presence:"});

  // ---- The directory: every control, and result labels whole in the narrow results window ----
  t.Keys({"F2"});
  ExpectScreen({"Global directory", "Exact UIN:", "Nickname:", "First name:", "Last name:", "Public mail:", "Age:",
                "through", "Online only", "[Search]", "Results", "Request:", "[Add selected]",
                "[Info]", "[Next page]", "[Back]", "Search requires at least one field; * and ? wildcards are supported."});
  EXPECT_TRUE(WindowShows(" Results ", "No results yet.")) << t.Screen();
  t.Keys({"Down"});
  t.Type("Pilot");
  for (int i = 0; i < 7; ++i) t.Keys({"Down"});  // to "Search"
  t.Keys({"Enter"});
  EXPECT_TRUE(WindowShows(" Results ", "Pilot 00 (200100)")) << t.Screen();
  ExpectScreen({"[Search]", "Online only", "[Add selected]", "[Next page]",
                "Search requires at least one field; * and ? wildcards are supported."});
  t.Keys({"Escape"});
  ExpectScreen({"Presence:"});

  // ---- A long request message read to its end, and the sender's long "About" ----
  const std::string request_message = LongRequestMessage();
  ASSERT_TRUE(stand_in_.Post("/control/request-contact", {{"from", kDan}, {"to", kAnn}, {"message", request_message}})
                  .is_object());
  ExpectScreen({"F5 requests (1)"});
  t.Keys({"F5"});
  ExpectScreen({"Contact requests", "Pending", "Dan (200004)", "Request", "[Authorize]", "[Decline]", "[Info]",
                "[Back]", "Authorize adds both users; Decline does not add a contact."});
  EXPECT_TRUE(WindowShows(" Request ", "Received:")) << t.Screen();
  EXPECT_TRUE(WindowShows(" Request ", "Please add me")) << t.Screen();
  t.Keys({"Down"});  // into the details
  t.End();
  EXPECT_TRUE(WindowShows(" Request ", "REQUESTTAIL")) << t.Screen();
  t.Home();
  EXPECT_TRUE(WindowShows(" Request ", "Please add me")) << t.Screen();
  t.End();
  t.Keys({"Down", "Right", "Right", "Enter"});  // past the details' end to the buttons, "Info"
  ExpectScreen({"Contact info", "Dan (200004)", "About:", "Esc returns | Ctrl-Q quits"});
  t.End();
  ExpectScreen({"ABOUTTAIL", "Esc returns | Ctrl-Q quits"});
  t.Home();
  ExpectScreen({"Dan (200004)", "About: About Dan"});
  t.Keys({"Escape"});
  ExpectScreen({"Contact requests", "[Authorize]"});

  // ---- The own profile editor ----
  t.Keys({"F3"});
  ExpectScreen({"My details — UIN 200001", "Sections", "Main", "Home", "Work", "Social", "About", "Edit profile",
                "Public e-mail:", "[Save]", "[Reload]", "[Back]",
                "Arrows navigate; Right/Enter edits; Esc returns to Sections.",
                "Privacy settings are preserved exactly; the login e-mail is never shown here."});

  t.Keys({"C-q"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Screen();
}

// ---- Long texts at the sizes where they used to hide the view ----

class LayoutAtSixtyByEighteen : public LayoutE2E {};
class LayoutAtEightyByTwentyFour : public LayoutE2E {};

// The service refuses a directory search with 500 characters (a refusal carries up to 512 bytes):
// the directory keeps its whole form, the results window, the request row, the buttons and the
// hint, and the refusal, cut after a word, ends with "…"; back in the main view the contact list
// and the conversation keep their rows beside the same status.
TEST_P(LayoutAtSixtyByEighteen, ARefusalOfFiveHundredCharactersLeavesEveryViewWhole) {
  Terminal& t = *terminal_;
  SignInAnn();
  std::string refusal = "The directory refused this search:";
  for (int i = 0; refusal.size() + 9 <= 500; ++i) refusal += " because" + std::to_string(i);
  ASSERT_TRUE(stand_in_
                  .Post("/control/rule", {{"frame", "directory_search_request"},
                                          {"what", "protocol_error"},
                                          {"code", "directory_refused"},
                                          {"message", refusal}})
                  .is_object());
  t.Keys({"F2"});
  ExpectScreen({"Global directory", "[Search]"});
  t.Keys({"Down"});
  t.Type("Pilot");
  for (int i = 0; i < 7; ++i) t.Keys({"Down"});  // to "Search"
  t.Keys({"Enter"});
  ExpectScreen({"Global directory", "Exact UIN:", "Nickname:", "Pilot", "First name:", "Last name:", "Public mail:",
                "Age:", "through", "Online only", "[Search]", "Results", "No results", "Request:", "[Add selected]",
                "[Info]", "[Next page]", "[Back]",
                "Search requires at least one field; * and ? wildcards are supported.",
                "The directory refused this search: because0", "…"});
  EXPECT_EQ(Readable(t.Screen()).find(WithoutBlanks(refusal)), std::string::npos) << "cut short at 60 x 18";

  t.Keys({"Escape"});
  ExpectScreen({"online", "Contacts", "Zed", "Contact 000", "Contact 001", "Contact 002", "Contact 003",
                "Message:", "Presence:", "F2 search", "^Q quit", "The directory refused this search: because0", "…"});
  t.Keys({"C-q"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Screen();
}

// Messages taller than the conversation pane, one received and one sent: the pane shows each
// one's end, the newest text of the conversation, and the sent one's delivery state after it.
TEST_P(LayoutAtEightyByTwentyFour, AMessageTallerThanThePaneShowsItsEndAndASentOneItsState) {
  Terminal& t = *terminal_;
  SignInAnn();
  const auto letter = [](const std::string& tail) {
    std::string text = "opening words of a long letter";
    for (int i = 0; text.size() < 1300; ++i) text += " word" + std::to_string(i);
    return text + " " + tail;
  };
  ASSERT_TRUE(
      stand_in_.Post("/control/deliver", {{"from", kZed}, {"to", kAnn}, {"text", letter("RECEIVEDTAIL")}}).is_object());
  EXPECT_TRUE(WindowShows(" Zed (200002) ", "RECEIVEDTAIL")) << t.Screen();
  EXPECT_EQ(Window(" Zed (200002) ").find("openingwords"), std::string::npos) << t.Screen();

  t.Keys({"Enter"});  // Zed is highlighted: to the message input
  t.Type(letter("SENTTAIL"));
  t.Keys({"Enter"});
  // The state follows the text on the pane's last row: "…SENTTAIL [server accepted]" or on a
  // row of its own below it.
  EXPECT_TRUE(Eventually([&] {
    const std::string pane = Window(" Zed (200002) ");
    return pane.find("SENTTAIL[") != std::string::npos && pane.back() == ']';
  })) << t.Screen();
  EXPECT_EQ(Window(" Zed (200002) ").find("openingwords"), std::string::npos) << t.Screen();
  EXPECT_EQ(Window(" Zed (200002) ").find("RECEIVEDTAIL"), std::string::npos) << t.Screen();
  EXPECT_TRUE(BorderIntact(t.Screen())) << t.Screen();
  t.Keys({"C-q"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Screen();
}

INSTANTIATE_TEST_SUITE_P(Size, LayoutAtSixtyByEighteen, ::testing::Values(Size{60, 18}),
                         [](const ::testing::TestParamInfo<Size>&) { return std::string("60x18"); });
INSTANTIATE_TEST_SUITE_P(Size, LayoutAtEightyByTwentyFour, ::testing::Values(Size{80, 24}),
                         [](const ::testing::TestParamInfo<Size>&) { return std::string("80x24"); });

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutE2E, ::testing::Values(Size{60, 18}, Size{80, 24}, Size{200, 60}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                           return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
                         });

}  // namespace
}  // namespace zelk::e2e
