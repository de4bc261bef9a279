#include "tui/settled_focus.h"

#include <cstddef>

namespace zelk::tui {
namespace {

// The child of parent after active that can take the focus, else the nearest one before it.
ftxui::ComponentBase* FocusableNeighbour(ftxui::ComponentBase& parent, const ftxui::ComponentBase* active) {
  const std::size_t count = parent.ChildCount();
  std::size_t index = 0;
  while (index < count && parent.ChildAt(index).get() != active) ++index;
  if (index == count) return nullptr;
  for (std::size_t next = index + 1; next < count; ++next) {
    if (parent.ChildAt(next)->Focusable()) return parent.ChildAt(next).get();
  }
  for (std::size_t previous = index; previous-- > 0;) {
    if (parent.ChildAt(previous)->Focusable()) return parent.ChildAt(previous).get();
  }
  return nullptr;
}

}  // namespace

bool SettleFocus(ftxui::ComponentBase& root, const ftxui::ComponentBase* awaited) {
  bool moved = false;
  // Down the chain of active children: where one cannot take the focus but its parent holds
  // another that can, the focus goes there. A tab container can take the focus only through its
  // shown tab, so it never counts as holding another.
  ftxui::ComponentBase* parent = &root;
  while (parent->ChildCount() > 0) {
    ftxui::Component active = parent->ActiveChild();
    if (!active) break;
    ftxui::ComponentBase* next = active.get();
    if (active.get() != awaited && !active->Focusable() && parent->Focusable()) {
      if (ftxui::ComponentBase* neighbour = FocusableNeighbour(*parent, active.get())) {
        neighbour->TakeFocus();
        moved = true;
        next = neighbour;
      }
    }
    parent = next;
  }
  return moved;
}

ftxui::ComponentBase* ActiveLeaf(ftxui::ComponentBase& root) {
  ftxui::ComponentBase* leaf = &root;
  while (leaf->ChildCount() > 0) {
    ftxui::Component active = leaf->ActiveChild();
    if (!active) break;
    leaf = active.get();
  }
  return leaf;
}

}  // namespace zelk::tui
