// The one place that knows which FTXUI release the terminal interface is built against (5.0.0,
// the release Debian ships) and papers over what that release lacks. Every full-screen mode
// (the demo and the live client) uses these names instead of FTXUI's directly.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <termios.h>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/util/ref.hpp>

namespace zelk::tui {

// The interactive full-screen screen. Later FTXUI releases call this class App.
using App = ftxui::ScreenInteractive;

// Ctrl-Q and Ctrl-S arrive as their raw control bytes; 5.0.0 has no named constants for them.
ftxui::Event CtrlQEvent();
ftxui::Event CtrlSEvent();

// The event adapter: a key that FTXUI 5.0.0 hands over as an unknown sequence, under the name the
// components know; every other event as it came. FTXUI names Home and End only in the forms
// ESC [ H and ESC [ F (and ESC O H and ESC O F, application cursor mode); tmux, screen and the
// Linux console send ESC [ 1 ~ and ESC [ 4 ~, rxvt ESC [ 7 ~ and ESC [ 8 ~.
ftxui::Event UniformKey(const ftxui::Event& event);

// root behind the event adapter: it sees every key under one name (RunScreenLoop runs this).
ftxui::Component WithUniformKeys(ftxui::Component root);

// ftxui::Input on the content and the placeholder with every other option as given (masking,
// multi-line, the Enter action, the pasted line-break rules of scripts/ftxui-patches/0002), except
// that ArrowUp with the cursor on the text's first line and ArrowDown with it on the last line are
// handed on to the container around it, which moves the focus to the previous or next component:
// in a form one arrow moves one field, from any column of a one-line text. Inside a text of several
// lines the arrows still move the cursor between its lines. FTXUI 5.0.0's Input takes those two
// keys itself, moving the cursor to the start or the end of the text, so that the first arrow only
// moved the cursor and a second one reached the next field. The input and this component share
// the cursor through InputOption::cursor_position: the option's own int when it points at one, else
// one the component keeps. An input that takes line breaks grows with its lines up to
// kMultiLineInputRows rows, as many as its view can spare (tui/spare_rows.h), and then scrolls
// inside itself, keeping the cursor line in view while it has the focus (FTXUI 5.0.0's Input grows
// with every line). Every text input of both full-screen modes is made here.
ftxui::Component TextInput(ftxui::StringRef content, ftxui::StringRef placeholder, ftxui::InputOption option = {});

// A button one row tall: its label between brackets, inverted while the button has the focus.
// ButtonOption::Simple() of 5.0.0 draws a light border round the label, three rows tall; with
// those the views do not fit the smallest terminal the client accepts (60 x 18). Every view uses
// these, so that a button looks the same everywhere. Only a typed Enter presses it: a pasted line
// break is a character, not Event::Return (scripts/ftxui-patches/0002).
ftxui::ButtonOption OneRowButtonOption();
ftxui::Component OneRowButton(std::string label, std::function<void()> action);

// Sentence written to standard error when an interactive mode is started without a terminal.
inline constexpr std::string_view kNoTerminalMessage =
    "zelk-tui needs an interactive terminal on standard input and standard output.\n";

// True when both standard input and standard output are terminals. Without them FTXUI's loop
// would spin on end-of-file and write escape sequences into a pipe or file.
bool StandardStreamsAreTerminals();

// Changes the terminal on standard input for the lifetime of the guard and restores the modes
// it found when it is destroyed.
//
// FTXUI 5.0.0 switches off only canonical input and echo. With output flow control (IXON) left
// on, the terminal itself swallows Ctrl-Q and Ctrl-S, so the program could never be quit; with
// ISIG left on, Ctrl-C, Ctrl-\ and Ctrl-Z raise signals that end or suspend the loop without
// passing through the key handler and so bypass the orderly shutdown. The guard clears both so
// that those keys reach the program as ordinary key events. It also clears ICRNL, so that a CR
// reaches the program as CR (FTXUI still takes a typed one for Return) and a pasted CR LF stays one
// line break instead of two (the bracketed paste of scripts/ftxui-patches/0002).
//
// FTXUI saves and restores the modes it finds when its loop starts (ours), so the guard must be
// created before the loop and outlive it. When standard input is not a terminal it does nothing.
class TerminalModeGuard {
 public:
  explicit TerminalModeGuard(int fd = 0);
  ~TerminalModeGuard();
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;

  // Whether the modes were changed (and will be restored).
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

// Runs the loop of app on root behind the event adapter, with the terminal modes above, restoring
// the terminal's original modes when the loop ends, whichever way it ends. The loop writes only the
// cells that changed and sleeps while nothing happens (scripts/ftxui-patches/0001).
void RunScreenLoop(App& app, ftxui::Component root);

// A wake-up of the screen loop that other threads may call at any time.
//
// In FTXUI 5.0.0, PostEvent reads the screen's task sender while the end of the loop resets it
// on the screen thread, a data race that can touch freed memory. The waker posts only while it
// is open and holds its own lock while it posts; the screen thread closes it (Close, or the
// combined CloseAndExit) before it asks the loop to end, so after Close returns no other thread
// is inside PostEvent and none will enter it again.
class ScreenWaker {
 public:
  explicit ScreenWaker(App& app) : app_(app) {}
  ScreenWaker(const ScreenWaker&) = delete;
  ScreenWaker& operator=(const ScreenWaker&) = delete;

  // Posts ftxui::Event::Custom to the screen when the waker is open; returns whether it posted.
  bool Wake();
  // Closes the waker for good. Returns once no Wake is in progress. Safe to call more than once.
  void Close();
  // Close, then ask the loop to end (App::Exit). Screen thread only.
  void CloseAndExit();
  bool IsOpen();

 private:
  App& app_;
  std::mutex mutex_;
  bool open_ = true;
};

}  // namespace zelk::tui
