#include "tui/wrapped_text.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

#include "tui/spare_rows.h"

namespace zelk::tui {
namespace {

// The width the first layout pass offers: all a text could want on one line.
constexpr int kUnaskedWidth = 1 << 20;

// The cells of a text as FTXUI draws them: one entry per cell, a glyph two cells wide followed
// by the entry that holds its second cell.
using Cells = std::vector<std::string>;

// One line: the cells [begin, end) of the text.
struct LineRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool IsSpace(const std::string& cell) { return cell.size() == 1 && cell[0] == ' '; }

// Where the glyph that starts at cell k ends: a wide glyph takes its second cell along.
std::size_t GlyphEnd(const Cells& cells, std::size_t k) {
  const std::string& cell = cells[k];
  const bool wide = cell.size() > 1 && ftxui::string_width(cell) >= 2;
  return wide && k + 1 < cells.size() ? k + 2 : k + 1;
}

// The indent every line after the first is drawn at: the text's leading spaces, when it keeps
// them, as long as a line keeps at least one cell for its glyphs.
int ContinuationIndent(const Cells& cells, int width, bool keep_indent) {
  if (!keep_indent) return 0;
  int spaces = 0;
  while (static_cast<std::size_t>(spaces) < cells.size() && IsSpace(cells[static_cast<std::size_t>(spaces)])) ++spaces;
  return std::clamp(spaces, 0, std::max(width, 1) - 1);
}

// Greedy wrapping of the cells [begin, end): words go on the line while they fit, one space apart;
// a word that does not fit starts the next line; a word wider than a whole line (or one that only
// indenting spaces precede) fills the line it starts on and goes on in the lines below, broken
// between glyphs. The first line holds first_limit cells, the later ones later_limit (they are
// drawn further in by an indent).
std::vector<LineRange> Wrap(const Cells& cells, std::size_t begin, std::size_t end, std::size_t first_limit,
                            std::size_t later_limit) {
  const std::size_t n = end;
  std::vector<LineRange> lines;
  std::size_t limit = first_limit;
  LineRange line{begin, begin};
  bool has_word = false;
  const auto finish_line = [&](std::size_t next) {
    while (line.end > line.begin && IsSpace(cells[line.end - 1])) --line.end;
    if (line.end > line.begin) {
      lines.push_back(line);
      limit = later_limit;
    }
    line = LineRange{next, next};
    has_word = false;
  };

  std::size_t i = begin;
  while (i < n) {
    if (IsSpace(cells[i])) {
      if (line.end - line.begin + 1 <= limit) {
        line.end = ++i;
        continue;
      }
      while (i < n && IsSpace(cells[i])) ++i;  // the line breaks here: its spaces go
      finish_line(i);
      continue;
    }
    std::size_t word_end = i;
    while (word_end < n && !IsSpace(cells[word_end])) word_end = GlyphEnd(cells, word_end);
    const std::size_t used = line.end - line.begin;
    const std::size_t word_cells = word_end - i;
    if (used + word_cells <= limit) {
      line.end = i = word_end;
      has_word = true;
      continue;
    }
    if (word_cells <= limit && has_word) {
      finish_line(i);
      continue;
    }
    std::size_t k = i;
    while (k < word_end && GlyphEnd(cells, k) - line.begin <= limit) k = GlyphEnd(cells, k);
    if (k == i) {
      if (line.end > line.begin) {
        finish_line(i);
        continue;
      }
      k = GlyphEnd(cells, i);  // a glyph wider than the whole line stands alone
    }
    line.end = i = k;
    has_word = true;
    if (i < word_end) finish_line(i);
  }
  finish_line(n);
  return lines;
}

std::size_t FirstLimit(int width) { return static_cast<std::size_t>(std::max(width, 1)); }
std::size_t LaterLimit(int width, int indent) { return static_cast<std::size_t>(std::max(width - indent, 1)); }

// The lines of cells whose part from tail_from on is one piece (an own message's delivery state,
// its leading space apart): the text before it wraps by the rules above; the piece follows the
// text's last line when it fits there and otherwise starts the next line whole, without its
// leading space. Only a piece wider than a whole line is broken, wrapped as a text of its own.
std::vector<LineRange> WrapWithTail(const Cells& cells, std::size_t tail_from, int width, int indent) {
  const std::size_t first_limit = FirstLimit(width);
  const std::size_t later_limit = LaterLimit(width, indent);
  std::vector<LineRange> lines = Wrap(cells, 0, tail_from, first_limit, later_limit);
  std::size_t piece = tail_from;
  while (piece < cells.size() && IsSpace(cells[piece])) ++piece;
  if (piece == cells.size()) return lines;
  if (!lines.empty()) {
    LineRange& last = lines.back();
    // The cells between the text's last glyph and the piece are spaces: they stay on the line.
    if (cells.size() - last.begin <= (lines.size() == 1 ? first_limit : later_limit)) {
      last.end = cells.size();
      return lines;
    }
  }
  const std::size_t limit = lines.empty() ? first_limit : later_limit;
  for (const LineRange& line : Wrap(cells, piece, cells.size(), limit, later_limit)) lines.push_back(line);
  return lines;
}

// The mark that ends a text cut short.
constexpr const char* kEllipsis = "…";

// Where the part of line shown before the ellipsis ends when the text is cut after line, which
// has limit cells: the whole line when a cell is left after it; else its words that leave one (the
// spaces before the cut go); a word that fills the line alone is cut between glyphs.
std::size_t EndBeforeEllipsis(const Cells& cells, LineRange line, std::size_t limit) {
  if (line.end - line.begin < limit) return line.end;
  std::size_t cut = line.begin;
  for (std::size_t k = line.begin; k < line.end; k = GlyphEnd(cells, k)) {
    if (k - line.begin >= limit) break;
    if (IsSpace(cells[k])) cut = k;
  }
  while (cut > line.begin && IsSpace(cells[cut - 1])) --cut;
  if (cut > line.begin) return cut;
  std::size_t k = line.begin;
  while (k < line.end && GlyphEnd(cells, k) - line.begin < limit) k = GlyphEnd(cells, k);
  return k;
}

class WrappedTextNode : public ftxui::Node {
 public:
  // The cells of dim_tail follow those of text, dimmed, as one piece; with keep_indent the later
  // lines are drawn as far in as the first. An elided text is elastic (GrantedRows): drawn in
  // fewer rows than it has lines, its last row shown ends with an ellipsis.
  WrappedTextNode(const std::string& text, bool keep_indent, std::string_view dim_tail = {}, bool elided = false)
      : cells_(ftxui::Utf8ToGlyphs(text)), dim_from_(cells_.size()), keep_indent_(keep_indent), elided_(elided) {
    for (std::string& cell : ftxui::Utf8ToGlyphs(std::string(dim_tail))) cells_.push_back(std::move(cell));
  }

