// The chat screen shared by the demo and the live main view (contact entries, highlight and
// frame), drawn without a terminal.
#include "tui/chat_frame.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "model/records.h"
#include "tests/tui/chat_test_records.h"
#include "tests/tui/screen_cells.h"
#include "tui/conversation_pane.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

using testing::Contact;
using testing::Draw;
using testing::ModelWith;

TEST(FormatContactLabel, ShowsMarkNameAndOnlyTheFlagsThatAreSet) {
  struct Case {
    const char* name;
    Presence presence;
    std::uint64_t unread;
    bool birthday;
    bool mobile;
    const char* expected;
  };
  const Case cases[] = {
      {"Alice", Presence::kOnline, 0, false, false, "[+] Alice"},
      {"Alice", Presence::kAway, 3, true, true, "[a] Alice (3) [birthday] [mobile]"},
      {"Bob", Presence::kDoNotDisturb, 12, false, false, "[d] Bob (12)"},
      {"Bob", Presence::kOffline, 0, false, true, "[-] Bob [mobile]"},
      {"Eve", static_cast<Presence>(42), 0, true, false, "[-] Eve [birthday]"},
      {"Line\nbreak\x1b[31m", Presence::kInvisible, 0, false, false, "[i] Line break [31m"},
  };
  for (const Case& c : cases) {
    ContactEntry contact = Contact(100001, c.name, c.presence);
    contact.unread_count = c.unread;
    contact.birthday = c.birthday;
    contact.mobile = c.mobile;
    EXPECT_EQ(FormatContactLabel(contact), c.expected) << c.name;
  }
}

TEST(SyncContactMenu, ClampsTheHighlightAndSelectsItWithoutClearingUnread) {
  struct Case {
    int selection;
    int expected;
  };
  const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 2}, {50, 2}};
  for (const Case& c : cases) {
    AppModel model = ModelWith({Contact(100001, "A"), Contact(100002, "B"), Contact(100003, "C")});
    for (auto& contact : model.contacts) contact.unread_count = 4;
    std::vector<std::string> labels = {"stale"};
    int selection = c.selection;
    SyncContactMenu(model, labels, selection);
    EXPECT_EQ(selection, c.expected) << c.selection;
    EXPECT_EQ(model.selected_contact, static_cast<std::uint64_t>(c.expected)) << c.selection;
    EXPECT_EQ(labels, (std::vector<std::string>{"[+] A (4)", "[+] B (4)", "[+] C (4)"}));
    EXPECT_EQ(model.contacts[static_cast<std::size_t>(c.expected)].unread_count, 4u);
  }
}

TEST(SyncContactMenu, NoContactsLeavesNoLabelsAndNoSelection) {
  AppModel model = ModelWith({});
  std::vector<std::string> labels = {"gone"};
  int selection = -1;
  SyncContactMenu(model, labels, selection);
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(model.SelectedContact(), nullptr);
  EXPECT_EQ(ConversationTitle(model), " Conversation ");
  EXPECT_TRUE(Draw(RenderConversationPane(model), 40, 3).Shows("No contact selected"));
}

TEST(ChatFrame, ArrangesTheSharedRows) {
  ChatFrameParts parts;
  parts.header = ftxui::text("HEADER");
  parts.contacts = ftxui::text("CONTACTS");
  parts.conversation_title = " Title ";
  parts.conversation = ftxui::text("PANE");
  parts.message_input = ftxui::text("INPUT");
  parts.status = ftxui::text("STATUS");
  parts.footer = ftxui::text("FOOTER");
  const auto drawn = Draw(RenderChatFrame(std::move(parts)), 80, 20);
  EXPECT_EQ(drawn.RowWith("HEADER"), 1) << drawn.Dump();
  const int windows = drawn.RowWith(" Contacts ");
  EXPECT_EQ(windows, 3) << drawn.Dump();
  EXPECT_EQ(drawn.ColumnOf(windows, " Title "), 1 + kContactsWindowWidth + 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("CONTACTS"), 4);
  EXPECT_EQ(drawn.RowWith("PANE"), 4);
  EXPECT_EQ(drawn.RowWith(" Message: INPUT"), 16) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("STATUS"), 17);
  EXPECT_EQ(drawn.RowWith("FOOTER"), 18);
  EXPECT_EQ(drawn.rows[windows].substr(0, std::string("│╭").size()), "│╭") << "rounded windows";
}

}  // namespace
}  // namespace zelk::tui
