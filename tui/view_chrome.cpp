#include "tui/view_chrome.h"

#include <string>
#include <utility>

#include <ftxui/screen/string.hpp>

#include "model/display_text.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

bool IsTerminalTooSmall(ftxui::Dimensions size) {
  return size.dimx < kMinTerminalColumns || size.dimy < kMinTerminalRows;
}

ftxui::Element RenderSmallTerminalScreen() {
  return ftxui::vbox({
             ftxui::text("ZELK² TUI") | ftxui::bold | ftxui::hcenter,
             WrappedText("Terminal too small. Resize to at least 60 x 18."),
             ftxui::text("Ctrl-Q quits") | ftxui::dim | ftxui::hcenter,
         }) |
         ftxui::border;
}

ftxui::Element RenderStatusLine(std::string_view status) {
  return ElidedWrappedText(" " + SanitizeForTerminal(status)) | ftxui::dim;
}

namespace {

// Centred while it fits one row; wrapped, and with keep_indent its later rows as far in as its
// first, when it does not. Without keep_indent it is a text of any length in a pane: drawn in
// fewer rows than it needs, it ends with "…".
ftxui::Element CentredOrWrapped(std::string text, bool keep_indent) {
  return BuiltForWidth([text = std::move(text), keep_indent](int width) {
    if (ftxui::string_width(text) <= width) return ftxui::text(text) | ftxui::hcenter;
    return keep_indent ? IndentedWrappedText(text) : ElidedWrappedText(text);
  });
}

}  // namespace

// A hint begins one column in; its wrapped rows keep that column, so that it reads as one block.
ftxui::Element RenderHint(std::string text) { return IndentedWrappedText(std::move(text)) | ftxui::dim; }

ftxui::Element RenderCentredHint(std::string text) { return CentredOrWrapped(std::move(text), true) | ftxui::dim; }

ftxui::Element CentredText(std::string text) { return CentredOrWrapped(std::move(text), false); }

ftxui::Element RenderViewHeader(std::string title) {
  return ftxui::hbox({ftxui::text(" ZELK² TUI ") | ftxui::bold, ftxui::filler(), ftxui::text(std::move(title))});
}

ftxui::Element RenderFooter(std::string left, std::vector<std::string> hints) {
  return BuiltForWidth([left = std::move(left), hints = std::move(hints)](int width) {
    constexpr std::string_view kSeparator = " | ";
    const auto row = [](const std::string& at_left, const std::string& at_right) {
      return ftxui::hbox({ftxui::text(at_left), ftxui::filler(), ftxui::text(at_right)});
    };
    ftxui::Elements rows;
    std::string row_left = left;
    int available = width - ftxui::string_width(left) - 1;  // a blank between left and the hints
    std::string line;
    for (const std::string& hint : hints) {
      std::string joined = line.empty() ? hint : line + std::string(kSeparator) + hint;
      if (ftxui::string_width(joined) <= available) {
        line = std::move(joined);
        continue;
      }
      if (!line.empty() || !row_left.empty()) rows.push_back(row(row_left, line));
      row_left.clear();
      available = width;
      line = hint;
    }
    rows.push_back(row(row_left, line));
    return ftxui::vbox(std::move(rows));
  });
}

ftxui::Element RenderLabelledRow(std::string_view label, int label_width, ftxui::Element field) {
  return ftxui::hbox({ftxui::text(std::string(label)) | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, label_width),
                      std::move(field) | ftxui::flex});
}

ftxui::Element RenderButtonRow(const std::vector<ftxui::Component>& buttons) {
  ftxui::Elements row;
  for (const ftxui::Component& button : buttons) {
    if (!row.empty()) row.push_back(ftxui::text("  "));
    row.push_back(button->Render());
  }
  return ftxui::hbox(std::move(row));
}

}  // namespace zelk::tui
