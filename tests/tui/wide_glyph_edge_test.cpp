// Text cut at the edge of a window: list rows, window titles and inputs holding glyphs two columns
// wide (CJK, emoji). A glyph that does not fit whole is left out and its column stays blank: drawn
// in the last column it would cover the border beside it in the terminal, and its second half
// alone at a left edge would move the rest of the row. What the terminal shows is read back by
// replaying the screen's output, not only from the screen's cells.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>

#include "tests/tui/live_test_support.h"
#include "tests/tui/screen_cells.h"
#include "tests/tui/vt_terminal.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;
using testing::VtTerminal;

constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kFirstUin = 200001;

// count glyphs two columns wide, CJK and emoji.
std::string Wide(int count) {
  const std::string glyphs[] = {"日", "本", "語", "の", "テ", "キ", "ス", "ト", "😀"};
  std::string text;
  for (int i = 0; i < count; ++i) text += glyphs[i % 9];
  return text;
}

// Every text comes in two forms, one and two columns of ASCII before the wide glyphs, so that in
// one of them a wide glyph reaches the last column of whatever cuts it, whatever the layout.
const std::string kOdd = "P";
const std::string kEven = "PQ";

// The contact list, the conversation, pending requests and directory results, each with a row
// of each form.
AppModel WideModel(int contact_glyphs) {
  AppModel model(kOwnUin, "Me", SessionRoute{});
  std::vector<ContactEntry> contacts;
  for (const std::string& start : {kOdd, kEven}) {
    contacts.push_back(ContactEntry{kFirstUin + contacts.size(), start + Wide(contact_glyphs), "", Presence::kOnline,
                                    0, false, false});
  }
  EXPECT_TRUE(model.ReplaceContacts(std::move(contacts)));
  model.SetConnectionState(ConnectionState::kOnline);
  std::int64_t ms = 1700000000000;
  std::vector<DirectoryEntry> results;
  for (const std::string& start : {kOdd, kEven}) {
    model.messages.push_back(ChatMessage{"", "cli-" + start, kOwnUin, kFirstUin, start + Wide(60), ms++,
                                         DeliveryState::kServerAccepted});
    const std::string request_id = "00000000-0000-4000-8000-00000000000" + std::to_string(start.size());
    EXPECT_TRUE(model.AddPendingRequest(
        PendingRequest{request_id, kFirstUin + 10 + start.size(), start + Wide(12), "hi", ms++}));
    DirectoryEntry entry;
    entry.uin = kFirstUin + 20 + start.size();
    entry.nickname = start + Wide(12);
    results.push_back(entry);
  }
  EXPECT_TRUE(model.ReplaceDirectoryResults(std::move(results), ""));
  return model;
}

// What the terminal shows after the screen's whole output.
VtTerminal Replayed(const DrawnScreen& drawn) {
  VtTerminal terminal(drawn.screen.dimx(), drawn.screen.dimy());
  terminal.Feed(drawn.screen.ToString());
  return terminal;
}

// A window's side or corner, or a scroll indicator drawn inside it.
bool IsBorder(const std::string& cell) {
  return cell == "│" || cell == "╮" || cell == "┃" || cell == "╹" || cell == "╻";
}

// In the row where marker starts, the terminal shows each cell of the screen in its own column,
// and the first border after the marker is intact with a blank (or the border's own line, beside
// a title) or the end of a whole glyph before it.
void ExpectIntactEdge(const DrawnScreen& drawn, const std::string& marker) {
  const VtTerminal terminal = Replayed(drawn);
  const int row = drawn.RowWith(marker);
  ASSERT_GE(row, 0) << marker << "\n" << drawn.Dump();
  for (int x = 0; x < drawn.screen.dimx(); ++x) {
    ASSERT_EQ(terminal.At(x, row).text, drawn.Cell(x, row).character)
        << "the terminal shows cell " << x << " elsewhere\nterminal: " << terminal.Row(row)
        << "\ncells:    " << drawn.rows[static_cast<std::size_t>(row)] << "\n"
        << drawn.Dump();
  }
  int border = drawn.ColumnOf(row, marker) + 1;
  while (border < drawn.screen.dimx() && !IsBorder(drawn.Cell(border, row).character)) ++border;
  ASSERT_LT(border, drawn.screen.dimx()) << "no border after " << marker << "\n" << drawn.Dump();
  EXPECT_TRUE(IsBorder(terminal.At(border, row).text)) << terminal.Row(row);
  const std::string& before = terminal.At(border - 1, row).text;
  EXPECT_TRUE(before == " " || before == "─" || before.empty())
      << "'" << before << "' before the border\n" << terminal.Row(row);
}

