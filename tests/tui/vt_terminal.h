// A model of a text terminal for tests: it interprets the output the screen loop writes (UTF-8
// text, carriage return and line feed, cursor moves, line erase, SGR styles, cursor visibility and
// shape, private modes, hyperlink strings) into a grid of cells, so that two outputs can be
// compared by the picture they leave instead of by their bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/screen/string.hpp>

namespace zelk::tui::testing {

// Feed drives a byte-at-a-time parser whose state (escape state, partial sequence, partial UTF-8
// glyph) persists between calls. Output can therefore be fed in pieces, even split inside an
// escape sequence or a multi-byte character, and leave the same picture.
class VtTerminal {
 public:
  struct Style {
    bool bold = false, dim = false, underlined = false, double_underlined = false, blink = false,
         inverted = false, crossed_out = false;
    std::string foreground, background;  // the SGR parameters that set them, empty for the default
    bool operator==(const Style&) const = default;
  };
  struct Cell {
    std::string text = " ";  // empty for the right half of a two-column character
    Style style;
    bool operator==(const Cell&) const = default;
  };

  // Every cell starts as a blank with the default style, and the cursor starts visible at 0,0.
  VtTerminal(int width, int height) : width_(width), height_(height), cells_(height, std::vector<Cell>(width)) {}

  void Feed(std::string_view bytes) {
    for (char c : bytes) Put(static_cast<unsigned char>(c));
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool cursor_visible() const { return cursor_visible_; }
  const Cell& At(int x, int y) const { return cells_[y][x]; }
  // Rows that received a character since the last ForgetWrittenRows.
  const std::set<int>& written_rows() const { return written_rows_; }
  void ForgetWrittenRows() { written_rows_.clear(); }

  // Text for failure messages. Bold with foreground "31" gives "[bold fg 31 bg ]".
  static std::string StyleText(const Style& s) {
    return std::string("[") + (s.bold ? "bold " : "") + (s.dim ? "dim " : "") + (s.underlined ? "underlined " : "") +
           (s.inverted ? "inverted " : "") + (s.blink ? "blink " : "") + (s.crossed_out ? "crossed " : "") + "fg " +
           s.foreground + " bg " + s.background + "]";
  }

  // The right half of a wide glyph adds nothing. Cells "日", "" and " " give "日 ", so the result's
  // length follows the glyphs, not the columns.
  std::string Row(int y) const {
    std::string row;
    for (const Cell& cell : cells_[y]) row += cell.text;
    return row;
  }

  // The first difference from another terminal (cells, cursor), or empty when they look the same.
  std::string DifferenceFrom(const VtTerminal& other) const {
    // Checks run in order (size, cells row by row, cursor look, cursor position), and only the
    // first mismatch is reported.
    if (width_ != other.width_ || height_ != other.height_) return "sizes differ";
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (!(cells_[y][x] == other.cells_[y][x])) {
          return "cell " + std::to_string(x) + "," + std::to_string(y) + ": '" + cells_[y][x].text + "' " +
                 StyleText(cells_[y][x].style) + " vs '" + other.cells_[y][x].text + "' " +
                 StyleText(other.cells_[y][x].style) + "\nrow: " + Row(y) + "\nvs:  " + other.Row(y);
        }
      }
    }
    if (cursor_visible_ != other.cursor_visible_ || cursor_shape_ != other.cursor_shape_) return "cursor look differs";
    if (x_ != other.x_ || y_ != other.y_) {
      return "cursor at " + std::to_string(x_) + "," + std::to_string(y_) + " vs " + std::to_string(other.x_) + "," +
             std::to_string(other.y_);
    }
    return {};
  }

 private:
  enum class State { kText, kEscape, kCsi, kOsc, kOscEscape };

