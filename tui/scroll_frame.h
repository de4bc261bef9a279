// A read-only pane whose text may be taller than the pane: a message's details, a request's
// message, a contact's information. It takes the focus like any control; while it has it, the
// keys scroll it, so that every line can be reached:
//   Up / Down          one row (at the top or bottom the key goes on, so the focus moves on to
//                      the neighbouring control as it does from the first or last entry of a
//                      menu)
//   PageUp / PageDown  the pane's height less one row
//   Home / End         the first / the last rows
// A column on the right shows where the visible rows lie when the text is taller than the pane.
// Screen thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelk::tui {

// What the last layout found and where the pane is scrolled to, shared by the component and the
// element it draws.
struct ScrollPosition {
  int offset = 0;    // the first content row shown
  int viewport = 0;  // rows the pane shows
  int content = 0;   // rows the content takes at the pane's width
  int MaxOffset() const { return content > viewport ? content - viewport : 0; }
};

class ScrollFrame : public ftxui::ComponentBase {
 public:
  ScrollFrame() = default;

  // The pane showing content, scrolled. A new identity (another message, another request, another
  // profile) starts again at the top. The owning view draws the frame through this call.
  ftxui::Element View(ftxui::Element content, std::string_view identity);
  // The pane showing headers that stay in view, at the pane's whole width, above a body that
  // scrolls in the rows they leave (the keys scroll the body only), so that the end of a long
  // body is read beside them. Headers too tall to leave the body a row scroll together with it;
  // their last row, a separator, then still reaches the pane's right side.
  ftxui::Element View(ftxui::Element headers, ftxui::Element body, std::string_view identity);

  // The title of the window around the pane: inverted while the pane has the focus.
  ftxui::Element Title(std::string title) const;

  const ScrollPosition& Position() const { return *position_; }

  // Without a view's content, an empty pane.
  ftxui::Element Render() override;
  bool OnEvent(ftxui::Event event) override;
  bool Focusable() const override { return true; }

 private:
  // A new identity starts again at the top.
  void Follow(std::string_view identity);

  std::shared_ptr<ScrollPosition> position_ = std::make_shared<ScrollPosition>();
  std::string identity_;
};

std::shared_ptr<ScrollFrame> MakeScrollFrame();

}  // namespace zelk::tui
