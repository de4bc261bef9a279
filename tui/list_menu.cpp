#include "tui/list_menu.h"

#include <algorithm>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/string.hpp>

#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

constexpr int kMarkWidth = 2;  // "> " or two blanks

std::size_t KeptTail(const std::function<std::size_t(int)>& kept_tail, int index) {
  return kept_tail ? kept_tail(index) : 0;
}

// One row as the menu style draws it: MenuOption's default entries and MenuOption::Vertical()
// differ only in dimming the rows that are neither highlighted nor focused. A wrapping row is
// the same text wrapped at the window's width.
ftxui::Element Row(ListLook look, const std::string& label, bool highlighted, bool focused, bool wrap,
                   std::size_t kept_tail) {
  std::string marked = (highlighted ? "> " : "  ") + label;
  ftxui::Element row;
  if (wrap) {
    row = WrappedText(std::move(marked));
  } else if (kept_tail == 0 || kept_tail >= label.size()) {
    row = ftxui::text(std::move(marked));
  } else {
    // Too wide for the window, the row loses the end of what comes before its tail, not the tail;
    // the highlight's mark stays in any case.
    row = BuiltForWidth([marked = std::move(marked), kept_tail](int width) {
      if (ftxui::string_width(marked) <= width) return ftxui::text(marked);
      const std::string tail = marked.substr(marked.size() - kept_tail);
      std::string head = CutToWidth(marked.substr(0, marked.size() - kept_tail),
                                    std::max(kMarkWidth, width - ftxui::string_width(tail)));
      while (head.size() > static_cast<std::size_t>(kMarkWidth) && head.back() == ' ') head.pop_back();
      return ftxui::text(CutToWidth(head + tail, width));
    });
  }
  if (focused) row = row | ftxui::inverted;
  if (highlighted) row = row | ftxui::bold;
  if (look == ListLook::kVertical && !focused && !highlighted) row = row | ftxui::dim;
  return row;
}

// Marks a row as the one a frame around the list keeps in view while the list does not have the
// focus, as focus does while it has: all its rows, and its first column only, so that a row wider
// than the window does not move the rows sideways.
class SelectedRows : public ftxui::Node {
 public:
  explicit SelectedRows(ftxui::Element row) : ftxui::Node({std::move(row)}) {}

  void ComputeRequirement() override {
    children_[0]->ComputeRequirement();
    requirement_ = children_[0]->requirement();
    if (requirement_.selection == ftxui::Requirement::NORMAL) {
      requirement_.selection = ftxui::Requirement::SELECTED;
      requirement_.selected_box = ftxui::Box{0, 0, 0, std::max(requirement_.min_y, 1) - 1};
    }
  }

  void SetBox(ftxui::Box box) override {
    Node::SetBox(box);
    children_[0]->SetBox(box);
  }
};

// The first row of a window of `window` rows over `count` rows that shows row `highlighted`: where
// a frame scrolls a column of one-row entries to show its focused one (centred, as far as the
// column allows).
int FirstShownRow(int count, int highlighted, int window) {
  const int external = window - 1;
  const int internal = std::max(count, external);
  const int offset = highlighted - external / 2;
  return std::max(0, std::min(internal - external - 1, offset));
}

// The rows of the list that fit its box.
class ListWindow : public BoxFilling {
 public:
  ListWindow(int count, int highlighted, bool focused, const ListMenuOption& option, ListMenu::Label label,
             std::shared_ptr<int> window_rows)
      : count_(count),
        highlighted_(highlighted),
        focused_(focused),
        look_(option.look),
        sideways_(option.scroll_sideways),
        label_(std::move(label)),
        kept_tail_(option.kept_tail),
        window_rows_(std::move(window_rows)) {}

 protected:
  ftxui::Element Build(ftxui::Box box) override {
    const int window = std::max(0, box.y_max - box.y_min + 1);
    *window_rows_ = window;
    ftxui::Elements rows;
    if (count_ > 0 && window > 0) {
      const int first = FirstShownRow(count_, highlighted_, window);
      const int end = std::min(count_, first + window);
      rows.reserve(static_cast<std::size_t>(end - first));
      for (int i = first; i < end; ++i) {
        const bool highlighted = i == highlighted_;
        ftxui::Element row = Row(look_, label_(i), highlighted, highlighted && focused_, false,
                                 KeptTail(kept_tail_, i));
        // While the list has the focus, the frame below scrolls sideways to this row and the
        // terminal's hidden cursor is placed there, as the menu does; without the focus the rows
        // are shown from their start, as the menu showed them.
        if (highlighted && focused_) row = ftxui::focus(std::move(row));
        rows.push_back(std::move(row));
      }
    }
    ftxui::Element column =
        sideways_ ? ftxui::frame(ftxui::vbox(std::move(rows))) : ftxui::yframe(ftxui::vbox(std::move(rows)));
    LayOut(column, box);
    return column;
  }

