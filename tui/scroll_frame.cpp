#include "tui/scroll_frame.h"

#include <algorithm>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/screen.hpp>

#include "tui/wrapped_text.h"

namespace zelk::tui {
namespace {

// The pane: takes the space its parent gives it, lays the content out at the pane's width and at
// the content's own height, and shows the rows from the offset on.
class Viewport : public ftxui::Node {
 public:
  // across_row: a row of the content (a separator) that reaches across the scroll column to the
  // pane's right side, where the scroll bar leaves that cell blank; -1 for none.
  Viewport(ftxui::Element content, std::shared_ptr<ScrollPosition> position, int across_row = -1)
      : content_(std::move(content) | ftxui::vscroll_indicator),
        position_(std::move(position)),
        across_row_(across_row) {}

  void ComputeRequirement() override {
    requirement_ = ftxui::Requirement{};
    requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
    requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
  }

  void SetBox(ftxui::Box box) override {
    Node::SetBox(box);
    if (laid_out_width_ != box.x_max - box.x_min + 1) {
      laid_out_width_ = box.x_max - box.x_min + 1;
      constexpr int kUnboundedRows = 1 << 24;  // the content is measured at its full height
      LayOut(content_, ftxui::Box{box.x_min, box.x_max, 0, kUnboundedRows});
    }
    ScrollPosition& position = *position_;
    position.content = content_->requirement().min_y;
    position.viewport = std::max(0, box.y_max - box.y_min + 1);
    // An earlier layout pass may offer another box; only the drawn one settles the offset.
    const int top = box.y_min - std::clamp(position.offset, 0, position.MaxOffset());
    content_->SetBox(ftxui::Box{box.x_min, box.x_max, top, top + std::max(position.content, 1) - 1});
  }

  void Render(ftxui::Screen& screen) override {
    position_->offset = std::clamp(position_->offset, 0, position_->MaxOffset());
    RenderClipped(content_, box_, screen);
    const int y = box_.y_min - position_->offset + across_row_;
    const int x = box_.x_max;  // the scroll column
    if (across_row_ >= 0 && y >= box_.y_min && y <= box_.y_max && x > box_.x_min &&
        screen.PixelAt(x, y).character == " ") {
      screen.PixelAt(x, y) = screen.PixelAt(x - 1, y);
    }
  }

  // The layout of the content needs the pane's width, known only after the first pass.
  void Check(Status* status) override { status->need_iteration |= (status->iteration == 0); }

 private:
  ftxui::Element content_;
  std::shared_ptr<ScrollPosition> position_;
  const int across_row_;
  int laid_out_width_ = -1;
};

// Headers above a scrolled body, built once the pane's box is known: the headers take the rows
// they need at the pane's whole width and the body scrolls in the rest. Headers that would leave
// the body no row scroll together with it instead, so that neither is ever out of reach; their
// last row (the separator) still reaches the pane's right side.
class HeadedViewport : public BoxFilling {
 public:
  HeadedViewport(ftxui::Element headers, ftxui::Element body, std::shared_ptr<ScrollPosition> position)
      : headers_(std::move(headers)), body_(std::move(body)), position_(std::move(position)) {}

 protected:
  ftxui::Element Build(ftxui::Box box) override {
    constexpr int kUnboundedRows = 1 << 24;  // the headers are measured at their full height
    LayOut(headers_, ftxui::Box{box.x_min, box.x_max, 0, kUnboundedRows});
    const int header_rows = headers_->requirement().min_y;
    const int pane_rows = box.y_max - box.y_min + 1;
    ftxui::Element pane =
        header_rows < pane_rows
            ? ftxui::vbox({headers_, std::make_shared<Viewport>(body_, position_) | ftxui::flex})
            : std::make_shared<Viewport>(ftxui::vbox({headers_, body_}), position_, header_rows - 1);
    LayOut(pane, box);
    return pane;
  }

 private:
  ftxui::Element headers_;
  ftxui::Element body_;
  std::shared_ptr<ScrollPosition> position_;
};

}  // namespace

void ScrollFrame::Follow(std::string_view identity) {
  if (identity != identity_) {
    identity_ = std::string(identity);
    position_->offset = 0;
  }
}

ftxui::Element ScrollFrame::View(ftxui::Element content, std::string_view identity) {
  Follow(identity);
  return std::make_shared<Viewport>(std::move(content), position_);
}

ftxui::Element ScrollFrame::View(ftxui::Element headers, ftxui::Element body, std::string_view identity) {
  Follow(identity);
  return std::make_shared<HeadedViewport>(std::move(headers), std::move(body), position_);
}

ftxui::Element ScrollFrame::Title(std::string title) const {
  ftxui::Element element = ftxui::text(std::move(title));
  return Focused() ? element | ftxui::inverted : element;
}

ftxui::Element ScrollFrame::Render() { return View(ftxui::emptyElement(), identity_); }

bool ScrollFrame::OnEvent(ftxui::Event event) {
  if (!Focused()) return false;
  ScrollPosition& position = *position_;
  const int page = std::max(1, position.viewport - 1);
  int target = position.offset;
  if (event == ftxui::Event::ArrowUp) {
    if (position.offset <= 0) return false;
    target = position.offset - 1;
  } else if (event == ftxui::Event::ArrowDown) {
    if (position.offset >= position.MaxOffset()) return false;
    target = position.offset + 1;
  } else if (event == ftxui::Event::PageUp) {
    target = position.offset - page;
  } else if (event == ftxui::Event::PageDown) {
    target = position.offset + page;
  } else if (event == ftxui::Event::Home) {
    target = 0;
  } else if (event == ftxui::Event::End) {
    target = position.MaxOffset();
  } else {
    return false;
  }
  position.offset = std::clamp(target, 0, position.MaxOffset());
  return true;
}

std::shared_ptr<ScrollFrame> MakeScrollFrame() { return std::make_shared<ScrollFrame>(); }

}  // namespace zelk::tui
