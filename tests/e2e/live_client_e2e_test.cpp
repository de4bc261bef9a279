// The live client end to end, as a person uses it: zelk-tui --live in a real terminal (a private
// tmux server), against the stand-in service on loopback, with a real Secret Service and a real
// encrypted history. Each scenario runs under testing/with-keyring.sh, so its keyring and data
// folder are its own; after the runs the keyring items and the history file are read back with
// secret-tool and the sqlcipher shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

constexpr std::uint16_t kPort = ZELK_E2E_PORT;
constexpr const char* kClient = ZELK_TUI_STAND_IN_EXECUTABLE;

constexpr std::uint64_t kAnn = 200001;    // the person at the keyboard
constexpr std::uint64_t kCleo = 200003;   // the first contact; the service confirms her deliveries at once
constexpr std::uint64_t kBob = 200002;    // the second contact; the script confirms his deliveries
constexpr std::uint64_t kDan = 200004;    // asks Ann to become a contact
constexpr std::uint64_t kEve = 200005;    // a new account without contacts
constexpr std::uint64_t kStranger = 100121;  // on no contact list of Ann's
constexpr std::uint64_t kFirstPilot = 200100;  // directory entries "Pilot 00" ...
constexpr int kPilots = 25;                    // more than one page of 20
constexpr std::uint64_t kNewUin = 300001;      // offered to a new registration
constexpr const char* kAnnEmail = "ann@example.org";
constexpr const char* kAnnPassword = "ann-password-1";
constexpr const char* kEveEmail = "eve@example.org";
constexpr const char* kEvePassword = "eve-password-1";

const std::string kSignInPrompt = "Sign in to the official service or resume a saved UIN.";

// Ann's world: her account and profile, two contacts, one more account that will ask to be a
// contact, Eve's account without contacts, and a directory of pilots. Status texts that a session
// event may replace at once are not waited for; the screen's rows and the service's report are.
Json World() {
  Json profiles = {{std::to_string(kAnn),
                    {{"public_email", "ann@example.net"},
                     {"nickname", "Ann"},
                     {"first_name", "Ann"},
                     {"about", "Tester"}}},
                   {std::to_string(kBob), {{"nickname", "Bob"}}},
                   {std::to_string(kCleo), {{"nickname", "Cleo"}}},
                   {std::to_string(kDan), {{"nickname", "Dan"}}}};
  for (int i = 0; i < kPilots; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    profiles[std::to_string(kFirstPilot + i)] = {{"nickname", "Pilot " + number}};
  }
  return {{"accounts",
           {{{"email", kAnnEmail}, {"password", kAnnPassword}, {"uin", kAnn}, {"display_name", "Ann"}},
            {{"email", kEveEmail}, {"password", kEvePassword}, {"uin", kEve}, {"display_name", "Eve"}}}},
          {"contacts",
           {{std::to_string(kAnn),
             {{{"uin", kCleo}, {"display_name", "Cleo"}, {"presence", 2}},
              {{"uin", kBob}, {"display_name", "Bob"}, {"presence", 2}}}}}},
          {"profiles", profiles},
          {"confirm_deliveries_for", {kCleo}},
          {"next_uin", kNewUin}};
}

// The wire value of each presence name the main view shows.
const std::map<std::string, int> kWirePresence = {{"Offline", 1}, {"Online", 2},        {"Away", 3},
                                                  {"N/A", 4},     {"Occupied", 5},      {"DND", 6},
                                                  {"Free for Chat", 7}, {"Invisible", 8}};

std::string PresenceShown(const std::string& screen) {
  const std::size_t at = screen.find("Presence: ");
  if (at == std::string::npos) return {};
  for (const auto& [name, wire] : kWirePresence) {
    if (screen.compare(at + 10, name.size(), name) == 0) return name;
  }
  return {};
}

class LiveClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = NewScenarioFolder(error);
    ASSERT_FALSE(dir_.empty()) << error;
    ASSERT_TRUE(stand_in_.Start(dir_, World(), kPort, error)) << error;
  }

  void TearDown() override { EXPECT_EQ(EndScenario(terminals_, dir_), "") << "sanitizer reports of the clients"; }

  // A new run of the client in its own terminal (the previous one has ended); it opens with the
  // sign-in view, which each scenario waits for.
  Terminal& Launch(int width = Terminal::kWidth, int height = Terminal::kHeight) {
    terminals_.push_back(std::make_unique<Terminal>(kClient, dir_ / ("run" + std::to_string(terminals_.size() + 1)),
                                                    "--live", width, height));
    Terminal& terminal = *terminals_.back();
    std::string error;
    EXPECT_TRUE(terminal.Launch(error)) << error;
    return terminal;
  }

  // From the first screen: e-mail, password, "Sign in".
  static void SubmitSignIn(const Terminal& terminal, const std::string& email, const std::string& password) {
    terminal.Type(email);
    terminal.Keys({"Down"});
    terminal.Type(password);
    terminal.Keys({"Down", "Enter"});
  }

  // The service's last frame after a sign-in answers the presence the new session announced. Once
  // its update is on the status line, no frame of the sign-in is left to replace a sentence a
  // scenario's keys bring there.
  static void WaitForThePresenceAnswer(const Terminal& terminal) {
    ASSERT_TRUE(terminal.Shows("Session state updated.")) << terminal.Screen();
  }

  // Signs Ann in and waits for the main view online with her contacts.
  void SignInAnn(const Terminal& terminal) {
    SubmitSignIn(terminal, kAnnEmail, kAnnPassword);
    ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
    ASSERT_TRUE(terminal.Shows("Bob")) << terminal.Screen();
    ASSERT_NO_FATAL_FAILURE(WaitForThePresenceAnswer(terminal));
  }

  // From the first screen: the saved UIN, "Resume saved session".
  static void ResumeSaved(const Terminal& terminal, std::uint64_t uin) {
    terminal.Keys({"Down", "Down", "Down", "Down"});
    terminal.Type(std::to_string(uin));
    terminal.Keys({"Down", "Enter"});
  }

  // In the main view with the contact menu focused: the n-th contact (0 first), into its input.
  static void OpenConversation(const Terminal& terminal, int n) {
    for (int i = 0; i < n; ++i) terminal.Keys({"Down"});
    terminal.Keys({"Enter"});
  }

  // F2, "Pilot" in the nickname, "Search" (seven Downs below it): the first page of pilots.
  static void SearchThePilots(const Terminal& terminal) {
    terminal.Keys({"F2"});
    ASSERT_TRUE(terminal.Shows(" Global directory ")) << terminal.Screen();
    terminal.Keys({"Down"});  // from the exact UIN to the nickname
    terminal.Type("Pilot");
    for (int i = 0; i < 7; ++i) terminal.Keys({"Down"});  // to "Search"
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.Shows("Pilot 00 (200100)")) << terminal.Screen();
  }

  // A new account's first screen has no contact: what is typed goes into the message input, and
  // Enter there asks for a contact.
  static void TypeOnTheFirstScreenOfANewAccount(const Terminal& terminal) {
    terminal.Keys({"Right"});
    terminal.Type("hello");
    ASSERT_TRUE(terminal.Shows(" Message: hello")) << terminal.Screen();
    terminal.Keys({"Enter"});
    ASSERT_TRUE(terminal.Shows("Select a contact first.")) << terminal.Screen();
  }

  // A stranger, on no contact list of Ann's, writes to her: a row for the stranger appears.
  void StrangerWrites(const Terminal& terminal) {
    ASSERT_TRUE(
        stand_in_.Post("/control/deliver", {{"from", kStranger}, {"to", kAnn}, {"text", "a word from afar"}}).is_object());
    ASSERT_TRUE(terminal.Shows("[-] UIN 100121 (1)")) << terminal.Screen();
  }

  static void SendTyped(const Terminal& terminal, const std::string& text) {
    terminal.Type(text);
    terminal.Keys({"Enter"});
  }

  void Quit(const Terminal& terminal) {
    terminal.Keys({"C-q"});
    EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Screen();
    EXPECT_EQ(terminal.ModesAfter(), terminal.ModesBefore()) << "terminal modes restored";
  }

  // Waits until the service holds this many messages with the text, each confirmed delivered.
  bool ServiceDelivered(const std::string& text) {
    return stand_in_.WaitUntil([&](const Json& state) {
      const std::vector<Json> stored = MessagesWithText(state, text);
      return stored.size() == 1 && stored[0].value("delivered", false);
    });
  }

  std::string ServiceMessageId(const std::string& text) {
    const std::vector<Json> stored = MessagesWithText(stand_in_.State(), text);
    return stored.size() == 1 ? stored[0].value("message_id", "") : "";
  }

  // Ann's contact list at the service from now on (sent at once to her open connections): Dan and
  // Cleo before Bob, all online. True when the service took it.
  bool SendContactsDanCleoBob() {
    return SendContacts({{{"uin", kDan}, {"display_name", "Dan"}, {"presence", 2}},
                         {{"uin", kCleo}, {"display_name", "Cleo"}, {"presence", 2}},
                         {{"uin", kBob}, {"display_name", "Bob"}, {"presence", 2}}});
  }

  // The service drops Ann's first connection and lists Dan, Cleo and Bob from then on; waits until
  // the client is back with that list on the screen.
  void DropAndReturnWithDanListed(const Terminal& terminal) {
    ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
    ASSERT_TRUE(SendContactsDanCleoBob());
    ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return state.value("hellos", 0) >= 2; }));
    ASSERT_TRUE(terminal.Shows("] Dan")) << "the service's list after the return:\n" << terminal.Screen();
  }

  // Ann's contact list at the service from now on, sent at once to her open connections.
  bool SendContacts(const Json& contacts) {
    return stand_in_.Post("/control/contacts", {{"uin", kAnn}, {"contacts", contacts}}).is_object();
  }

  static std::vector<KeyringItem> AnnItems() {
    return {{std::string(kHistoryKeySchema), "ZELK2 history key for UIN 200001"},
            {std::string(kSessionSchema), "ZELK2 session for UIN 200001"}};
  }

  fs::path dir_;
  StandIn stand_in_;
  std::vector<std::unique_ptr<Terminal>> terminals_;
};

