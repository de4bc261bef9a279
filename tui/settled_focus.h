// The focus kept on a control that can show it.
//
// FTXUI leaves a container's selection on a child that cannot take the focus any more (a list
// whose rows all left), so nothing is drawn focused and typed keys reach nothing. The settler
// hands the focus on to the next control of the same container that can take it (the one Down
// or Tab would reach, else the one before), and gives it back as soon as the emptied control can
// take it again while the focus is still where it was handed: a list that fills again shows its
// highlight focused before anything typed can go to the row now highlighted. A focus the user
// moved on in the meantime (or a view switch) stays where it is.
#pragma once

#include <ftxui/component/component_base.hpp>

namespace zelk::tui {

class FocusSettler {
 public:
  // Settles the focus of root's tree; true when it moved. Screen thread only. The components
  // stay owned by the tree, which must outlive the settler's use of them.
  bool Settle(ftxui::ComponentBase& root);

 private:
  ftxui::ComponentBase* handed_from_ = nullptr;
  ftxui::ComponentBase* handed_to_ = nullptr;
};

}  // namespace zelk::tui
