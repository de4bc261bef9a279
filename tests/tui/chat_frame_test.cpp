// The chat screen shared by the demo and the live main view (contact entries, highlight and
// frame), drawn without a terminal.
#include "tui/chat_frame.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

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
using testing::PlaceholderChatFrame;

// Each case sets presence, unread count and the two flags on one contact and compares the whole
// label. The mark follows presence ("+" online, "a" away, "d" do-not-disturb, "-" offline, "i"
// invisible), the count shows in parentheses only when non-zero, and each flag word only when set.
// A presence value outside the enum (42) gets the offline mark. In the last case the newline and
// the escape byte each become a space in the label, while the printable "[31m" after the escape
// stays.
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

// With three contacts the highlight is clamped into 0..2, so -1 becomes 0 and both 3 and 50 become
// 2. The clamped index is also written to model.selected_contact. The stale label list is replaced
// by one label per contact. The selected contact keeps its unread count of 4, so syncing the menu
// alone does not mark a conversation read.
TEST(SyncContactMenu, ClampsTheHighlightAndSelectsItWithoutClearingUnread) {
  struct Case {
    int selection;
    int expected;
  };
  const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 2}, {50, 2}};
  for (const Case& c : cases) {
    AppModel model = ModelWith({Contact(100001, "A"), Contact(100002, "B"), Contact(100003, "C")});
    // Every contact gets 4 unread so each label ends in "(4)" and the last check can tell whether
    // selecting cleared the count.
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

// With no contacts the labels are emptied and nothing is selected. The title falls back to "
// Conversation " and the pane draws a placeholder line instead of messages.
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

// A title too wide for its window keeps the contact's UIN whole and cuts the name, between
// glyphs; the window passes its own width to the title.
TEST(ConversationTitle, ALongNameIsCutAndTheUinStaysWhole) {
  // 10 + 1 + 9 + 1 + 15 = 36 columns, so the full title " " + name + " (100125) " is 1 + 36 + 10 =
  // 47 wide.
  const std::string long_name = "Maximilian Alexander Longname-Smythe";
  const struct Case {
    std::string name;
    std::uint64_t uin;
    int width;
    std::string title;
  } cases[] = {
      {"Alice", 100001, 40, " Alice (100001) "},
      {long_name, 100125, 47, " Maximilian Alexander Longname-Smythe (100125) "},  // exactly fits
      {long_name, 100125, 46, " Maximilian Alexander Longname-Smyth (100125) "},
      {long_name, 100125, 42, " Maximilian Alexander Longname-S (100125) "},  // the window at 80 x 24
      {long_name, 100125, 23, " Maximilian A (100125) "},
      {long_name, 100125, 22, " Maximilian (100125) "},  // the window at 60 x 18: no blank left before the UIN
      {"漢字の名前テスト", 100002, 16, " 漢字 (100002) "},  // a wide glyph is not cut in half
      {long_name, 150000000, 13, " (150000000) "},
  };
  // At 22 columns a cut would leave "Maximilian " with a trailing blank, which is dropped, so the
  // title is 21 wide. At 16 the third two-column glyph would need 17, so the title is 15. At 13
  // the name goes entirely.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.width));
    const ContactEntry contact = Contact(c.uin, c.name);
    EXPECT_EQ(ConversationTitle(&contact, c.width), c.title);
    // Drawn as the window's title: the window is two columns wider than its title.
    const auto drawn = Draw(ftxui::window(RenderConversationTitle(&contact), ftxui::text("pane")), c.width + 2, 3);
    std::string top = "╭" + c.title;
    // Pads the border with dashes from the title's width up to `width`. For " Alice (100001) " (16
    // columns) at 40 that is 24 dashes, and the row is 1 + 16 + 24 + 1 = 42 = width + 2.
    for (int x = ftxui::string_width(c.title); x < c.width; ++x) top += "─";
    EXPECT_EQ(drawn.rows[0], top + "╮") << drawn.Dump();
  }
  // With no contact there is no UIN to keep, so " Conversation " is simply cut to the 8 columns
  // given.
  EXPECT_EQ(ConversationTitle(nullptr, 8), " Convers");
}

// Draws the frame with placeholder words at 80 x 20 and pins each part's row. The header is on row
// 1 inside the outer border. Both windows open on row 3 with their contents on row 4. The
// conversation title starts one column past the outer border plus the contacts window's width.
// Input, status and footer are on rows 16 to 18.
TEST(ChatFrame, ArrangesTheSharedRows) {
  const auto drawn = Draw(RenderChatFrame(PlaceholderChatFrame(ftxui::text("PANE"))), 80, 20);
  EXPECT_EQ(drawn.RowWith("HEADER"), 1) << drawn.Dump();
  const int windows = drawn.RowWith(" Contacts ");
  EXPECT_EQ(windows, 3) << drawn.Dump();
  EXPECT_EQ(drawn.ColumnOf(windows, " Title "), 1 + kContactsWindowWidth + 1) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("CONTACTS"), 4);
  EXPECT_EQ(drawn.RowWith("PANE"), 4);
  EXPECT_EQ(drawn.RowWith(" Message: INPUT"), 16) << drawn.Dump();
  EXPECT_EQ(drawn.RowWith("STATUS"), 17);
  EXPECT_EQ(drawn.RowWith("FOOTER"), 18);
  // The window row begins with the outer border "│" and then a rounded corner "╭" of the contacts
  // window.
  EXPECT_EQ(drawn.rows[windows].substr(0, std::string("│╭").size()), "│╭") << "rounded windows";
}

}  // namespace
}  // namespace zelk::tui