const HistoryRow* RowWithBody(const std::vector<HistoryRow>& rows, const std::string& body) {
  for (const HistoryRow& row : rows) {
    if (row.body == body) return &row;
  }
  return nullptr;
}

// Sign in, go online, send and watch the message pass through its states, receive, change the
// presence, read the history view, quit; then the keyring and the encrypted file; then a second
// run resumes the saved session and shows the first run's conversation.
TEST_F(LiveClient, ChatsReadsHistoryQuitsAndResumesTheSavedSession) {
  Terminal& first = Launch();
  ASSERT_TRUE(first.Shows(kSignInPrompt)) << first.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(first));

  // Bob's client confirms deliveries only when the script says so, and the service keeps the
  // message back until released: each state stays on screen to be seen.
  ASSERT_TRUE(stand_in_.Post("/control/hold", {{"frame", "message_send"}}).is_object());
  OpenConversation(first, 1);
  SendTyped(first, "hello Bob");
  ASSERT_TRUE(first.ShowsLineWith({"You: hello Bob", "[pending]"})) << first.Screen();
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return FramesOf(state, "message_send").size() == 1; }));
  ASSERT_EQ(stand_in_.Post("/control/release", {{"frame", "message_send"}}).value("released", 0), 1);
  ASSERT_TRUE(first.ShowsLineWith({"You: hello Bob", "[server accepted]"})) << first.Screen();
  const std::string sent_id = ServiceMessageId("hello Bob");
  ASSERT_TRUE(stand_in_.Post("/control/confirm", {{"message_id", sent_id}}).value("confirmed", false));
  ASSERT_TRUE(first.ShowsLineWith({"You: hello Bob", "[delivered]"})) << first.Screen();

  // A message from Bob appears in the conversation and is acknowledged as delivered.
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", "hi Ann"}}).is_object());
  ASSERT_TRUE(first.Shows("Bob: hi Ann")) << first.Screen();
  EXPECT_TRUE(ServiceDelivered("hi Ann"));

  // Ctrl-S moves the presence on; the service hears the presence the screen shows.
  const std::string before = PresenceShown(first.Screen());
  first.Keys({"C-s"});
  std::string after;
  ASSERT_TRUE(Eventually([&] {
    after = PresenceShown(first.Screen());
    return !after.empty() && after != before;
  })) << first.Screen();
  EXPECT_TRUE(stand_in_.WaitUntil([&](const Json& state) {
    const std::vector<Json> updates = FramesOf(state, "presence_update");
    return !updates.empty() && updates.back().value("status", 0) == kWirePresence.at(after);
  })) << "the service never heard " << after;

  // The protected history of Bob: F4, "History". Each Esc waits for its view: an escape
  // sequence's first byte would otherwise swallow the next key.
  first.Keys({"F4"});
  ASSERT_TRUE(first.Shows(" Contact actions ")) << first.Screen();
  first.Keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(first.Shows(" Protected history ")) << first.Screen();
  EXPECT_TRUE(first.Shows("2 messages")) << first.Screen();
  EXPECT_TRUE(first.Shows("You: hello Bob")) << first.Screen();
  EXPECT_TRUE(first.Shows("Delivery: delivered")) << first.Screen();
  first.Keys({"Escape"});
  ASSERT_TRUE(first.Shows(" Contact actions ")) << first.Screen();
  first.Keys({"Escape"});
  ASSERT_TRUE(first.Shows("Presence: ")) << first.Screen();
  Quit(first);

  // The keyring holds Ann's session and her history key, nothing else; the key opens the file,
  // which holds both messages with their states and neither body in plain text.
  EXPECT_EQ(ClientKeyringItems(), AnnItems());
  EXPECT_EQ(KeyringSecret(kSessionSchema, kAnn).size(), 43u) << "a session token under Ann's UIN";
  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ReadHistory(kAnn, rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  const HistoryRow* sent = RowWithBody(rows, "hello Bob");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->sender, kAnn);
  EXPECT_EQ(sent->recipient, kBob);
  EXPECT_EQ(sent->server_message_id, sent_id);
  EXPECT_EQ(sent->delivery_state, 2);
  const HistoryRow* received = RowWithBody(rows, "hi Ann");
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->sender, kBob);
  EXPECT_EQ(received->recipient, kAnn);
  for (const char* body : {"hello Bob", "hi Ann"}) EXPECT_EQ(FilesContaining(body), std::vector<fs::path>()) << body;

  // The second run resumes from the keyring, without the password, and shows the conversation.
  Terminal& second = Launch();
  ASSERT_TRUE(second.Shows(kSignInPrompt)) << second.Screen();
  ResumeSaved(second, kAnn);
  ASSERT_TRUE(second.Shows(" online ")) << second.Screen();
  second.Keys({"Down"});  // Bob
  EXPECT_TRUE(second.ShowsLineWith({"You: hello Bob", "[delivered]"})) << second.Screen();
  EXPECT_TRUE(second.Shows("Bob: hi Ann")) << second.Screen();
  Quit(second);
  EXPECT_EQ(ClientKeyringItems(), AnnItems());
  EXPECT_EQ(FramesOf(stand_in_.State(), "message_send").size(), 1u) << "nothing was sent again";
}

TEST_F(LiveClient, AuthorizesAContactRequestThatArrivesDuringTheSession) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  const Json asked = stand_in_.Post("/control/request-contact", {{"from", kDan}, {"to", kAnn}, {"message", "Dan here"}});
  ASSERT_TRUE(asked.is_object());
  ASSERT_TRUE(terminal.Shows("F5 requests (1)")) << terminal.Screen();

  terminal.Keys({"F5"});
  ASSERT_TRUE(terminal.Shows(" Contact requests ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("Dan (200004)")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("Dan here")) << terminal.Screen();
  terminal.Keys({"Down", "Down", "Enter"});  // from the list through the request's details to "Authorize"
  ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) {
    const std::vector<Json> decisions = FramesOf(state, "contact_authorization_decision");
    return decisions.size() == 1 && decisions[0].value("accept", false) &&
           decisions[0].value("authorization_request_id", "") == asked.value("request_id", "");
  }));
  ASSERT_TRUE(terminal.Shows("No pending requests.")) << terminal.Screen();

  // Dan is a contact now.
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows("] Dan")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("F5 requests (1)"), std::string::npos) << terminal.Screen();
  Quit(terminal);
}

TEST_F(LiveClient, SearchesTheDirectoryPagesAndRequestsAContact) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_NO_FATAL_FAILURE(SearchThePilots(terminal));
  EXPECT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    const std::vector<Json> searches = FramesOf(state, "directory_search_request");
    return searches.size() == 1 && searches[0]["criteria"].size() == 1 &&
           searches[0]["criteria"][0].value("value", "") == "Pilot" && searches[0].value("cursor", "x").empty();
  }));

  // Down through the results menu (20 rows), the request message and the buttons until "Back",
  // the last; one up is "Next page".
  for (int i = 0; i < 40; ++i) terminal.Keys({"Down"});
  terminal.Keys({"Up", "Enter"});
  ASSERT_TRUE(terminal.Shows("Pilot 24 (200124)")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Pilot 00 (200100)"), std::string::npos) << terminal.Screen();

  // "Add selected" (two buttons up) asks the last pilot of the page, with the default message.
  terminal.Keys({"Up", "Up", "Enter"});
  EXPECT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    const std::vector<Json> requests = FramesOf(state, "contact_authorization_send");
    return requests.size() == 1 && requests[0].value("recipient", 0u) == kFirstPilot + kPilots - 1 &&
           requests[0].value("message", "") == "Hello, I would like to add you to my contact list.";
  }));
  Quit(terminal);
}

