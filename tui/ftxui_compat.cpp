#include "tui/ftxui_compat.h"

#include <array>
#include <string>
#include <utility>

#include <unistd.h>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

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
