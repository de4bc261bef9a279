// A vertical list of selectable rows that draws like FTXUI's Menu and takes the same keys, but
// never asks for animation frames, so that a key press is drawn once.
//
// The rows come from the view in one of two ways:
// - a list of labels the component reads at every frame, as Menu does: every row is built, in a
//   column that scrolls with the frame the view puts it in, exactly as the menu drew it (for the
//   short lists: a page of directory results, the pending requests, the sections, the actions);
//   the highlighted row is the one that frame keeps in view, whether or not the list has the
//   focus (Menu showed the top of the list without it);
// - per frame, a row count and a function that gives the text of one row: the list builds only
//   the rows its window shows, so that a frame costs the same for ten rows or a hundred thousand.
//   The function is asked only for the rows being drawn, while the frame is laid out, so the view
//   can format labels lazily and keep what the function refers to alive inside it. The window
//   keeps the highlighted row in view whether or not the list has the focus: it scrolls exactly
//   as a frame scrolls to a focused row (the row centred where the list allows), and moving the
//   focus elsewhere does not move it up or down.
//
// Keys, while the list has the focus, as Menu takes them: Up or k, Down or j, PageUp and PageDown
// (by the window's height less one), Home, End, Tab and Shift-Tab (cycling, unless the option
// leaves them to the container); a key that moves the highlight is consumed, one that cannot move
// it is passed on (so a container moves the focus on); Enter runs on_enter. Mouse events are not
// taken. Screen thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>

namespace zelk::tui {

// How the rows look, as the two FTXUI menu styles the views use draw them: every row starts with
// "> " when it is the highlighted one, else two blanks; the highlighted row is bold, and inverted
// while the list has the focus.
enum class ListLook {
  kMenu,      // MenuOption's default entries
  kVertical,  // MenuOption::Vertical(): the other rows are dim
};

struct ListMenuOption {
  ListLook look = ListLook::kMenu;
  // True: a highlighted row wider than the window moves the rows sideways as a frame does;
  // false: rows are cut at the window's right edge.
  bool scroll_sideways = false;
  std::function<void()> on_enter;
  // True: a label wider than the window wraps onto the rows below it (at the window's width, a
  // word wider than the window broken between glyphs), for lists a narrow window holds; the
  // entry then takes as many rows as it needs. Lists of labels only.
  bool wrap = false;
  // True: Tab and Shift-Tab are passed on, the highlight staying where it is, so that the
  // container moves the focus to the next or previous control: for a list beside controls that act
  // on its highlighted row, which a cycling Tab would never let the user reach from a row in the
  // middle. False: they cycle the highlight, as Menu does.
  bool tab_leaves = false;
  // When set: how many bytes at the end of row index's label stay in view when the row is wider
  // than the window; the label is cut before them instead of at the window's edge. Rows that do
  // not wrap.
  std::function<std::size_t(int index)> kept_tail = nullptr;
};

class ListMenu : public ftxui::ComponentBase {
 public:
  using Label = std::function<std::string(int index)>;

  ListMenu(int* selected, ListMenuOption option);

  // The rows from now on: count rows whose texts label gives. The count holds until the next call.
  void SetRows(int count, Label label);
  // The rows from now on: the labels of this list, read again at every frame and key.
  void SetRows(const std::vector<std::string>* labels);

  int RowCount() const;

  ftxui::Element Render() override;
  bool OnEvent(ftxui::Event event) override;
  bool Focusable() const override;

 private:
  int* selected_;
  ListMenuOption option_;
  const std::vector<std::string>* labels_ = nullptr;
  int count_ = 0;
  Label label_;
  // Rows in the window at the last layout; PageUp and PageDown move by one less.
  std::shared_ptr<int> window_rows_ = std::make_shared<int>(0);
  // The part of a list of labels the last frame showed.
  ftxui::Box shown_box_;
};

// A list over labels that outlives it, selection in selected: FTXUI's Menu without its
// animations.
std::shared_ptr<ListMenu> MakeListMenu(const std::vector<std::string>* labels, int* selected,
                                       ListMenuOption option = {});
// A list whose rows the view sets with SetRows(count, label) before each frame.
std::shared_ptr<ListMenu> MakeListMenu(int* selected, ListMenuOption option = {});

}  // namespace zelk::tui