// A result in the middle of a page is added and opened from the keyboard: Tab leaves the results
// for the request message and the buttons with the highlight where the user put it, on the first
// page of twenty and on the next one; Shift-Tab comes back.
TEST_F(LiveClient, TabLeavesTheDirectoryResultsSoThatAResultInTheMiddleIsAddedAndOpened) {
  Terminal& terminal = Launch(80, 24);
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_NO_FATAL_FAILURE(SearchThePilots(terminal));

  // Tab from the result highlighted on the page shown: the request message, "Add selected", then
  // "Info" act on it; Esc from its information returns to it, highlighted. The nth request each.
  const auto add_and_open = [&](std::uint64_t uin, std::size_t nth) {
    terminal.Keys({"Tab", "Tab", "Enter"});
    ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) {
      const std::vector<Json> requests = FramesOf(state, "contact_authorization_send");
      return requests.size() == nth && requests.back().value("recipient", 0u) == uin;
    })) << terminal.Screen();
    terminal.Keys({"Tab", "Enter"});
    const std::uint64_t number = uin - kFirstPilot;
    const std::string label =
        "Pilot " + std::string(number < 10 ? "0" : "") + std::to_string(number) + " (" + std::to_string(uin) + ")";
    ASSERT_TRUE(terminal.Shows(" Contact info ")) << terminal.Screen();
    ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) {
      const std::vector<Json> gets = FramesOf(state, "profile_get_request");
      return gets.size() == nth && gets.back().value("profile_uin", 0u) == uin;
    })) << terminal.Screen();
    EXPECT_TRUE(terminal.ShowsLineWith({label})) << terminal.Screen();
    terminal.Keys({"Escape"});
    EXPECT_TRUE(terminal.ShowsLineWith({"> ", label})) << terminal.Screen();
  };

  // Into the results, Down three times: the fourth of twenty.
  terminal.Keys({"Tab", "Down", "Down", "Down"});
  ASSERT_TRUE(terminal.ShowsLineWith({"> ", "Pilot 03 (200103)"})) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(add_and_open(kFirstPilot + 3, 1));

  // "Next page" (four Tabs on); back with four Shift-Tabs and Up to the middle of its five.
  terminal.Keys({"Tab", "Tab", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(terminal.Shows("Pilot 24 (200124)")) << terminal.Screen();
  terminal.Keys({"BTab", "BTab", "BTab", "BTab", "Up"});
  ASSERT_TRUE(terminal.ShowsLineWith({"> ", "Pilot 22 (200122)"})) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(add_and_open(kFirstPilot + 22, 2));
  Quit(terminal);
}

TEST_F(LiveClient, LoadsEditsAndSavesTheOwnProfile) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));

  terminal.Keys({"F3"});
  ASSERT_TRUE(terminal.Shows(" My details — UIN 200001 ")) << terminal.Screen();
  ASSERT_TRUE(terminal.ShowsLineWith({"Nickname:", "Ann"})) << "the profile is loaded:\n" << terminal.Screen();
  // Into the Main section, down to the nickname, append to it.
  terminal.Keys({"Enter", "Down"});
  terminal.End();
  terminal.Type("-ed");
  ASSERT_TRUE(terminal.Shows("Ann-ed")) << terminal.Screen();
  // Down past the section's fields to the buttons, the first being "Save".
  for (int i = 0; i < 20; ++i) terminal.Keys({"Down"});
  terminal.Keys({"Enter"});
  EXPECT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    const std::vector<Json> updates = FramesOf(state, "profile_update_request");
    return updates.size() == 1 && updates[0].value("revision", 0u) == 1u &&
           updates[0]["profile"].value("nickname", "") == "Ann-ed" &&
           updates[0]["profile"].value("about", "") == "Tester";
  }));
  Quit(terminal);
}

// In the loaded editor one arrow moves one field, wherever the cursor stands in a field's text;
// Save sends each text in the field it was typed in.
TEST_F(LiveClient, InTheProfileEditorOneArrowMovesOneField) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));

  terminal.Keys({"F3"});
  ASSERT_TRUE(terminal.ShowsLineWith({"Public e-mail:", "ann@example.net"})) << terminal.Screen();
  ASSERT_TRUE(terminal.ShowsLineWith({"Nickname:", "Ann"})) << terminal.Screen();
  // Into the public e-mail (its cursor on the "a"), one Down, a letter: the nickname's.
  terminal.Keys({"Enter", "Down"});
  terminal.Type("Z");
  ASSERT_TRUE(terminal.ShowsLineWith({"Nickname:", "ZAnn"})) << terminal.Screen();
  // Four more to the birth date; four Up back to the nickname, behind the Z.
  terminal.Keys({"Down", "Down", "Down", "Down"});
  terminal.Type("1990-05-17");
  ASSERT_TRUE(terminal.ShowsLineWith({"Birth date:", "1990-05-17"})) << terminal.Screen();
  terminal.Keys({"Up", "Up", "Up", "Up"});
  terminal.Type("Y");
  ASSERT_TRUE(terminal.ShowsLineWith({"Nickname:", "ZYAnn"})) << terminal.Screen();
  // Six Down from the nickname reach the section's last field, the seventh "Save".
  for (int i = 0; i < 7; ++i) terminal.Keys({"Down"});
  terminal.Keys({"Enter"});
  EXPECT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    const std::vector<Json> updates = FramesOf(state, "profile_update_request");
    return updates.size() == 1 && updates[0]["profile"].value("public_email", "") == "ann@example.net" &&
           updates[0]["profile"].value("nickname", "") == "ZYAnn" &&
           updates[0]["profile"].value("first_name", "") == "Ann" &&
           updates[0]["profile"].value("last_name", "") == "" &&
           updates[0]["profile"].value("birth_date", "") == "1990-05-17";
  })) << terminal.Screen();
  Quit(terminal);
}

TEST_F(LiveClient, WrongPasswordShowsTheServiceSentenceAndStoresNothing) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  SubmitSignIn(terminal, kAnnEmail, "not-the-password");
  ASSERT_TRUE(terminal.Shows("The e-mail address or password is wrong.")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" secure sign in ")) << terminal.Screen();
  Quit(terminal);
  EXPECT_EQ(ClientKeyringItems(), std::vector<KeyringItem>());
  EXPECT_FALSE(fs::exists(HistoryFile(kAnn)));
}

TEST_F(LiveClient, CreatesAnAccountWithTheCodeTheServiceMailed) {
  const std::string email = "new.user@example.org";
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  terminal.Type(email);
  terminal.Keys({"Down", "Down", "Down", "Enter"});  // "Create a new UIN"
  ASSERT_TRUE(terminal.Shows("Enter a private login e-mail to receive an 8-digit code.")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows(email)) << "the sign-in e-mail fills the first step:\n" << terminal.Screen();
  // One Down from the filled-in e-mail, wherever its cursor stands.
  terminal.Keys({"Down", "Enter"});  // "Send verification code"
  ASSERT_TRUE(terminal.Shows("Enter the 8-digit code sent to your e-mail.")) << terminal.Screen();

  const std::string code = stand_in_.Post("/control/email-code", {{"email", email}}).value("code", "");
  ASSERT_EQ(code.size(), 8u);
  terminal.Type(code);
  terminal.Keys({"Down", "Enter"});  // "Verify e-mail"
  ASSERT_TRUE(terminal.Shows("Choose an available UIN and create the account.")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows(std::to_string(kNewUin))) << "the suggested UIN:\n" << terminal.Screen();
  terminal.Keys({"Down"});
  terminal.Type("new-password-1");
  terminal.Keys({"Down", "Enter"});  // "Create account and sign in"
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(WaitForThePresenceAnswer(terminal));
  ASSERT_NO_FATAL_FAILURE(TypeOnTheFirstScreenOfANewAccount(terminal));

  const Json account = stand_in_.Post("/control/account", {{"email", email}});
  EXPECT_TRUE(account.value("exists", false));
  EXPECT_EQ(account.value("uin", 0u), kNewUin);
  Quit(terminal);
  EXPECT_EQ(ClientKeyringItems(),
            (std::vector<KeyringItem>{
                {std::string(kHistoryKeySchema), "ZELK2 history key for UIN 300001"},
                {std::string(kSessionSchema), "ZELK2 session for UIN 300001"}}));
  EXPECT_EQ(KeyringSecret(kSessionSchema, kNewUin).size(), 43u) << "a session token under the new UIN";
}

// At the smallest size: whenever a step of the account creation opens, also again after
// "Start again", what is typed next goes into its first input (the e-mail, the code, the UIN), so
// the keys that follow reach the step's controls as on the first visit; the hint wraps one column
// in.
TEST_F(LiveClient, AtSixtyByEighteenEveryAccountCreationStepOpensInItsFirstInput) {
  const std::string email = "again.user@example.org";
  Terminal& terminal = Launch(60, 18);
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  terminal.Type(email);
  terminal.Keys({"Down", "Down", "Down", "Enter"});  // "Create a new UIN"
  ASSERT_TRUE(terminal.Shows("Enter a private login e-mail")) << terminal.Screen();  // the status wraps here
  EXPECT_TRUE(terminal.Shows("│ logged.")) << "the hint's second row keeps its indent:\n" << terminal.Screen();
  const auto send_code = [&] {
    terminal.Keys({"Down", "Enter"});  // "Send verification code"
    ASSERT_TRUE(terminal.Shows("Enter the 8-digit code sent to your e-mail.")) << terminal.Screen();
  };
  const auto verify = [&] {
    const std::string code = stand_in_.Post("/control/email-code", {{"email", email}}).value("code", "");
    ASSERT_EQ(code.size(), 8u);
    terminal.Type(code);
    terminal.Keys({"Down", "Enter"});  // "Verify e-mail"
    ASSERT_TRUE(terminal.Shows("Choose an available UIN and create the account.")) << terminal.Screen();
  };

  ASSERT_NO_FATAL_FAILURE(send_code());
  terminal.Keys({"Down", "Down", "Enter"});  // from the code input to "Start again"
  ASSERT_TRUE(terminal.Shows("Enter the e-mail again to request")) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(send_code());
  ASSERT_NO_FATAL_FAILURE(verify());  // the code typed at once went into the code input

  terminal.Keys({"Down", "Down", "Down", "Enter"});  // from the UIN through the password and Create to "Start again"
  ASSERT_TRUE(terminal.Shows("Enter the e-mail again to request")) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(send_code());
  ASSERT_NO_FATAL_FAILURE(verify());
  terminal.Keys({"Down"});  // from the UIN to the password
  terminal.Type("new-password-1");
  terminal.Keys({"Down", "Enter"});  // "Create account and sign in"
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(TypeOnTheFirstScreenOfANewAccount(terminal));
  EXPECT_TRUE(stand_in_.Post("/control/account", {{"email", email}}).value("exists", false));
  Quit(terminal);
}

