// The highlight of a list that a session snapshot can change between two frames (rows added,
// removed or reordered). While no key has moved it since the last frame, it stays on the row that
// frame drew highlighted, found again by what the row is (a request ID, a UIN, a message), not by
// where it stood. Screen thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace zelk::tui {

enum class KeptHighlight {
  kUnchanged,  // nothing to follow: no row was drawn highlighted, or a key has moved the selection
  kFollowed,   // the selection is the drawn row's index in the rows now
  kLeft,       // the drawn row is no longer listed: the selection keeps its index
};

// selection: the list's selection, moved to the drawn row's new index when that row is followed.
// drawn_selection: the selection the last frame drew, or -1. drawn_row_known: whether that frame
// drew a row at it. is_drawn_row: true for the row the last frame drew highlighted.
template <typename Rows, typename IsDrawnRow>
KeptHighlight KeepHighlight(int& selection, int drawn_selection, bool drawn_row_known, const Rows& rows,
                            IsDrawnRow is_drawn_row) {
  if (!drawn_row_known || selection != drawn_selection) return KeptHighlight::kUnchanged;
  // Most frames draw the rows the last one drew: the row is then still where it was, and a long
  // list is not searched on every frame.
  if (selection >= 0 && static_cast<std::size_t>(selection) < std::size(rows) &&
      is_drawn_row(*std::next(std::begin(rows), selection))) {
    return KeptHighlight::kFollowed;
  }
  const auto found = std::find_if(std::begin(rows), std::end(rows), is_drawn_row);
  if (found == std::end(rows)) return KeptHighlight::kLeft;
  selection = static_cast<int>(std::distance(std::begin(rows), found));
  return KeptHighlight::kFollowed;
}

// Why a press on a control that acts on a list's highlighted row must wait for the next frame: a
// key's own layout, never shown, put a row under the highlight that no shown frame drew there.
enum class UnseenHighlight {
  kNone,
  kDisplaced,  // the row the last frame drew highlighted has left the list
  kArrived,    // the last frame drew the list empty
};

// The reason after a layout of the list. A frame shown on the terminal puts the row highlighted
// now before the user, which clears it. A key's own layout, while a control that acts on the row
// has the focus and rows are listed, finds the first reason, which stands until a frame is shown:
// it is what that frame showed. kept and drawn_row_known are those of KeepHighlight.
inline UnseenHighlight NoteUnseenHighlight(UnseenHighlight current, bool laying_out_for_key,
                                           bool acting_control_focused, bool rows_listed, KeptHighlight kept,
                                           bool drawn_row_known) {
  if (!laying_out_for_key) return UnseenHighlight::kNone;
  if (current != UnseenHighlight::kNone || !rows_listed || !acting_control_focused) return current;
  if (kept == KeptHighlight::kLeft) return UnseenHighlight::kDisplaced;
  return drawn_row_known ? UnseenHighlight::kNone : UnseenHighlight::kArrived;
}

}  // namespace zelk::tui
