// How a view shares its rows between what it must always show (its controls, lists, panes and
// hints) and the texts whose length it does not control: the status line, an input that takes
// line breaks, an address quoted in a sentence. Those are elastic: each asks for the rows it
// needs, and a view drawn through FitElasticRows gives them only the rows the rest of it leaves,
// so that a long text never pushes a control off the screen. An elastic part drawn in fewer rows
// than it needs shows what fits: the status is cut at a word and ends with "…", an input scrolls
// inside itself and keeps its cursor line in view.
// Screen thread only; the fit is worked out anew for every layout.
#pragma once

#include <ftxui/dom/elements.hpp>

namespace zelk::tui {

// An input that takes line breaks grows to this many rows; a text of more lines scrolls inside it.
inline constexpr int kMultiLineInputRows = 3;

// The rows a view's lists and panes keep, their window borders apart, however long a text
// beside them grows: at 60 x 18 the views that have lists keep them at this height or taller.
inline constexpr int kPaneRows = 5;

// The view drawn in the box it is given with its elastic parts fitted in: each part that asks for
// more rows than the rest of the view leaves gets first one row, then one more at a time, the
// parts taking turns from the top of the view, for as long as the whole view still fits the box.
// When everything fits, every part has all it asks for and the view is drawn as it would be
// without the fit.
ftxui::Element FitElasticRows(ftxui::Element view);

// The rows an elastic part may take of the `wanted` rows it needs: inside FitElasticRows those
// the fit grants it (at least one when it wants any), elsewhere all of them. An element that can
// be drawn in fewer rows than it needs calls this from its ComputeRequirement for its min_y, and
// then draws itself in the rows its box has.
int GrantedRows(int wanted);

// element asking for exactly `rows` rows whatever it holds, and growing into the rows left over:
// a region of scrolling lists and panes, which keeps that many rows beside any elastic text.
ftxui::Element KeepRows(ftxui::Element element, int rows);

// element, which scrolls itself when its box is shorter than it is (an input's own frame), as an
// elastic part asking for its height but at most most_rows rows.
ftxui::Element ElasticRows(ftxui::Element element, int most_rows);

}  // namespace zelk::tui
