// The focus kept on a control that can show it.
//
// FTXUI leaves a container's selection on a child that cannot take the focus any more (a list
// whose rows all left), so nothing is drawn focused and typed keys reach nothing. Settling hands
// the focus on to the next control of the same container that can take it (the one Down or Tab
// would reach, else the one before). It never hands it back: a list that fills again while the
// user types elsewhere leaves the focus where the keys go, and only the user's keys move it.
#pragma once

#include <ftxui/component/component_base.hpp>

namespace zelk::tui {

// Settles the focus of root's tree; true when it moved. Screen thread only. A tab container is
// never switched: a control of a hidden view never takes the focus. awaited, when given, is a
// list whose rows are still to come: without rows it keeps the focus all the same.
bool SettleFocus(ftxui::ComponentBase& root, const ftxui::ComponentBase* awaited = nullptr);

// The control at the end of root's chain of active children: the one keys go to.
ftxui::ComponentBase* ActiveLeaf(ftxui::ComponentBase& root);

}  // namespace zelk::tui
