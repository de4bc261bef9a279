#include "tui/ftxui_compat.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tui/spare_rows.h"

namespace zelk::tui {

ftxui::Event CtrlQEvent() { return ftxui::Event::Special(std::string(1, '\x11')); }
ftxui::Event CtrlSEvent() { return ftxui::Event::Special(std::string(1, '\x13')); }

ftxui::Event UniformKey(const ftxui::Event& event) {
  static const std::array<std::pair<ftxui::Event, ftxui::Event>, 4> kVariants = {{
      {ftxui::Event::Special("\x1B[1~"), ftxui::Event::Home},
      {ftxui::Event::Special("\x1B[4~"), ftxui::Event::End},
      {ftxui::Event::Special("\x1B[7~"), ftxui::Event::Home},
      {ftxui::Event::Special("\x1B[8~"), ftxui::Event::End},
  }};
  for (const auto& [variant, key] : kVariants) {
    if (event == variant) {
      ftxui::Event uniform = key;
      uniform.screen_ = event.screen_;
      return uniform;
    }
  }
  return event;
}

ftxui::Component WithUniformKeys(ftxui::Component root) {
  return ftxui::CatchEvent(root, [root](const ftxui::Event& event) {
    const ftxui::Event uniform = UniformKey(event);
    if (uniform == event) return false;
    // The variant is taken, handled or not: no component knows it under its own name.
    root->OnEvent(uniform);
    return true;
  });
}

namespace {

class TextInputBase : public ftxui::ComponentBase {
 public:
  TextInputBase(ftxui::StringRef content, ftxui::StringRef placeholder, ftxui::InputOption option)
      : content_(std::move(content)), cursor_(std::move(option.cursor_position)), multiline_(option.multiline) {
    // Both refer to what this component holds: the caller's string and int when it gave pointers.
    option.content = &content_();
    option.placeholder = std::move(placeholder);
    option.cursor_position = &cursor_();
    Add(ftxui::Input(std::move(option)));
  }

  // A text of several lines grows the input to a few rows, then scrolls inside it, the input's
  // frame keeping the cursor line in view; the view gives it only rows it can spare.
  ftxui::Element Render() override {
    ftxui::Element input = ComponentBase::Render();
    return multiline_() ? ElasticRows(std::move(input), kMultiLineInputRows) : input;
  }

  bool OnEvent(ftxui::Event event) override {
    if (event == ftxui::Event::ArrowUp && !LineBreakIn(false)) return false;
    if (event == ftxui::Event::ArrowDown && !LineBreakIn(true)) return false;
    return ComponentBase::OnEvent(std::move(event));
  }

 private:
  // Whether a line break lies after the cursor (after true) or before it. The text is read in
  // place (a masked one is never copied); the cursor is clamped as Input clamps it, since the text
  // may have been replaced by a shorter one since the last key.
  bool LineBreakIn(bool after) {
    const std::string_view text = content_();
    const std::size_t cursor = static_cast<std::size_t>(std::clamp(cursor_(), 0, static_cast<int>(text.size())));
    const std::string_view part = after ? text.substr(cursor) : text.substr(0, cursor);
    return part.find('\n') != std::string_view::npos;
  }

  ftxui::StringRef content_;
  ftxui::Ref<int> cursor_;
  ftxui::Ref<bool> multiline_;
};

}  // namespace

ftxui::Component TextInput(ftxui::StringRef content, ftxui::StringRef placeholder, ftxui::InputOption option) {
  return ftxui::Make<TextInputBase>(std::move(content), std::move(placeholder), std::move(option));
}

ftxui::ButtonOption OneRowButtonOption() {
  ftxui::ButtonOption option;
  option.transform = [](const ftxui::EntryState& entry) {
    ftxui::Element element = ftxui::text("[" + entry.label + "]");
    return entry.focused ? element | ftxui::inverted : element;
  };
  return option;
}

ftxui::Component OneRowButton(std::string label, std::function<void()> action) {
  return ftxui::Button(std::move(label), std::move(action), OneRowButtonOption());
}

bool StandardStreamsAreTerminals() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

TerminalModeGuard::TerminalModeGuard(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) return;
  termios changed = saved_;
  changed.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  changed.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  if (tcsetattr(fd_, TCSANOW, &changed) != 0) return;
  active_ = true;
}

TerminalModeGuard::~TerminalModeGuard() {
  if (active_) tcsetattr(fd_, TCSANOW, &saved_);
}

void RunScreenLoop(App& app, ftxui::Component root) {
  TerminalModeGuard guard(STDIN_FILENO);
  app.Loop(WithUniformKeys(std::move(root)));
}

bool ScreenWaker::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  app_.PostEvent(ftxui::Event::Custom);
  return true;
}

void ScreenWaker::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

void ScreenWaker::CloseAndExit() {
  Close();
  app_.Exit();
}

bool ScreenWaker::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

}  // namespace zelk::tui