// At the smallest size, 33 pending requests with the tenth highlighted and its message of 250
// characters: Right takes the focus into its details without changing the highlight, End brings
// the message's end into view beside the sender and the time, Left returns to the list and Down
// highlights the next request. The same for a long message in the history.
TEST_F(LiveClient, AtSixtyByEighteenRightReadsARequestOrAMessageWholeAndLeftReturnsToTheList) {
  Terminal& terminal = Launch(60, 18);
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  std::string long_text = "Please add me";
  while (long_text.size() < 240) long_text += " because";
  long_text += " LONGTAIL";
  for (int i = 0; i < 33; ++i) {
    // The pilots, then requesters without a profile.
    const std::uint64_t from = i < kPilots ? kFirstPilot + static_cast<std::uint64_t>(i) : 210000 + static_cast<std::uint64_t>(i);
    ASSERT_TRUE(stand_in_.Post("/control/request-contact", {{"from", from}, {"to", kAnn}, {"message", i == 9 ? long_text : "hi"}})
                    .is_object());
  }
  ASSERT_TRUE(terminal.Shows("(33)")) << terminal.Screen();
  terminal.Keys({"F5"});
  ASSERT_TRUE(terminal.Shows(" Contact requests ")) << terminal.Screen();
  for (int i = 0; i < 9; ++i) terminal.Keys({"Down"});
  ASSERT_TRUE(terminal.Shows("Pilot 09 (200109)")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("Please add me")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("LONGTAIL"), std::string::npos) << terminal.Screen();
  terminal.Keys({"Right"});
  terminal.End();
  ASSERT_TRUE(terminal.Shows("LONGTAIL")) << terminal.Screen();
  EXPECT_TRUE(terminal.ShowsLineWith({"> Pilot 09 (200109)"})) << "the highlight stayed:\n" << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("Received:")) << terminal.Screen();
  terminal.Keys({"Left", "Down"});
  ASSERT_TRUE(terminal.ShowsLineWith({"> Pilot 10 (200110)"})) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("hi")) << terminal.Screen();

  // Thirty messages from Bob, the tenth long; his history, the tenth highlighted.
  for (int i = 0; i < 30; ++i) {
    const std::string text = i == 9 ? long_text : "note " + std::to_string(i);
    ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", text}}).is_object());
    ASSERT_TRUE(ServiceDelivered(text)) << text;  // one after the other, in this order
  }
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows("Presence: ")) << terminal.Screen();
  terminal.Keys({"Down", "F4"});  // Bob
  ASSERT_TRUE(terminal.Shows(" Contact actions ")) << terminal.Screen();
  terminal.Keys({"Down", "Down", "Down", "Enter"});  // "History"
  ASSERT_TRUE(terminal.Shows(" Protected history ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("30 messages")) << terminal.Screen();
  for (int i = 0; i < 9; ++i) terminal.Keys({"Down"});
  ASSERT_TRUE(terminal.ShowsLineWith({"> ", "Bob: Please add me"})) << terminal.Screen();
  terminal.Keys({"Right"});
  terminal.End();
  ASSERT_TRUE(terminal.Shows("LONGTAIL")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("From: Bob")) << terminal.Screen();
  EXPECT_TRUE(terminal.ShowsLineWith({"> ", "Bob: Please add me"})) << "the highlight stayed:\n" << terminal.Screen();
  terminal.Keys({"Left", "Down"});
  ASSERT_TRUE(terminal.ShowsLineWith({"> ", "Bob: note 10"})) << terminal.Screen();
  Quit(terminal);
}

// The service keeps a profile save back and the connection ends before its answer: the status
// line says that the answer was lost and what to do, and says so again once the session is back.
TEST_F(LiveClient, AProfileSaveWhoseAnswerTheConnectionLostSaysSo) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  terminal.Keys({"F3"});
  ASSERT_TRUE(terminal.ShowsLineWith({"Nickname:", "Ann"})) << "the profile is loaded:\n" << terminal.Screen();
  ASSERT_TRUE(stand_in_.Post("/control/hold", {{"frame", "profile_update_request"}}).is_object());
  terminal.Keys({"Enter"});
  for (int i = 0; i < 20; ++i) terminal.Keys({"Down"});  // past the section's fields to "Save"
  terminal.Keys({"Enter"});
  // The service has the save and keeps its answer back ("Saving your profile." may already have
  // given way to another status).
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return FramesOf(state, "profile_update_request").size() == 1; }));
  ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return state.value("hellos", 0) >= 2; }));
  ASSERT_TRUE(terminal.Shows("The answer to your profile save was lost. Reload your profile to see whether it was saved."))
      << terminal.Screen();
  Quit(terminal);
}

TEST_F(LiveClient, QuittingWhileTheSignInAnswerIsHeldClosesAtOnceAndStoresNothing) {
  ASSERT_TRUE(stand_in_.Post("/control/hold", {{"path", "/v2/auth/login"}}).is_object());
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  SubmitSignIn(terminal, kAnnEmail, kAnnPassword);
  ASSERT_TRUE(terminal.Shows("Signing in...")) << terminal.Screen();
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    for (const Json& request : state["http"]) {
      if (request.value("path", "") == "/v2/auth/login") return true;
    }
    return false;
  }));

  // The screen closes at once; the program waits for the request it cannot cancel.
  terminal.Keys({"C-q"});
  ASSERT_TRUE(Eventually([&] { return !terminal.FullScreen(); })) << terminal.Screen();
  EXPECT_TRUE(terminal.ProgramAlive());
  EXPECT_FALSE(terminal.ExitStatus().has_value());

  EXPECT_EQ(stand_in_.Post("/control/release", {{"path", "/v2/auth/login"}}).value("released", 0), 1);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.ModesAfter(), terminal.ModesBefore());
  // The service signed Ann in, but the answer arrived after the quit: no session, nothing stored.
  EXPECT_EQ(stand_in_.State().value("hellos", 1), 0);
  EXPECT_EQ(ClientKeyringItems(), std::vector<KeyringItem>());
  EXPECT_FALSE(fs::exists(HistoryFile(kAnn)));
}

// The connection ends while a message is pending, before or after the service took it; after the
// reconnect the message is sent again and stored and delivered exactly once.
class LiveClientDrop : public LiveClient, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveClientDrop, PendingMessageIsDeliveredExactlyOnceAfterTheReconnect) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_TRUE(stand_in_.Post("/control/rule", {{"frame", "message_send"}, {"what", GetParam()}}).is_object());
  OpenConversation(terminal, 0);  // Cleo
  SendTyped(terminal, "through the drop");
  ASSERT_TRUE(terminal.ShowsLineWith({"You: through the drop", "[delivered]"})) << terminal.Screen();

  const Json state = stand_in_.State();
  EXPECT_GE(state.value("hellos", 0), 2) << "the session reconnected";
  const std::vector<Json> stored = MessagesWithText(state, "through the drop");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].value("delivered", false));
  std::vector<Json> sends = FramesOf(state, "message_send");
  ASSERT_EQ(sends.size(), 2u) << "sent, then sent again after the reconnect";
  EXPECT_EQ(sends[0].value("client_message_id", ""), sends[1].value("client_message_id", ""));
  EXPECT_NE(sends[0].value("request_id", ""), sends[1].value("request_id", ""));
  Quit(terminal);

  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ReadHistory(kAnn, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].delivery_state, 2);
  EXPECT_EQ(rows[0].server_message_id, stored[0].value("message_id", ""));
}

INSTANTIATE_TEST_SUITE_P(BeforeOrAfterTheServiceStoredIt, LiveClientDrop,
                         ::testing::Values("drop_unprocessed", "drop_after_processing"));

// Killed while messages are pending; the next run resumes, and each goes out and is delivered
// exactly once.
TEST_F(LiveClient, MessagesPendingWhenKilledAreDeliveredOnceAfterTheRestart) {
  const std::vector<std::string> bodies = {"first before the kill", "second before the kill"};
  Terminal& first = Launch();
  ASSERT_TRUE(first.Shows(kSignInPrompt)) << first.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(first));
  ASSERT_TRUE(stand_in_.Post("/control/hold", {{"frame", "message_send"}}).is_object());
  OpenConversation(first, 0);  // Cleo
  for (const std::string& body : bodies) {
    SendTyped(first, body);
    ASSERT_TRUE(first.ShowsLineWith({"You: " + body, "[pending]"})) << first.Screen();
  }
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return FramesOf(state, "message_send").size() == 2; }));
  ASSERT_EQ(kill(first.ProgramPid(), SIGKILL), 0);
  ASSERT_NE(first.WaitForExit(), 0);
  // The service takes what it received before the kill; the client never heard the answers.
  EXPECT_EQ(stand_in_.Post("/control/release", {{"frame", "message_send"}}).value("released", 0), 2);

  Terminal& second = Launch();

  ASSERT_TRUE(second.Shows(kSignInPrompt)) << second.Screen();
  ResumeSaved(second, kAnn);
  ASSERT_TRUE(second.Shows(" online ")) << second.Screen();
  OpenConversation(second, 0);
  for (const std::string& body : bodies) {
    EXPECT_TRUE(second.ShowsLineWith({"You: " + body, "[delivered]"})) << second.Screen();
  }
  Quit(second);

  const Json state = stand_in_.State();
  for (const std::string& body : bodies) {
    const std::vector<Json> stored = MessagesWithText(state, body);
    ASSERT_EQ(stored.size(), 1u) << body;
    EXPECT_TRUE(stored[0].value("delivered", false)) << body;
  }
  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ReadHistory(kAnn, rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  for (const HistoryRow& row : rows) EXPECT_EQ(row.delivery_state, 2) << row.body;
}

