// What every view of the client draws alike around its own content: the minimum-size check with
// its small-terminal screen, the header, the status line, hints, button rows, labelled form rows
// and the wrapping footer.
// Screen thread only; they keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

namespace zelk::tui {

inline constexpr int kMinTerminalColumns = 60;
inline constexpr int kMinTerminalRows = 18;

// True when the terminal is below 60 columns or 18 rows: then only the small-terminal screen is
// drawn.
bool IsTerminalTooSmall(ftxui::Dimensions size);

// The bordered notice shown instead of a view that does not fit: the product name, the request to
// resize, and how to quit.
ftxui::Element RenderSmallTerminalScreen();

// The status text as a view draws it below its content: made safe for the terminal, one column
// in, dimmed, wrapped. It takes only the rows its view can spare (tui/spare_rows.h): a status
// longer than those is cut at a word and ends with "…".
ftxui::Element RenderStatusLine(std::string_view status);

// A hint below a view's content, dimmed; wrapped when it is wider than the view, its later rows
// as far in as its first.
ftxui::Element RenderHint(std::string text);
// The same, centred while it fits one row.
ftxui::Element RenderCentredHint(std::string text);
// A text centred in the width it is given while it fits one row, wrapped when it does not; in a
// pane shorter than its rows it ends with "…" (ElidedWrappedText).
ftxui::Element CentredText(std::string text);

// A live view's first row: the product name in bold at the left, the view's title at the right.
ftxui::Element RenderViewHeader(std::string title);

// Buttons side by side, two columns apart.
ftxui::Element RenderButtonRow(const std::vector<ftxui::Component>& buttons);

// The bottom row of the chat screen: left at the left and the hints at the right, joined by
// " | ". When they do not fit one row, the hints that do not fit go on to the rows below,
// right-aligned, so every hint stays whole and nothing is drawn over another text.
ftxui::Element RenderFooter(std::string left, std::vector<std::string> hints);

// A form row: the label in a cell exactly label_width columns wide, then the field taking the rest
// of the width. An input there shows its text from the first character while it has no focus,
// even when the text fills the field exactly (scripts/ftxui-patches/0005).
ftxui::Element RenderLabelledRow(std::string_view label, int label_width, ftxui::Element field);

}  // namespace zelk::tui