  void Put(unsigned char c) {
    switch (state_) {
      case State::kText:
        return PutText(c);
      case State::kEscape:
        // Any escape other than CSI or OSC drops just its second byte and returns to text.
        if (c == '[') {
          state_ = State::kCsi;
          sequence_.clear();
        } else {
          state_ = c == ']' ? State::kOsc : State::kText;
        }
        return;
      case State::kCsi:
        // Bytes before the final byte, including a leading '?', collect in sequence_ for
        // Parameters and RunCsi.
        if (c >= 0x40 && c <= 0x7E) {
          state_ = State::kText;
          RunCsi(static_cast<char>(c));
        } else {
          sequence_ += static_cast<char>(c);
        }
        return;
      case State::kOsc:  // hyperlinks: nothing a cell shows
        // An OSC string ends with BEL, or with ESC followed by a backslash; ESC followed by
        // anything else stays in the string.
        if (c == 0x1B) state_ = State::kOscEscape;
        if (c == 0x07) state_ = State::kText;
        return;
      case State::kOscEscape:
        state_ = c == '\\' ? State::kText : State::kOsc;
        return;
    }
  }

  void PutText(unsigned char c) {
    if (c == 0x1B) {
      state_ = State::kEscape;
      return;
    }
    if (c == '\r') {
      x_ = 0;
      return;
    }
    if (c == '\n') {
      // At the bottom row a line feed scrolls: the top row is dropped and a blank one appended.
      // The column and the indices in written_rows_ are left as they are.
      if (y_ + 1 < height_) {
        ++y_;
      } else {
        cells_.erase(cells_.begin());
        cells_.emplace_back(width_);
      }
      return;
    }
    // Other control bytes, such as tab or backspace, are ignored.
    if (c < 0x20 || c == 0x7F) return;
    // A continuation byte joins only a glyph in progress. A stray one with no glyph open falls
    // through and starts a glyph expecting two bytes.
    if (c >= 0x80 && c < 0xC0 && !glyph_.empty()) {
      glyph_ += static_cast<char>(c);
      if (glyph_.size() == expected_) PrintGlyph();
      return;
    }
    glyph_.assign(1, static_cast<char>(c));
    // The lead byte sets the length: below 0x80 one byte, 0xC0 to 0xDF two, 0xE0 to 0xEF three,
    // 0xF0 and above four.
    expected_ = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (expected_ == 1) PrintGlyph();
  }

  void PrintGlyph() {
    const int columns = ftxui::string_width(glyph_);
    // At column 0 a zero-width glyph has no cell before it and is dropped.
    if (columns == 0) {  // a combining character joins the cell before
      if (x_ > 0) cells_[y_][x_ - 1].text += glyph_;
      glyph_.clear();
      return;
    }
    // At width 10 with the cursor at 9, a two-column glyph is drawn at 8 instead, covering the
    // cell before.
    if (x_ + columns > width_) x_ = width_ - columns;  // line wrapping is off: the cursor stays on the row
    ClearHalves(x_);
    if (columns == 2) ClearHalves(x_ + 1);
    cells_[y_][x_] = Cell{glyph_, style_};
    if (columns == 2) cells_[y_][x_ + 1] = Cell{"", style_};
    written_rows_.insert(y_);
    // The cursor stops at the last column with no pending wrap, so the next glyph overwrites that
    // column.
    x_ = std::min(x_ + columns, width_ - 1);
    glyph_.clear();
  }

  // Overwriting either half of a two-column character blanks its other half.
  void ClearHalves(int x) {
    std::vector<Cell>& row = cells_[y_];
    if (row[x].text.empty() && x > 0) row[x - 1].text = " ";
    if (x + 1 < width_ && row[x + 1].text.empty()) row[x + 1].text = " ";
  }

  // A trailing ';' is appended so the last field is taken, so the result always has at least one
  // value. "" gives {0}, "?25" gives {25} (non-digits are skipped), and "1;;4" gives {1,0,4}.
  std::vector<int> Parameters() const {
    std::vector<int> values;
    std::string digits;
    for (char c : sequence_ + ";") {
      if (c == ';') {
        values.push_back(digits.empty() ? 0 : std::stoi(digits));
        digits.clear();
      } else if (c >= '0' && c <= '9') {
        digits += c;
      }
    }
    return values;
  }