// Bob's actions are open when the service sends a new contact list with Dan before him:
// "Message" opens Bob's conversation all the same, and what is typed reaches Bob.
TEST_F(LiveClient, MessageFromTheContactActionsReachesTheirContactAfterTheListChanged) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  terminal.Keys({"Down", "F4"});  // Bob, the second contact
  ASSERT_TRUE(terminal.Shows(" Bob (200002) ")) << terminal.Screen();
  // A status of this view's own first, so that the list's arrival can be seen replacing it.
  terminal.Keys({"Down", "Enter"});  // "Files [planned]"
  ASSERT_TRUE(terminal.Shows("Direct file transfer is planned and is not enabled yet.")) << terminal.Screen();
  terminal.Keys({"Up"});  // back on "Message"

  ASSERT_TRUE(SendContactsDanCleoBob());
  ASSERT_TRUE(terminal.Shows("The contact list was synchronized.")) << terminal.Screen();

  terminal.Keys({"Enter"});  // "Message"
  ASSERT_TRUE(terminal.ShowsLineWith({" Contacts ", " Bob (200002) "})) << "Bob's conversation:\n" << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("] Dan")) << terminal.Screen();
  SendTyped(terminal, "still for Bob");
  ASSERT_TRUE(stand_in_.WaitUntil(
      [](const Json& state) { return MessagesWithText(state, "still for Bob").size() == 1; }));
  const std::vector<Json> stored = MessagesWithText(stand_in_.State(), "still for Bob");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value("recipient", 0u), kBob);
  EXPECT_TRUE(terminal.ShowsLineWith({"You: still for Bob", "["})) << terminal.Screen();
  Quit(terminal);
}

// Bob, who never wrote, is highlighted and a message to him typed when the service sends a new
// contact list without him. Nothing typed may go to whoever now stands in that row: the focus
// stays in the input, which keeps the text and takes what is typed next, the status says why, and
// Enter sends nothing and says so again.
TEST_F(LiveClient, TextTypedForAContactThatLeftTheListGoesToNobodyElse) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 1);  // Cleo, Bob
  ASSERT_TRUE(terminal.Shows(" Bob (200002) ")) << terminal.Screen();
  terminal.Type("this is for the one who left");
  ASSERT_TRUE(terminal.Shows(" Message: this is for the one who left")) << terminal.Screen();

  ASSERT_TRUE(SendContacts({{{"uin", kDan}, {"display_name", "Dan"}, {"presence", 2}},
                            {{"uin", kCleo}, {"display_name", "Cleo"}, {"presence", 2}}}));
  ASSERT_TRUE(terminal.Shows("This contact is no longer in your contact list.")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("] Dan")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Bob"), std::string::npos) << terminal.Screen();

  // Typed on, the text goes on where it was; Enter sends it to nobody.
  terminal.Type(" (not sent) jk");
  ASSERT_TRUE(terminal.Shows(" Message: this is for the one who left (not sent) jk")) << terminal.Screen();
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.KeysTaken());
  EXPECT_TRUE(terminal.Shows("This contact is no longer in your contact list.")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" Message: this is for the one who left (not sent) jk")) << terminal.Screen();
  EXPECT_TRUE(FramesOf(stand_in_.State(), "message_send").empty());
  Quit(terminal);
}

// A new account without contacts types on its first screen when other users write to it: each
// sender's row appears, and every letter typed meanwhile lands in the message input, in order,
// the j and k that the contact list would take as Down and Up included. The highlight stays where
// the first row put it. Enter sends the text begun before any contact was shown to nobody, and
// says how to choose one, until a contact is chosen on the list.
TEST_F(LiveClient, WhatANewAccountTypesStaysInTheInputWhenItsFirstContactsWrite) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  SubmitSignIn(terminal, kEveEmail, kEvePassword);
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  terminal.Type("Hi, is anybody");
  ASSERT_TRUE(terminal.Shows(" Message: Hi, is anybody")) << terminal.Screen();

  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kEve}, {"text", "hello Eve"}}).is_object());
  ASSERT_TRUE(terminal.Shows("UIN 200002")) << terminal.Screen();
  terminal.Type(" there? jk");
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kCleo}, {"to", kEve}, {"text", "me too"}}).is_object());
  terminal.Type("jkj");
  ASSERT_TRUE(terminal.Shows("UIN 200003")) << terminal.Screen();
  terminal.Type(" jk");
  ASSERT_TRUE(terminal.Shows(" Message: Hi, is anybody there? jkjkj jk")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("> [-] UIN 200002")) << terminal.Screen();

  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.Shows("Choose the contact for this text first: press Esc,")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" Message: Hi, is anybody there? jkjkj jk")) << terminal.Screen();

  // Esc to the list, where the first sender is highlighted, and Right: the text goes to him.
  terminal.Keys({"Escape", "Right", "Enter"});
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) {
    return MessagesWithText(state, "Hi, is anybody there? jkjkj jk").size() == 1;
  }));
  const Json sent = MessagesWithText(stand_in_.State(), "Hi, is anybody there? jkjkj jk")[0];
  EXPECT_EQ(sent.value("sender", 0u), kEve);
  EXPECT_EQ(sent.value("recipient", 0u), kBob);
  Quit(terminal);
}

// The connection drops while a reply to Bob is being typed, and the service's list after the
// reconnect puts Dan and Cleo before him: the highlight is still on Bob, and the reply reaches him.
TEST_F(LiveClient, AfterAReconnectWithANewListTheHighlightIsStillOnItsContact) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 1);  // Bob
  terminal.Type("still for Bob");
  ASSERT_TRUE(terminal.Shows(" Message: still for Bob")) << terminal.Screen();

  ASSERT_NO_FATAL_FAILURE(DropAndReturnWithDanListed(terminal));
  ASSERT_TRUE(terminal.Shows("> [+] Bob")) << terminal.Screen();
  EXPECT_TRUE(terminal.ShowsLineWith({" Contacts ", " Bob (200002) "})) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" Message: still for Bob")) << terminal.Screen();

  terminal.Keys({"Enter"});
  ASSERT_TRUE(stand_in_.WaitUntil(
      [](const Json& state) { return MessagesWithText(state, "still for Bob").size() == 1; }));
  EXPECT_EQ(MessagesWithText(stand_in_.State(), "still for Bob")[0].value("recipient", 0u), kBob);
  Quit(terminal);
}

// The connection drops, round after round, while a reply to Bob is typed: Bob has no stored
// message, so the rebuilt session lists him only once the service's list arrives. Every letter
// typed through the drop and the return lands in the input, in order (the j and k that the list
// would take as Down and Up included), the highlight and the conversation stay on Bob, and the
// whole reply reaches him.
TEST_F(LiveClient, TypingThroughReconnectsKeepsEveryLetterAndTheChosenContact) {
  constexpr int kRounds = 4;
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 1);  // Bob
  std::string typed = "for Bob:";
  terminal.Type(typed);
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string mark = " round " + std::to_string(round);
    terminal.Type(mark);
    typed += mark;
    ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
    // Letters go on while the client reconnects and for a moment after the service greeted it.
    int after_hello = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (after_hello < 10 && std::chrono::steady_clock::now() < deadline) {
      terminal.Type(" jk");
      typed += " jk";
      if (stand_in_.State().value("hellos", 0) > round) ++after_hello;
    }
    ASSERT_EQ(after_hello, 10) << "the client reconnected";
    ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
    ASSERT_TRUE(terminal.Shows("> [+] Bob")) << terminal.Screen();
    EXPECT_TRUE(terminal.ShowsLineWith({" Contacts ", " Bob (200002) "})) << terminal.Screen();
  }
  terminal.Keys({"Enter"});
  ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) { return MessagesWithText(state, typed).size() == 1; }))
      << terminal.Screen();
  EXPECT_EQ(MessagesWithText(stand_in_.State(), typed)[0].value("recipient", 0u), kBob);
  Quit(terminal);
}

