// Text that wraps at the width it is given, for every text a view draws whose length it does not
// control: message bodies, profile fields, request messages, status lines and hints.
//
// Words are separated by spaces and wrap as FTXUI's paragraph wraps them; a word wider than the
// whole line is broken between two glyphs (a character with its combining marks, as FTXUI's
// Utf8ToGlyphs splits it), never inside a glyph and never between the two cells of a wide one, so
// that no tail is cut off and nothing is drawn over a border. The glyphs and their cells are
// FTXUI's own, so what is measured is what is drawn; how many cells a flag, an emoji sequence or a
// format character takes is decided there (scripts/ftxui-patches/0003).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/screen.hpp>

namespace zelk::tui {

// The lines text wraps into at width cells (at least 1), each as the glyphs it draws. Spaces
// where a line breaks are dropped, and so are spaces at the end of a line; spaces at the start of
// the text stay (they indent its first line). With keep_indent, every later line starts as far in
// as the first (its leading spaces, as long as a glyph still fits after them). An empty text has
// no lines.
std::vector<std::string> WrapText(std::string_view text, int width, bool keep_indent = false);

// The element that draws text wrapped at its box's width, taking as many rows as it needs: a
// drop-in for ftxui::paragraph that also breaks words wider than the box.
ftxui::Element WrappedText(std::string text);
// The same for text followed by a dimmed tail (an own message's delivery state), which is one
// piece: it follows the text's last word when it fits on that line and otherwise starts the next
// line whole (without its leading space); only a tail wider than a whole line is broken. It takes
// no column of its own beside the text.
ftxui::Element WrappedText(std::string text, std::string_view dim_tail);
// The same with its later lines as far in as its first, so that an indented text wraps as one
// block (WrapText with keep_indent).
ftxui::Element IndentedWrappedText(std::string text);
// WrappedText as an elastic part of its view (tui/spare_rows.h): drawn in fewer rows than it
// needs, its last row shown ends after its last whole word that leaves a cell free, with "…" in
// that cell (a word that fills the row alone is cut between glyphs).
ftxui::Element ElidedWrappedText(std::string text);

// The glyphs of text that fit width columns, from its start; a wide glyph that would stand half
// outside is left out.
std::string CutToWidth(const std::string& text, int width);

// An element built for the width its box turns out to have: build is called with the width
// (at least 1) whenever the layout tries another, and the element it gives is laid out and drawn.
ftxui::Element BuiltForWidth(std::function<ftxui::Element(int width)> build);

// Lays element out in box as a frame does, through as many passes as its wrapped text needs.
void LayOut(const ftxui::Element& element, ftxui::Box box);

// An element that asks for no size of its own and fills whatever box its parent gives it, as a
// scrolling frame does, and that builds what it draws only once that box is known: Build gives
// the content, laid out for the box (or partly outside it: only what lies inside is drawn), and
// is asked again only when the box changes.
class BoxFilling : public ftxui::Node {
 public:
  void ComputeRequirement() override;
  void SetBox(ftxui::Box box) override;
  void Render(ftxui::Screen& screen) override;

 protected:
  virtual ftxui::Element Build(ftxui::Box box) = 0;

 private:
  ftxui::Element content_;
};

// Draws element into screen, cut to box (the part of it a scrolled pane shows).
void RenderClipped(const ftxui::Element& element, ftxui::Box box, ftxui::Screen& screen);

}  // namespace zelk::tui