struct EdgeCase {
  const char* name;
  LiveView view;
  // Puts the text that starts with start where the case cuts it (the model holds rows of both
  // forms already).
  std::function<void(LiveUiState&, const std::string& start)> prepare;
  // Text that starts the cut row; the first border to its right must stay intact.
  std::function<std::string(const std::string& start)> marker;
};

class WideGlyphEdgeTest : public testing::LiveViewTest, public ::testing::WithParamInterface<EdgeCase> {
 protected:
  WideGlyphEdgeTest() : LiveViewTest(LiveView::kMain) {}
};

TEST_P(WideGlyphEdgeTest, AGlyphThatDoesNotFitIsLeftOutAndTheBorderStays) {
  const EdgeCase& c = GetParam();
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{80, 24}, std::pair{200, 60}}) {
    for (const std::string& start : {kOdd, kEven}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + start);
      doubles.width = width;
      doubles.height = height;
      testing::PutModel(*state, WideModel(30));
      state->view_index = static_cast<int>(c.view);
      c.prepare(*state, start);
      ExpectIntactEdge(DrawLive(*state, width, height), c.marker(start));
    }
  }
}

void Nothing(LiveUiState&, const std::string&) {}

// The row that starts with the text.
std::string Row(const std::string& start) { return start + "日"; }

const EdgeCase kEdgeCases[] = {
    // Cut at the contact list's right border, on the highlighted row and on another.
    {"ContactList", LiveView::kMain,
     [](LiveUiState& state, const std::string&) { state.contact_menu->TakeFocus(); },
     [](const std::string& start) { return "[+] " + Row(start); }},
    // The conversation's title, cut before the contact's UIN.
    {"ConversationTitle", LiveView::kMain,
     [](LiveUiState& state, const std::string& start) {
       testing::PutModel(state, WideModel(80));
       state.contact_selection = start == kOdd ? 0 : 1;
     },
     [](const std::string& start) { return "╭ " + Row(start); }},
    // The message input without the focus shows its text's start, cut at the view's border.
    {"MessageInputAtItsStart", LiveView::kMain,
     [](LiveUiState& state, const std::string& start) {
       state.contact_menu->TakeFocus();
       state.message_text = start + Wide(110);
     },
     [](const std::string& start) { return " Message: " + Row(start); }},
    // With the focus and the cursor at the end, the input shows its text's end: its left edge
    // cuts the text.
    {"MessageInputAtItsEnd", LiveView::kMain,
     [](LiveUiState& state, const std::string& start) {
       state.message_text = start + Wide(110);
       state.message_input->TakeFocus();
       state.message_input->OnEvent(ftxui::Event::End);
     },
     [](const std::string&) { return std::string(" Message: "); }},
    // The history's rows are cut at the Messages window's right border.
    {"HistoryList", LiveView::kHistory,
     [](LiveUiState& state, const std::string&) {
       state.action_contact_uin = kFirstUin;
       state.action_contact_name = kOdd;
       state.history_selection = 0;
     },
     [](const std::string& start) { return "You: " + Row(start); }},
    // The requests and the directory results wrap their rows at the window's width.
    {"RequestsList", LiveView::kRequests, Nothing, Row},
    {"DirectoryResults", LiveView::kDirectory, Nothing, Row},
    {"DirectoryFormInput", LiveView::kDirectory,
     [](LiveUiState& state, const std::string& start) { state.directory_nickname = start + Wide(40); },
     [](const std::string&) { return std::string("Nickname:"); }},
    // The contact actions window is titled with the contact's whole name.
    {"ContactActionsTitle", LiveView::kContactActions,
     [](LiveUiState& state, const std::string& start) {
       state.action_contact_uin = kFirstUin;
       state.action_contact_name = start + Wide(80);
     },
     [](const std::string& start) { return "╭ " + Row(start); }},
};

INSTANTIATE_TEST_SUITE_P(Views, WideGlyphEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace zelk::tui