// A stranger, who is on no contact list of Ann's, writes; Ann opens the conversation and types a
// reply when the connection drops. After the return, once the service's list (which now names Dan
// too, and still not the stranger) has arrived, the stranger's row is still there after the
// service's contacts, with the highlight on it and its message read, since its conversation is
// shown; the conversation and the typed reply are there too, and the reply reaches the stranger.
TEST_F(LiveClient, AStrangersRowConversationAndTypedReplyStayThroughADrop) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_NO_FATAL_FAILURE(StrangerWrites(terminal));
  OpenConversation(terminal, 2);  // Cleo, Bob, the stranger
  ASSERT_TRUE(terminal.Shows(" UIN 100121 (100121) ")) << terminal.Screen();
  terminal.Type("a reply from before the drop");
  ASSERT_TRUE(terminal.Shows(" Message: a reply from before the drop")) << terminal.Screen();

  ASSERT_NO_FATAL_FAILURE(DropAndReturnWithDanListed(terminal));
  ASSERT_TRUE(terminal.Shows("> [-] UIN 100121  ")) << terminal.Screen();
  const std::string screen = terminal.Screen();
  EXPECT_LT(screen.find("] Bob"), screen.find("] UIN 100121")) << "after the service's contacts:\n" << screen;
  EXPECT_TRUE(terminal.ShowsLineWith({" Contacts ", " UIN 100121 (100121) "})) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("UIN 100121: a word from afar")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" Message: a reply from before the drop")) << terminal.Screen();

  terminal.Keys({"Enter"});
  ASSERT_TRUE(stand_in_.WaitUntil(
      [](const Json& state) { return MessagesWithText(state, "a reply from before the drop").size() == 1; }))
      << terminal.Screen();
  EXPECT_EQ(MessagesWithText(stand_in_.State(), "a reply from before the drop")[0].value("recipient", 0u), kStranger);
  EXPECT_TRUE(terminal.ShowsLineWith({"You: a reply from before the drop", "["})) << terminal.Screen();
  Quit(terminal);
}

// A stranger writes and Ann quits. The next run resumes the saved session: once the service's
// list has arrived (Cleo and Bob, who have no stored message, come only with it), the stranger's
// row is still listed after them, its conversation and its protected history can be opened, and
// nothing reads as unread (no read state is stored).
TEST_F(LiveClient, AStrangersRowAndConversationAreListedAfterARestart) {
  Terminal& first = Launch();
  ASSERT_TRUE(first.Shows(kSignInPrompt)) << first.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(first));
  ASSERT_NO_FATAL_FAILURE(StrangerWrites(first));
  ASSERT_TRUE(ServiceDelivered("a word from afar"));
  Quit(first);

  Terminal& second = Launch();
  ASSERT_TRUE(second.Shows(kSignInPrompt)) << second.Screen();
  ResumeSaved(second, kAnn);
  ASSERT_TRUE(second.Shows(" online ")) << second.Screen();
  ASSERT_TRUE(second.Shows("] Cleo")) << second.Screen();
  ASSERT_TRUE(second.Shows("] Bob")) << second.Screen();
  ASSERT_TRUE(second.Shows("[-] UIN 100121")) << "after the service's list:\n" << second.Screen();
  const std::string screen = second.Screen();
  EXPECT_LT(screen.find("] Bob"), screen.find("] UIN 100121")) << screen;
  EXPECT_EQ(screen.find("UIN 100121 (1)"), std::string::npos) << screen;

  second.Keys({"Down", "Down", "Down"});  // the last row, wherever the highlight began
  ASSERT_TRUE(second.Shows("> [-] UIN 100121")) << second.Screen();
  EXPECT_TRUE(second.ShowsLineWith({" Contacts ", " UIN 100121 (100121) "})) << second.Screen();
  EXPECT_TRUE(second.Shows("UIN 100121: a word from afar")) << second.Screen();
  second.Keys({"F4"});
  ASSERT_TRUE(second.Shows(" Contact actions ")) << second.Screen();
  second.Keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(second.Shows(" Protected history ")) << second.Screen();
  EXPECT_TRUE(second.Shows("a word from afar")) << second.Screen();
  second.Keys({"Escape"});
  ASSERT_TRUE(second.Shows(" Contact actions ")) << second.Screen();
  second.Keys({"Escape"});
  ASSERT_TRUE(second.Shows("Presence: ")) << second.Screen();
  Quit(second);
}

// Bob writes while Cleo's conversation is open, and the connection drops before Ann reads him.
// Once the service's list after the return has arrived (Dan is new on it), Bob's row still
// counts his message.
TEST_F(LiveClient, AnUnreadCountStillShowsAfterADropAndTheReturn) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 0);  // Cleo
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", "unread for now"}})
                  .is_object());
  ASSERT_TRUE(terminal.Shows("[+] Bob (1)")) << terminal.Screen();

  ASSERT_NO_FATAL_FAILURE(DropAndReturnWithDanListed(terminal));
  EXPECT_TRUE(terminal.Shows("[+] Bob (1)")) << terminal.Screen();
  EXPECT_TRUE(terminal.ShowsLineWith({" Contacts ", " Cleo (200003) "})) << terminal.Screen();
  Quit(terminal);
}

// Ann reads Bob's conversation while Cleo and Bob write: only Cleo's message counts. Showing
// Cleo's conversation reads it, and from then on Bob's count; a drop and the return (with the
// service's new list, Dan first) keep Bob's count and Cleo's conversation as the one being read.
TEST_F(LiveClient, UnreadCountsMarkWhatTheScreenHasNotShownThroughADrop) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  const auto deliver = [&](std::uint64_t from, const std::string& text) {
    ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", from}, {"to", kAnn}, {"text", text}}).is_object());
  };
  terminal.Keys({"Down"});
  ASSERT_TRUE(terminal.ShowsLineWith({" Contacts ", " Bob (200002) "})) << terminal.Screen();
  deliver(kCleo, "Cleo's first");
  deliver(kBob, "Bob's first");
  ASSERT_TRUE(terminal.Shows("Bob: Bob's first")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("[+] Cleo (1)")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Bob (1)"), std::string::npos) << terminal.Screen();

  terminal.Keys({"Up"});
  ASSERT_TRUE(terminal.Shows("Cleo: Cleo's first")) << terminal.Screen();
  deliver(kBob, "Bob's second");
  ASSERT_TRUE(terminal.Shows("[+] Bob (1)")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Cleo (1)"), std::string::npos) << terminal.Screen();

  ASSERT_NO_FATAL_FAILURE(DropAndReturnWithDanListed(terminal));
  EXPECT_TRUE(terminal.Shows("[+] Bob (1)")) << terminal.Screen();
  EXPECT_TRUE(terminal.ShowsLineWith({" Contacts ", " Cleo (200003) "})) << terminal.Screen();
  deliver(kCleo, "Cleo after the return");
  deliver(kBob, "Bob after the return");
  ASSERT_TRUE(terminal.Shows("[+] Bob (2)")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("Cleo: Cleo after the return")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Cleo (1)"), std::string::npos) << terminal.Screen();
  Quit(terminal);
}

// What the service answered stays on the screen through a drop: the page of results, from which
// "Next page" goes on, and a contact's information.
TEST_F(LiveClient, DirectoryResultsAndAContactsInformationStayThroughADrop) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  int hellos = 1;
  const auto drop_and_return = [&] {
    ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
    ++hellos;
    ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) { return state.value("hellos", 0) >= hellos; }));
    ASSERT_TRUE(terminal.Shows("The contact list was synchronized.")) << terminal.Screen();
  };

  ASSERT_NO_FATAL_FAILURE(SearchThePilots(terminal));
  ASSERT_NO_FATAL_FAILURE(drop_and_return());
  EXPECT_TRUE(terminal.Shows("Pilot 00 (200100)")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("No results yet."), std::string::npos) << terminal.Screen();
  // "Next page", one up from "Back", the last control, asks for the page after the one shown.
  for (int i = 0; i < 40; ++i) terminal.Keys({"Down"});
  terminal.Keys({"Up", "Enter"});
  ASSERT_TRUE(terminal.Shows("Pilot 24 (200124)")) << terminal.Screen();

  // Cleo's information, from her actions ("Info" is the fifth).
  terminal.Keys({"Escape", "F4", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(terminal.Shows(" Contact info ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("Cleo (200003)")) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(drop_and_return());
  EXPECT_TRUE(terminal.Shows("Cleo (200003)")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Waiting for the permitted profile fields"), std::string::npos)
      << terminal.Screen();
  Quit(terminal);
}

// The client never acknowledges a contact request it received, so the service sends every one
// still unanswered again at each new connection: after a drop the request is listed once.
TEST_F(LiveClient, APendingRequestIsListedOnceAfterAReconnect) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_TRUE(stand_in_.Post("/control/request-contact", {{"from", kDan}, {"to", kAnn}, {"message", "Dan here"}})
                  .is_object());
  ASSERT_TRUE(terminal.Shows("F5 requests (1)")) << terminal.Screen();

  ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
  ASSERT_TRUE(stand_in_.WaitUntil([](const Json& state) { return state.value("hellos", 0) >= 2; }));
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("F5 requests (1)")) << terminal.Screen();
  terminal.Keys({"F5"});
  ASSERT_TRUE(terminal.Shows(" Contact requests ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("> Dan (200004)")) << terminal.Screen();
  // One row in the list, and the same words heading its details.
  const std::string screen = terminal.Screen();
  int shown = 0;
  for (std::size_t at = screen.find("Dan (200004)"); at != std::string::npos;
       at = screen.find("Dan (200004)", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 2) << screen;
  Quit(terminal);
}

// A new account's first message arrives: its sender is drawn highlighted with the conversation
// open, and the reply typed at once into the empty input goes to the sender on Enter.
TEST_F(LiveClient, ANewAccountsFirstReplyGoesToTheSenderOfTheFirstMessage) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  SubmitSignIn(terminal, kEveEmail, kEvePassword);
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kEve}, {"text", "hello Eve"}}).is_object());
  ASSERT_TRUE(terminal.Shows("UIN 200002: hello Eve")) << terminal.Screen();

  SendTyped(terminal, "hi Bob, Eve here");
  ASSERT_TRUE(stand_in_.WaitUntil(
      [](const Json& state) { return MessagesWithText(state, "hi Bob, Eve here").size() == 1; }))
      << terminal.Screen();
  const Json sent = MessagesWithText(stand_in_.State(), "hi Bob, Eve here")[0];
  EXPECT_EQ(sent.value("sender", 0u), kEve);
  EXPECT_EQ(sent.value("recipient", 0u), kBob);
  EXPECT_TRUE(terminal.Shows("You: hi Bob, Eve here")) << terminal.Screen();
  Quit(terminal);
}