  void ComputeRequirement() override {
    Reflow(asked_);
    requirement_ = ftxui::Requirement{};
    requirement_.flex_grow_x = 1;
    requirement_.min_x = widest_;
    const int rows = static_cast<int>(lines_.size());
    requirement_.min_y = elided_ ? GrantedRows(rows) : rows;
  }

  // As FTXUI's paragraph: the first pass asks for the text on one line, later passes for the
  // width the parent gave.
  void SetBox(ftxui::Box box) override {
    Node::SetBox(box);
    const int previous = asked_;
    asked_ = std::max(1, std::min(asked_, box.x_max - box.x_min + 1));
    need_iteration_ = asked_ != previous;
  }

  void Check(Status* status) override {
    if (status->iteration == 0) {
      asked_ = kUnaskedWidth;
      need_iteration_ = true;
    }
    status->need_iteration |= need_iteration_;
  }

  void Render(ftxui::Screen& screen) override {
    const int rows = box_.y_max - box_.y_min + 1;
    const bool cut = elided_ && rows > 0 && static_cast<std::size_t>(rows) < lines_.size();
    int y = box_.y_min;
    for (std::size_t n = 0; n < lines_.size(); ++n) {
      if (y > box_.y_max) return;
      LineRange line = lines_[n];
      const int indent = y > box_.y_min ? indent_ : 0;
      const bool last_shown = cut && y == box_.y_max;
      if (last_shown) {
        const std::size_t limit = static_cast<std::size_t>(std::max(flowed_width_ - indent, 1));
        line.end = EndBeforeEllipsis(cells_, line, limit);
      }
      int x = box_.x_min + indent;
      for (std::size_t k = line.begin; k < line.end;) {
        const std::size_t glyph_end = GlyphEnd(cells_, k);
        // A glyph that does not fit whole is left out rather than drawn over the next cell.
        if (x + static_cast<int>(glyph_end - k) - 1 > box_.x_max) break;
        for (; k < glyph_end; ++k) {
          ftxui::Pixel& pixel = screen.PixelAt(x++, y);
          pixel.character = cells_[k];
          if (k >= dim_from_) pixel.dim = true;
        }
      }
      if (last_shown && x <= box_.x_max) screen.PixelAt(x, y).character = kEllipsis;
      ++y;
    }
  }

 private:
  void Reflow(int width) {
    if (width == flowed_width_) return;
    flowed_width_ = width;
    indent_ = ContinuationIndent(cells_, width, keep_indent_);
    lines_ = WrapWithTail(cells_, dim_from_, width, indent_);
    widest_ = 0;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      const int drawn_at = k == 0 ? 0 : indent_;
      widest_ = std::max(widest_, drawn_at + static_cast<int>(lines_[k].end - lines_[k].begin));
    }
  }