 private:
  const int count_;
  const int highlighted_;
  const bool focused_;
  const ListLook look_;
  const bool sideways_;
  const ListMenu::Label label_;
  const std::function<std::size_t(int)> kept_tail_;
  const std::shared_ptr<int> window_rows_;
};

}  // namespace

ListMenu::ListMenu(int* selected, ListMenuOption option) : selected_(selected), option_(std::move(option)) {}

void ListMenu::SetRows(int count, Label label) {
  labels_ = nullptr;
  count_ = std::max(0, count);
  label_ = std::move(label);
}

void ListMenu::SetRows(const std::vector<std::string>* labels) {
  labels_ = labels;
  count_ = 0;
  label_ = nullptr;
}

int ListMenu::RowCount() const { return labels_ != nullptr ? static_cast<int>(labels_->size()) : count_; }

bool ListMenu::Focusable() const { return RowCount() > 0; }

ftxui::Element ListMenu::Render() {
  const int count = RowCount();
  if (count > 0) *selected_ = std::clamp(*selected_, 0, count - 1);
  const bool focused = Focused();
  if (labels_ != nullptr) {
    // A short list of labels: every row, in a column that scrolls with the frame the view puts
    // it in, as the menu draws it.
    ftxui::Elements rows;
    rows.reserve(labels_->size());
    for (int i = 0; i < count; ++i) {
      const bool highlighted = i == *selected_;
      ftxui::Element row = Row(option_.look, (*labels_)[static_cast<std::size_t>(i)], highlighted,
                               highlighted && focused, option_.wrap,
                               KeptTail(option_.kept_tail, i));
      if (highlighted) row = focused ? ftxui::focus(std::move(row)) : std::make_shared<SelectedRows>(std::move(row));
      rows.push_back(std::move(row));
    }
    return ftxui::vbox(std::move(rows)) | ftxui::reflect(shown_box_);
  }
  return std::make_shared<ListWindow>(count, *selected_, focused, option_, label_, window_rows_);
}

bool ListMenu::OnEvent(ftxui::Event event) {
  if (event.is_mouse()) return false;
  const int count = RowCount();
  if (Focused() && count > 0) {
    const int before = std::clamp(*selected_, 0, count - 1);
    const int page = labels_ != nullptr ? shown_box_.y_max - shown_box_.y_min : std::max(0, *window_rows_ - 1);
    int next = before;
    if (event == ftxui::Event::ArrowUp || event == ftxui::Event::Character('k')) next = before - 1;
    if (event == ftxui::Event::ArrowDown || event == ftxui::Event::Character('j')) next = before + 1;
    if (event == ftxui::Event::PageUp) next = before - page;
    if (event == ftxui::Event::PageDown) next = before + page;
    if (event == ftxui::Event::Home) next = 0;
    if (event == ftxui::Event::End) next = count - 1;
    if (!option_.tab_leaves) {
      if (event == ftxui::Event::Tab) next = (before + 1) % count;
      if (event == ftxui::Event::TabReverse) next = (before + count - 1) % count;
    }
    next = std::clamp(next, 0, count - 1);
    *selected_ = next;
    if (next != before) return true;
  }
  // A pasted line break is a character, never Event::Return (scripts/ftxui-patches/0002).
  if (event == ftxui::Event::Return) {
    if (option_.on_enter) option_.on_enter();
    return true;
  }
  return false;
}

std::shared_ptr<ListMenu> MakeListMenu(const std::vector<std::string>* labels, int* selected, ListMenuOption option) {
  auto menu = std::make_shared<ListMenu>(selected, std::move(option));
  menu->SetRows(labels);
  return menu;
}

std::shared_ptr<ListMenu> MakeListMenu(int* selected, ListMenuOption option) {
  return std::make_shared<ListMenu>(selected, std::move(option));
}

}  // namespace zelk::tui