// Three contact requests are answered as a person does it: F5, Right into the details, Down onto
// "Authorize", then Enter once for each request, each time on the one the screen shows
// highlighted after the previous one left the list.
TEST_F(LiveClient, AuthorizeAnswersAQueueOfRequestsOnePressEach) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  std::vector<std::string> request_ids;
  for (const std::uint64_t from : {kDan, kEve, kFirstPilot}) {
    const Json asked = stand_in_.Post("/control/request-contact", {{"from", from}, {"to", kAnn}, {"message", "add me"}});
    ASSERT_TRUE(asked.is_object());
    request_ids.push_back(asked.value("request_id", ""));
  }
  ASSERT_TRUE(terminal.Shows("F5 requests (3)")) << terminal.Screen();
  terminal.Keys({"F5"});
  ASSERT_TRUE(terminal.Shows(" Contact requests ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("> Dan (200004)")) << terminal.Screen();
  terminal.Keys({"Right", "Down"});

  const std::string highlighted[] = {"> Dan (200004)", "(200005)", "(200100)"};
  for (std::size_t answered = 0; answered < request_ids.size(); ++answered) {
    SCOPED_TRACE("press " + std::to_string(answered + 1));
    ASSERT_TRUE(terminal.ShowsLineWith({"> ", highlighted[answered]})) << terminal.Screen();
    terminal.Keys({"Enter"});
    ASSERT_TRUE(stand_in_.WaitUntil([&](const Json& state) {
      return FramesOf(state, "contact_authorization_decision").size() == answered + 1;
    })) << terminal.Screen();
  }
  ASSERT_TRUE(terminal.Shows("No pending requests.")) << terminal.Screen();
  const std::vector<Json> decisions = FramesOf(stand_in_.State(), "contact_authorization_decision");
  ASSERT_EQ(decisions.size(), request_ids.size());
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_EQ(decisions[i].value("authorization_request_id", ""), request_ids[i]);
    EXPECT_TRUE(decisions[i].value("accept", false));
  }
  Quit(terminal);
}

// Below 60 x 18 only the small-terminal screen is shown, and nothing typed behind it acts: not in
// the sign-in form, not in the message input, not Enter, not the function keys. Back at a size
// the views fit, everything is as it was.
TEST_F(LiveClient, KeysBehindTheSmallTerminalScreenActNowhere) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  terminal.Resize(59, 17);
  ASSERT_TRUE(terminal.Shows("Terminal too small.")) << terminal.Screen();
  terminal.Type("hidden@example.org");
  terminal.Keys({"Down", "Down", "Down", "Enter"});  // where "Create a new UIN" would be
  ASSERT_TRUE(terminal.KeysTaken());
  terminal.Resize(80, 24);
  ASSERT_TRUE(terminal.Shows(" secure sign in ")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("hidden"), std::string::npos) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));

  OpenConversation(terminal, 1);  // Bob
  terminal.Type("kept");
  ASSERT_TRUE(terminal.Shows(" Message: kept")) << terminal.Screen();
  const std::string presence = PresenceShown(terminal.Screen());
  terminal.Resize(59, 17);
  ASSERT_TRUE(terminal.Shows("Terminal too small.")) << terminal.Screen();
  SendTyped(terminal, "hidden send");
  terminal.Keys({"C-s", "F2"});
  ASSERT_TRUE(terminal.KeysTaken());
  terminal.Resize(80, 24);
  ASSERT_TRUE(terminal.Shows(" Message: kept")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("hidden"), std::string::npos) << terminal.Screen();
  EXPECT_EQ(PresenceShown(terminal.Screen()), presence);
  // The input still has the focus, with its text: what is typed now goes on from there.
  terminal.Type("!");
  ASSERT_TRUE(terminal.Shows(" Message: kept!")) << terminal.Screen();
  const Json state = stand_in_.State();
  EXPECT_TRUE(FramesOf(state, "message_send").empty());
  EXPECT_EQ(FramesOf(state, "presence_update").size(), 1u) << "only the presence the connection announced";
  Quit(terminal);
}

// The service refuses the next message for good: the session ends with the service's sentence
// and the row reads "[failed]" without a restart, as the history has it.
TEST_F(LiveClient, AMessageTheServiceRefusesForGoodReadsFailedAtOnce) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  ASSERT_TRUE(stand_in_
                  .Post("/control/rule", {{"frame", "message_send"},
                                          {"what", "protocol_error"},
                                          {"code", "recipient_blocked"},
                                          {"message", "The recipient does not accept messages."}})
                  .is_object());
  OpenConversation(terminal, 1);  // Bob
  SendTyped(terminal, "refuse me");
  ASSERT_TRUE(terminal.ShowsLineWith({"You: refuse me", "[failed]"})) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows("The recipient does not accept messages.")) << terminal.Screen();
  EXPECT_TRUE(terminal.Shows(" error ")) << terminal.Screen();
  EXPECT_TRUE(MessagesWithText(stand_in_.State(), "refuse me").empty()) << "the service stored nothing";
  Quit(terminal);

  std::vector<HistoryRow> rows;
  std::string error;
  ASSERT_TRUE(ReadHistory(kAnn, rows, error)) << error;
  const HistoryRow* refused = RowWithBody(rows, "refuse me");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->delivery_state, 3);
}

// ---- Emoji sequences and format characters in received messages ----

// Where each code point of a line of the pane sits in tmux: outside the sequences tmux joins
// into one cell (ZWJ sequences, which the client no longer writes), tmux gives each code point the
// width of the C library's wcwidth, as this does. Calls found(column, code point) for each one and
// gives the columns of the whole line (-1 for text that is not UTF-8).
int ColumnsInTmux(const std::string& line, const std::function<void(int, wchar_t)>& found = {}) {
  static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!utf8) return -1;
  std::mbstate_t state{};
  int columns = 0;
  const char* at = line.data();
  const char* end = line.data() + line.size();
  while (at < end) {
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, at, static_cast<std::size_t>(end - at), &state);
    if (length == 0 || length > static_cast<std::size_t>(end - at)) return -1;
    if (found) found(columns, wide);
    columns += std::max(wcwidth(wide), 0);
    at += length;
  }
  return columns;
}

