// How received text is cut into terminal cells. Terminals disagree on emoji sequences: tmux 3.3a
// draws a whole ZWJ sequence as one glyph two columns wide, the Linux console and many emulators
// draw its parts one by one. The terminal library therefore cuts text by one rule that holds in
// both: a ZWJ sequence as its parts without the joiner, regional indicators and skin-tone
// modifiers in cells of their own, zero-width format characters and variation selectors not at
// all, combining marks with their base, and each code point as wide as the C library says.
// Headless: the table of texts and their cells, through text, paragraph and input. In tmux: the
// texts drawn next to borders, read back cell by cell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

#include "testing/capture_output.h"
#include "tests/tui/screen_cells.h"

namespace zelk::tui {
namespace {

namespace fs = std::filesystem;

struct CellsCase {
  const char* name;
  std::string text;
  std::vector<std::string> cells;  // "" is the right half of a two-column cell
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Every emoji and format case of received messages, and the neighbouring cases the rule decides.
std::vector<CellsCase> Cases() {
  return {
      {"family joined with ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
       {"\U0001F468", "", "\U0001F469", "", "\U0001F467", ""}},
      {"technologist joined with ZWJ", "\U0001F9D1\u200D\U0001F4BB", {"\U0001F9D1", "", "\U0001F4BB", ""}},
      {"eye in speech bubble", "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", {"\U0001F441", "\U0001F5E8"}},
      {"flag of two regional indicators", "\U0001F1EB\U0001F1F7", {"\U0001F1EB", "\U0001F1F7"}},
      {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA",
       {"\U0001F1EB", "\U0001F1F7", "\U0001F1E9", "\U0001F1EA"}},
      {"skin-tone modifier", "\U0001F44D\U0001F3FD", {"\U0001F44D", "", "\U0001F3FD", ""}},
      {"subdivision flag of tags", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       {"\U0001F3F4", ""}},
      {"emoji variation selector", "\u2764\uFE0F", {"\u2764"}},
      {"text variation selector", "\u263A\uFE0E", {"\u263A"}},
      {"keycap", "1\uFE0F\u20E3", {"1\u20E3"}},
      {"right-to-left override", "\u202Eabc\u202C", {"a", "b", "c"}},
      {"isolates and marks", "a\u2067b\u2069\u200Ec\u200F", {"a", "b", "c"}},
      {"zero-width space, joiner, word joiner, byte order mark", "a\u200Bb\u200Dc\u2060d\uFEFF", {"a", "b", "c", "d"}},
      {"combining mark", "e\u0301", {"e\u0301"}},
      {"combining mark on a wide character", "\u4E2D\u0301", {"\u4E2D\u0301", ""}},
      {"mark without a base", "\u0301a", {"a"}},
      {"at most 21 bytes in a cell", "a" + Repeat("\u0301", 15), {"a" + Repeat("\u0301", 10)}},
      {"spacing mark", "\u0915\u093F", {"\u0915", "\u093F"}},
      {"Hangul jamo", "\u1100\u1161\u11A8", {"\u1100\u1161\u11A8", ""}},
      {"emoji of Unicode 14", "\U0001FAE0", {"\U0001FAE0", ""}},
      {"code points without a width", "\u0378\U0001FAF8", {"\uFFFD", "\uFFFD"}},
      {"CJK and ASCII", "a\u4E2D", {"a", "\u4E2D", ""}},
  };
}

int Width(const std::vector<std::string>& cells) { return static_cast<int>(cells.size()); }

// The cells of row y from column x on.
std::vector<std::string> CellsOf(const testing::DrawnScreen& drawn, int x, int y, int count) {
  std::vector<std::string> cells;
  for (int i = 0; i < count; ++i) cells.push_back(drawn.Cell(x + i, y).character);
  return cells;
}

TEST(TextCells, TextParagraphAndInputCutEveryCaseIntoTheSameCells) {
  for (const CellsCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ftxui::Utf8ToGlyphs(c.text), c.cells);
    EXPECT_EQ(ftxui::string_width(c.text), Width(c.cells));
    const int width = Width(c.cells) + 2;
    EXPECT_EQ(CellsOf(testing::Draw(ftxui::text(c.text), width, 1), 0, 0, Width(c.cells)), c.cells) << "text";
    EXPECT_EQ(CellsOf(testing::Draw(ftxui::paragraph(c.text), width, 1), 0, 0, Width(c.cells)), c.cells)
        << "paragraph";

    std::string content = c.text;
    int cursor = static_cast<int>(content.size());
    ftxui::InputOption option;
    option.multiline = false;
    option.cursor_position = &cursor;
    auto input = ftxui::Input(&content, option);
    EXPECT_EQ(CellsOf(testing::Draw(input, width, 1), 0, 0, Width(c.cells)), c.cells) << "input";
    // From the start, the cursor steps over one drawn cell (a character and what joins it) per key.
    input->OnEvent(ftxui::Event::Home);
    int steps = 0;
    while (input->OnEvent(ftxui::Event::ArrowRight)) ++steps;
    int drawn_cells = 0;
    for (const std::string& cell : c.cells) drawn_cells += cell.empty() ? 0 : 1;
    EXPECT_EQ(steps, drawn_cells) << "input cursor";
  }
}

// A frame of every case next to borders, written to a tmux window as the screen loop writes a
// whole frame, and read back cell by cell: each cell once, a wide one once, and the columns the
// frame left untouched as the dots under it. A row that took more or fewer columns in tmux than
// in the frame reads differently.
TEST(TextCells, TmuxShowsEveryCaseInTheCellsOfTheFrame) {
  std::string pattern = (fs::temp_directory_path() / "zelk-text-cells-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string tmux = "env -u TMUX tmux -u -S '" + (dir / "tmux.socket").string() + "' -f /dev/null ";
  struct Cleanup {
    fs::path dir;
    std::string tmux;
    ~Cleanup() {
      [[maybe_unused]] const int status = std::system((tmux + "kill-server 2>/dev/null").c_str());
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir, tmux};

  const std::vector<CellsCase> cases = Cases();
  ftxui::Elements rows;
  for (const CellsCase& c : cases) {
    rows.push_back(ftxui::hbox({ftxui::text(c.text), ftxui::text("|"), ftxui::text(c.text), ftxui::filler(),
                                ftxui::text("|")}));
  }
  constexpr int kWidth = 80;
  const int height = static_cast<int>(cases.size()) + 2;
  const testing::DrawnScreen frame = testing::Draw(ftxui::vbox(std::move(rows)) | ftxui::border, kWidth, height);
  // Line wrapping off, from the top-left corner, as the screen loop writes it, over a window full
  // of dots: a column the frame does not reach in tmux keeps its dot.
  std::string dots;
  for (int y = 0; y < height; ++y) dots += std::string(kWidth, '.') + (y + 1 < height ? "\r\n" : "");
  std::ofstream(dir / "frame") << "\x1B[?7l\x1B[H" << dots << "\x1B[H" << frame.screen.ToString();
  std::ofstream(dir / "run.sh") << "cat '" << (dir / "frame").string() << "'\nexec sleep 600\n";
  const std::string start = tmux + "new-session -d -s cells -x " + std::to_string(kWidth) + " -y " +
                            std::to_string(height) + " \"LANG=C.UTF-8 sh '" + (dir / "run.sh").string() + "'\"";
  ASSERT_EQ(std::system(start.c_str()), 0) << start;

  // The frame's rows as a terminal cell by cell shows them: each cell once, wide ones once.
  std::vector<std::string> expected;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < kWidth; ++x) row += frame.Cell(x, y).character;
    expected.push_back(row);
  }
  std::vector<std::string> shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    shown.clear();
    const std::string capture = zelk::testing::CaptureOutput(tmux + "capture-pane -p -t cells");
    std::size_t begin = 0;
    for (std::size_t end = capture.find('\n'); end != std::string::npos; end = capture.find('\n', begin)) {
      shown.push_back(capture.substr(begin, end - begin));
      begin = end + 1;
    }
    // The bottom border is the last thing written.
    if (static_cast<int>(shown.size()) == height && shown.back() == expected.back()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(static_cast<int>(shown.size()), height);
  for (int y = 1; y + 1 < height; ++y) {
    EXPECT_EQ(shown[y], expected[y]) << cases[y - 1].name;
  }
}

}  // namespace
}  // namespace zelk::tui