  Cells cells_;
  std::size_t dim_from_;  // the first cell of the dimmed tail
  const bool keep_indent_;
  const bool elided_;
  int indent_ = 0;
  std::vector<LineRange> lines_;
  int asked_ = kUnaskedWidth;
  int flowed_width_ = -1;
  int widest_ = 0;
  bool need_iteration_ = true;
};

// Built again whenever the layout offers another width: the first pass offers all the width the
// content could want, later passes what the parent gave, as FTXUI's paragraph does.
class BuiltForWidthNode : public ftxui::Node {
 public:
  explicit BuiltForWidthNode(std::function<ftxui::Element(int)> build) : build_(std::move(build)) {}

  void ComputeRequirement() override {
    if (!built_ || built_width_ != asked_) {
      built_ = build_(asked_);
      built_width_ = asked_;
    }
    built_->ComputeRequirement();
    requirement_ = built_->requirement();
  }

  void SetBox(ftxui::Box box) override {
    Node::SetBox(box);
    const int previous = asked_;
    asked_ = std::max(1, std::min(asked_, box.x_max - box.x_min + 1));
    need_iteration_ = asked_ != previous;
    if (built_) built_->SetBox(box);
  }

  void Check(Status* status) override {
    if (status->iteration == 0) {
      asked_ = kUnaskedWidth;
      need_iteration_ = true;
    }
    if (built_) built_->Check(status);
    status->need_iteration |= need_iteration_;
  }

  void Render(ftxui::Screen& screen) override {
    if (built_) built_->Render(screen);
  }

 private:
  std::function<ftxui::Element(int)> build_;
  ftxui::Element built_;
  int built_width_ = 0;
  int asked_ = kUnaskedWidth;
  bool need_iteration_ = true;
};

}  // namespace

std::string CutToWidth(const std::string& text, int width) {
  std::string cut;
  int used = 0;
  for (const std::string& glyph : ftxui::Utf8ToGlyphs(text)) {
    const int cells = ftxui::string_width(glyph);
    if (cells == 0) continue;  // the second cell of a wide glyph
    if (used + cells > width) break;
    cut += glyph;
    used += cells;
  }
  return cut;
}

ftxui::Element BuiltForWidth(std::function<ftxui::Element(int width)> build) {
  return std::make_shared<BuiltForWidthNode>(std::move(build));
}

std::vector<std::string> WrapText(std::string_view text, int width, bool keep_indent) {
  const Cells cells = ftxui::Utf8ToGlyphs(std::string(text));
  const int indent = ContinuationIndent(cells, width, keep_indent);
  std::vector<std::string> lines;
  for (const LineRange& range : Wrap(cells, 0, cells.size(), FirstLimit(width), LaterLimit(width, indent))) {
    std::string line(lines.empty() ? 0 : static_cast<std::size_t>(indent), ' ');
    for (std::size_t k = range.begin; k < range.end; ++k) line += cells[k];
    lines.push_back(std::move(line));
  }
  return lines;
}

ftxui::Element WrappedText(std::string text) { return std::make_shared<WrappedTextNode>(text, false); }

ftxui::Element WrappedText(std::string text, std::string_view dim_tail) {
  return std::make_shared<WrappedTextNode>(text, false, dim_tail);
}

ftxui::Element IndentedWrappedText(std::string text) {
  return std::make_shared<WrappedTextNode>(text, true);
}

ftxui::Element ElidedWrappedText(std::string text) {
  return std::make_shared<WrappedTextNode>(text, false, std::string_view{}, true);
}

void LayOut(const ftxui::Element& element, ftxui::Box box) {
  constexpr int kMaxLayoutPasses = 20;  // what a full frame allows
  ftxui::Node::Status status;
  element->Check(&status);
  while (status.need_iteration && status.iteration < kMaxLayoutPasses) {
    element->ComputeRequirement();
    element->SetBox(box);
    status.need_iteration = false;
    status.iteration++;
    element->Check(&status);
  }
}

void BoxFilling::ComputeRequirement() {
  requirement_ = ftxui::Requirement{};
  requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
  requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
}

void BoxFilling::SetBox(ftxui::Box box) {
  if (content_ && box == box_) return;  // built already for this box
  Node::SetBox(box);
  content_ = Build(box);
}

void BoxFilling::Render(ftxui::Screen& screen) {
  if (content_) RenderClipped(content_, box_, screen);
}

void RenderClipped(const ftxui::Element& element, ftxui::Box box, ftxui::Screen& screen) {
  const ftxui::Box outer = screen.stencil;
  screen.stencil = ftxui::Box::Intersection(box, outer);
  element->Render(screen);
  screen.stencil = outer;
}

}  // namespace zelk::tui