std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = screen.find('\n'); end != std::string::npos; end = screen.find('\n', begin)) {
    lines.push_back(screen.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The columns of the vertical lines of the windows' borders in a line.
std::vector<int> VerticalLines(const std::string& line) {
  const std::wstring verticals = L"│├┤╭╮╰╯";
  std::vector<int> columns;
  ColumnsInTmux(line, [&](int column, wchar_t c) {
    if (verticals.find(c) != std::wstring::npos) columns.push_back(column);
  });
  return columns;
}

// Every row of a full-screen view at 80 x 24 ends with the right border in the last column, and
// every row of its windows has their vertical lines in the columns of the windows' top row.
void ExpectRowsWhole(const Terminal& terminal, const std::string& where) {
  const std::vector<std::string> lines = ScreenLines(terminal.Screen());
  ASSERT_EQ(lines.size(), 24u) << where;
  const std::wstring right_border = L"│╮╯┤";
  int windows_top = -1;
  for (std::size_t y = 0; y < lines.size(); ++y) {
    const std::string& line = lines[y];
    wchar_t last = 0;
    EXPECT_EQ(ColumnsInTmux(line, [&](int, wchar_t c) { last = c; }), 80) << where << ", row " << y << ": " << line;
    EXPECT_NE(right_border.find(last), std::wstring::npos) << where << ", row " << y << ": " << line;
    // The first row is the top of the view's own border.
    if (windows_top < 0 && y > 0 && line.find("╭") != std::string::npos) windows_top = static_cast<int>(y);
    if (windows_top < 0) continue;
    EXPECT_EQ(VerticalLines(line), VerticalLines(lines[windows_top])) << where << ", row " << y << ": " << line;
    if (line.find("╰") != std::string::npos) break;
  }
  EXPECT_GE(windows_top, 0) << where << ": no window";
}

// A resize makes the client draw its whole screen anew; resizing away and back must bring back
// exactly what the updates before had left on screen.
void ExpectSameAfterWholeRedraw(const Terminal& terminal, const std::string& where) {
  const std::string updated = terminal.StyledScreen();
  const std::string first_row = terminal.Screen().substr(0, terminal.Screen().find('\n'));
  terminal.Resize(81, 24);
  ASSERT_TRUE(Eventually([&] { return terminal.Screen().substr(0, terminal.Screen().find('\n')) != first_row; }))
      << where;
  terminal.Resize(80, 24);
  EXPECT_TRUE(Eventually([&] { return terminal.StyledScreen() == updated; }))
      << where << "\nupdated:\n" << updated << "\nwritten whole:\n" << terminal.StyledScreen();
}

// A contact sends emoji sequences and format characters. Terminals disagree on such sequences,
// so the client draws each as its parts (no joiner, no format character, no variation selector),
// which tmux and a terminal drawing one code point at a time show in the same cells.
TEST_F(LiveClient, EmojiAndFormatCharactersInMessagesKeepEveryRowInItsColumns) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  terminal.Resize(80, 24);
  OpenConversation(terminal, 1);  // Bob
  struct Received {
    std::string text;
    std::string drawn;
  };
  const Received received[] = {
      {"family \U0001F468\u200D\U0001F469\u200D\U0001F467 end", "family \U0001F468\U0001F469\U0001F467 end"},
      {"flag \U0001F1EB\U0001F1F7 end", "flag \U0001F1EB\U0001F1F7 end"},
      {"thumb \U0001F44D\U0001F3FD end", "thumb \U0001F44D\U0001F3FD end"},
      {"heart \u2764\uFE0F end", "heart \u2764 end"},
      {"rlo \u202Eabc\u202C end", "rlo abc end"},
      {"tech \U0001F9D1\u200D\U0001F4BB end", "tech \U0001F9D1\U0001F4BB end"},
  };
  for (const Received& message : received) {
    ASSERT_TRUE(
        stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", message.text}}).is_object());
    ASSERT_TRUE(terminal.Shows("Bob: " + message.drawn)) << terminal.Screen();
  }
  ExpectRowsWhole(terminal, "main view");
  ExpectSameAfterWholeRedraw(terminal, "main view");

  // The protected history of Bob, with the newest message's details.
  terminal.Keys({"F4"});
  ASSERT_TRUE(terminal.Shows(" Contact actions ")) << terminal.Screen();
  terminal.Keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(terminal.Shows(" Protected history ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows(received[5].drawn)) << terminal.Screen();
  ExpectRowsWhole(terminal, "history view");
  ExpectSameAfterWholeRedraw(terminal, "history view");
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows(" Contact actions ")) << terminal.Screen();
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows("Presence: ")) << terminal.Screen();
  Quit(terminal);
}

// At 80 x 24 the conversation pane is 42 columns wide: after an own message of twenty letters,
// " [server accepted]" does not fit on its row and moves whole to the next one. A received message
// of wide glyphs reaches the right border of the history's message list, where its last glyph
// does not fit: it is left out, and every row keeps its borders in their columns.
TEST_F(LiveClient, AtEightyByTwentyFourAStateMovesWholeAndNoWideGlyphCoversABorder) {
  Terminal& terminal = Launch(80, 24);
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 1);  // Bob, whose deliveries only the script confirms
  const std::string text = "You: m" + std::string(19, 'x');
  SendTyped(terminal, text.substr(5));
  ASSERT_TRUE(terminal.ShowsLineWith({"[server accepted]"})) << terminal.Screen();
  const std::vector<std::string> lines = ScreenLines(terminal.Screen());
  const auto column = [](const std::string& line, const std::string& part) {
    return ColumnsInTmux(line.substr(0, line.find(part)));
  };
  std::size_t row = 0;
  while (row < lines.size() && lines[row].find(text) == std::string::npos) ++row;
  ASSERT_LT(row + 1, lines.size()) << terminal.Screen();
  EXPECT_EQ(lines[row].find("[server"), std::string::npos) << terminal.Screen();
  ASSERT_NE(lines[row + 1].find("[server accepted]"), std::string::npos) << terminal.Screen();
  EXPECT_EQ(column(lines[row + 1], "[server accepted]"), column(lines[row], text)) << terminal.Screen();

  const std::string wide = "日本語のテキストです。日本語のテキストです。";
  ASSERT_TRUE(stand_in_.Post("/control/deliver", {{"from", kBob}, {"to", kAnn}, {"text", wide}}).is_object());
  ASSERT_TRUE(terminal.Shows("Bob: 日本語")) << terminal.Screen();
  ExpectRowsWhole(terminal, "main view");
  terminal.Keys({"F4"});
  ASSERT_TRUE(terminal.Shows(" Contact actions ")) << terminal.Screen();
  terminal.Keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(terminal.Shows(" Protected history ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("Bob: 日本語")) << terminal.Screen();
  ExpectRowsWhole(terminal, "history view");
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows(" Contact actions ")) << terminal.Screen();
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.Shows("Presence: ")) << terminal.Screen();
  Quit(terminal);
}

// ---- Home and End, and pasted text, in the message input ----

// Home and End as each kind of terminal sends them move the cursor of the message input: what is
// typed next lands at the start and at the end of the text, and Enter sends the whole text.
TEST_F(LiveClient, HomeAndEndOfEveryTerminalMoveTheCursorOfTheMessageInput) {
  struct Keys {
    const char* terminal;
    std::vector<std::string> home;
    std::vector<std::string> end;
  };
  const Keys keys[] = {
      {"tmux's own keys", {"Home"}, {"End"}},
      {"tmux, screen, Linux console", {"-H", "1b", "5b", "31", "7e"}, {"-H", "1b", "5b", "34", "7e"}},
      {"rxvt", {"-H", "1b", "5b", "37", "7e"}, {"-H", "1b", "5b", "38", "7e"}},
      {"xterm", {"-H", "1b", "5b", "48"}, {"-H", "1b", "5b", "46"}},
      {"application cursor mode", {"-H", "1b", "4f", "48"}, {"-H", "1b", "4f", "46"}},
  };
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 0);  // Cleo
  int n = 0;
  for (const Keys& k : keys) {
    SCOPED_TRACE(k.terminal);
    const std::string middle = "key" + std::to_string(++n);
    terminal.Type(middle);
    terminal.Keys(k.home);
    terminal.Type("<");
    ASSERT_TRUE(terminal.Shows(" Message: <" + middle)) << terminal.Screen();
    terminal.Keys(k.end);
    terminal.Type(">");
    ASSERT_TRUE(terminal.Shows(" Message: <" + middle + ">")) << terminal.Screen();
    terminal.Keys({"Enter"});
    EXPECT_TRUE(ServiceDelivered("<" + middle + ">"));
  }
  Quit(terminal);
}

// Several pasted lines are one message: the line breaks become spaces in the single-line input
// and send nothing; the typed Enter then sends it, once.
TEST_F(LiveClient, PastedLinesAreJoinedInTheInputAndSentOnlyByTheTypedEnter) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 0);  // Cleo
  terminal.Paste("first line\nsecond line\nthird line");
  ASSERT_TRUE(terminal.Shows(" Message: first line second line third line")) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Message saved securely"), std::string::npos) << terminal.Screen();
  terminal.Keys({"Enter"});
  ASSERT_TRUE(ServiceDelivered("first line second line third line"));
  EXPECT_EQ(FramesOf(stand_in_.State(), "message_send").size(), 1u) << "the paste itself sent nothing";
  Quit(terminal);
}

// An escape sequence in a paste is text: a title sequence ending in BEL takes nothing after it.
TEST_F(LiveClient, APastedTitleSequenceEndingInBelKeepsTheTextAfterIt) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 0);  // Cleo
  terminal.Paste("before\x1B]0;title\aafter");
  // Esc and BEL are dropped, everything printable is kept.
  ASSERT_TRUE(terminal.Shows(" Message: before]0;titleafter")) << terminal.Screen();
  terminal.Type(" typed");
  ASSERT_TRUE(terminal.Shows(" Message: before]0;titleafter typed")) << terminal.Screen();
  Quit(terminal);
}

// A password copied with the line break after it (as copying a line from a terminal or a file
// gives) and pasted into Password is the password: the line break that ends the paste is dropped,
// the paste itself signs nothing in, and Sign in then does.
TEST_F(LiveClient, APastedPasswordEndingInALineBreakSignsIn) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  terminal.Type(kAnnEmail);
  terminal.Keys({"Down"});
  terminal.Paste(std::string(kAnnPassword) + "\n");
  std::string bullets;
  for (std::size_t i = 0; i < std::string_view(kAnnPassword).size(); ++i) bullets += "\u2022";
  ASSERT_TRUE(terminal.ShowsLineWith({" Password: ", " " + bullets + " "})) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find(bullets + "\u2022"), std::string::npos) << terminal.Screen();
  const Json http = stand_in_.State().value("http", Json::array());
  EXPECT_TRUE(std::none_of(http.begin(), http.end(),
                           [](const Json& request) { return request.value("path", "") == "/v2/auth/login"; }))
      << "the paste itself signed nothing in";
  terminal.Keys({"Down", "Enter"});
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  Quit(terminal);
}

// Esc and an arrow that reach the client in one read (ESC ESC [ C, as tmux writes
// `send-keys Escape Right`) are Esc, then Right: from the message input, Esc moves the focus to
// the contact list and Right brings it back; nothing of the arrow's sequence is typed.
TEST_F(LiveClient, EscAndAnArrowInOneReadAreEscThenTheArrow) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  ASSERT_NO_FATAL_FAILURE(SignInAnn(terminal));
  OpenConversation(terminal, 0);  // Cleo
  terminal.Type("abc");
  ASSERT_TRUE(terminal.Shows(" Message: abc")) << terminal.Screen();
  terminal.Keys({"-H", "1b", "1b", "5b", "43"});
  terminal.Type("d");
  ASSERT_TRUE(terminal.Shows(" Message: abcd")) << terminal.Screen();
  terminal.Keys({"Enter"});
  EXPECT_TRUE(ServiceDelivered("abcd"));
  Quit(terminal);
}

}  // namespace
}  // namespace zelk::e2e