  void RunCsi(char final) {
    const bool private_mode = !sequence_.empty() && sequence_[0] == '?';
    const std::vector<int> p = Parameters();
    const int n = std::max(p[0], 1);  // a move of 0 moves by 1, as terminals do
    switch (final) {
      case 'A': y_ = std::max(y_ - n, 0); break;
      case 'B': y_ = std::min(y_ + n, height_ - 1); break;
      case 'C': x_ = std::min(x_ + n, width_ - 1); break;
      case 'D': x_ = std::max(x_ - n, 0); break;
      case 'H':
        // Positions are 1-based and clamped: "5;3" puts the cursor at x 2, y 4, and an empty
        // sequence puts it at 0,0.
        y_ = std::clamp(std::max(p[0], 1) - 1, 0, height_ - 1);
        x_ = std::clamp((p.size() > 1 ? std::max(p[1], 1) : 1) - 1, 0, width_ - 1);
        break;
      case 'K':
        // Only mode 2 (the whole line) erases, resetting cells to default blanks; other erase
        // modes leave the row as it is.
        if (p[0] == 2) cells_[y_].assign(width_, Cell{});
        break;
      case 'q': cursor_shape_ = p[0]; break;
      case 'h':
      case 'l':
        // Only private mode 25 is tracked; other modes set with h or l change nothing.
        if (private_mode && p[0] == 25) cursor_visible_ = final == 'h';
        break;
      case 'm': RunSgr(p); break;
      default: break;
    }
  }

  // Parameters apply left to right, so "1;0" ends unstyled, and a bare "m" arrives as {0} and
  // resets.
  void RunSgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int v = p[i];
      if (v == 0) style_ = Style{};
      else if (v == 1) style_.bold = true;
      else if (v == 2) style_.dim = true;
      else if (v == 22) style_.bold = style_.dim = false;
      else if (v == 4) style_.underlined = true;
      else if (v == 21) style_.double_underlined = true;
      else if (v == 24) style_.underlined = style_.double_underlined = false;
      else if (v == 5) style_.blink = true;
      else if (v == 25) style_.blink = false;
      else if (v == 7) style_.inverted = true;
      else if (v == 27) style_.inverted = false;
      else if (v == 9) style_.crossed_out = true;
      else if (v == 29) style_.crossed_out = false;
      else if (v == 38 || v == 48) {  // 38;5;n or 38;2;r;g;b
        // {38,5,196} stores "38;5;196" and skips 2; {48,2,1,2,3} stores "48;2;1;2;3" and skips 4.
        // A truncated sequence keeps the values present, and the skip may end the loop.
        const std::size_t count = i + 1 < p.size() && p[i + 1] == 2 ? 4 : 2;
        std::string color = std::to_string(v);
        for (std::size_t k = 1; k <= count && i + k < p.size(); ++k) color += ";" + std::to_string(p[i + k]);
        i += count;
        (v == 38 ? style_.foreground : style_.background) = color;
      } else if (v == 39) style_.foreground.clear();
      else if (v == 49) style_.background.clear();
      else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) style_.foreground = std::to_string(v);
      else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) style_.background = std::to_string(v);
    }
  }

  int width_;
  int height_;
  // Indexed [y][x]; every row keeps width_ cells, including after scrolling and erasing.
  std::vector<std::vector<Cell>> cells_;
  int x_ = 0;
  int y_ = 0;
  bool cursor_visible_ = true;
  // The last CSI q parameter; it is compared only in DifferenceFrom.
  int cursor_shape_ = 0;
  // The style given to each glyph printed from now on.
  Style style_;
  State state_ = State::kText;
  // Bytes between ESC [ and the final byte of the current CSI.
  std::string sequence_;
  std::string glyph_;
  // Total byte length of the glyph in glyph_, set from its lead byte.
  std::size_t expected_ = 0;
  std::set<int> written_rows_;
};

}  // namespace zelk::tui::testing
