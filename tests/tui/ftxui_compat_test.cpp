// The FTXUI adapter against a real terminal device: a pseudo-terminal stands in for the user's
// terminal on standard input, so the line discipline treats Ctrl-Q and Ctrl-S as it would.
#include "tui/ftxui_compat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tests/tui/screen_cells.h"
#include "tui/spare_rows.h"

namespace zelk::tui {
namespace {

// A pseudo-terminal pair; the subordinate side starts in the usual cooked mode with flow control,
// CR translation and signal keys on.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (slave_ < 0 || tcgetattr(slave_, &modes) != 0) return;
    modes.c_iflag |= IXON | ICRNL;
    modes.c_lflag |= ISIG | ICANON | ECHO;
    tcsetattr(slave_, TCSANOW, &modes);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }
  // What the user types.
  void Type(const std::string& bytes) const { [[maybe_unused]] auto n = write(master_, bytes.data(), bytes.size()); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Puts a descriptor in place of standard input and the screen's output into a string, for the
// lifetime of the object.
class ScopedScreenIo {
 public:
  explicit ScopedScreenIo(int input) : saved_stdin_(dup(STDIN_FILENO)), saved_cout_(std::cout.rdbuf(output_.rdbuf())) {
    dup2(input, STDIN_FILENO);
  }
  ~ScopedScreenIo() {
    std::cout.rdbuf(saved_cout_);
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
  }
  ScopedScreenIo(const ScopedScreenIo&) = delete;
  ScopedScreenIo& operator=(const ScopedScreenIo&) = delete;

  // What the screen has written so far; read it on the screen thread or after the loop.
  std::string Output() const { return output_.str(); }

 private:
  std::ostringstream output_;
  int saved_stdin_;
  std::streambuf* saved_cout_;
};

// Ends a loop that a test failure left running, so the test fails instead of hanging.
class Watchdog {
 public:
  Watchdog(std::function<void()> on_timeout, std::chrono::seconds limit)
      : thread_([this, on_timeout = std::move(on_timeout), limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            on_timeout();
          }
        }) {}
  ~Watchdog() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

TEST(TerminalModeGuard, ClearsFlowControlSignalKeysAndCrTranslationOnlyAndRestoresEverything) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Modes();
  {
    TerminalModeGuard guard(pty.slave());
    EXPECT_TRUE(guard.active());
    termios during = pty.Modes();
    EXPECT_EQ(during.c_iflag & IXON, 0u);
    EXPECT_EQ(during.c_lflag & ISIG, 0u);
    EXPECT_EQ(during.c_iflag & ICRNL, 0u);
    during.c_iflag |= IXON | ICRNL;
    during.c_lflag |= ISIG;
    EXPECT_TRUE(SameModes(during, before)) << "nothing else changes";
  }
  EXPECT_TRUE(SameModes(pty.Modes(), before));
}

TEST(TerminalModeGuard, DoesNothingWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalModeGuard guard(fds[0]);
    EXPECT_FALSE(guard.active());
  }
  close(fds[0]);
  close(fds[1]);
}

// Runs the loop of app on root until Ctrl-Q, which root still sees; a test failure when Ctrl-Q
// never comes.
void RunUntilCtrlQ(App& app, ftxui::Component root) {
  root = ftxui::CatchEvent(root, [&](const ftxui::Event& event) {
    if (event == CtrlQEvent()) app.Exit();
    return false;
  });
  Watchdog watchdog([&] { app.Exit(); }, std::chrono::seconds(20));
  RunScreenLoop(app, root);
  watchdog.Stop();
  EXPECT_FALSE(watchdog.fired()) << "Ctrl-Q never ended the loop";
}

TEST(RunScreenLoop, CtrlSAndCtrlQReachTheProgramAndTheTerminalIsRestored) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Modes();
  std::vector<std::string> keys;
  bool saw_flow_control = true;
  bool saw_signal_keys = true;
  {
    ScopedScreenIo io(pty.slave());
    App app = App::FixedSize(20, 3);
    bool typed = false;
    auto root = ftxui::Renderer([&] {
      if (!typed) {
        // The loop is running with its modes in place: type as a user would.
        termios now{};
        tcgetattr(STDIN_FILENO, &now);
        saw_flow_control = (now.c_iflag & IXON) != 0;
        saw_signal_keys = (now.c_lflag & ISIG) != 0;
        pty.Type("\x13x\x03\x11");
        typed = true;
      }
      return ftxui::text("screen");
    });
    root = ftxui::CatchEvent(root, [&](const ftxui::Event& event) {
      if (event == CtrlSEvent()) keys.push_back("ctrl-s");
      if (event == ftxui::Event::Character('x')) keys.push_back("x");
      if (event == ftxui::Event::Special(std::string(1, '\x03'))) keys.push_back("ctrl-c");
      if (event == CtrlQEvent()) keys.push_back("ctrl-q");
      return true;
    });
    RunUntilCtrlQ(app, root);
  }
  EXPECT_FALSE(saw_flow_control);
  EXPECT_FALSE(saw_signal_keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"ctrl-s", "x", "ctrl-c", "ctrl-q"}));
  EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the terminal's own modes are back";
}

// The loop over one input, as both front ends run it: the user types the bytes (ending with
// Ctrl-Q) into the terminal once the first frame is drawn. A watcher, if given, sees every event
// the loop hands to the input, before the input does.
void TypeIntoInput(ftxui::InputOption option, const std::string& bytes,
                   const std::function<void(const ftxui::Event&)>& watcher = nullptr) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ScopedScreenIo io(pty.slave());
  App app = App::FixedSize(40, 5);
  bool typed = false;
  auto input = ftxui::Input(std::move(option));
  auto root = ftxui::Renderer(input, [&] {
    if (!typed) {
      typed = true;
      pty.Type(bytes);
    }
    return input->Render();
  });
  if (watcher) {
    root = ftxui::CatchEvent(root, [&](const ftxui::Event& event) {
      watcher(event);
      return false;
    });
  }
  RunUntilCtrlQ(app, root);
}

// Home and End as each kind of terminal sends them.
struct HomeEndKeys {
  const char* terminal;
  std::string home;
  std::string end;
};

void PrintTo(const HomeEndKeys& keys, std::ostream* out) { *out << keys.terminal; }

class HomeAndEnd : public ::testing::TestWithParam<HomeEndKeys> {};

// The keys move the cursor of an input to the start and to the end of its text.
TEST_P(HomeAndEnd, MoveTheCursorOfAnInput) {
  std::string content;
  ftxui::InputOption option;
  option.content = &content;
  option.multiline = false;
  TypeIntoInput(option, "bc" + GetParam().home + "a" + GetParam().end + "d\x11");
  EXPECT_EQ(content, "abcd");
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, HomeAndEnd,
    ::testing::Values(HomeEndKeys{"TmuxScreenAndLinuxConsole", "\x1B[1~", "\x1B[4~"},
                      HomeEndKeys{"Rxvt", "\x1B[7~", "\x1B[8~"},
                      HomeEndKeys{"Xterm", "\x1B[H", "\x1B[F"},
                      HomeEndKeys{"ApplicationCursorMode", "\x1BOH", "\x1BOF"}),
    [](const auto& param_info) { return std::string(param_info.param.terminal); });

// TextInput hands Up and Down on (the event is not taken) exactly when the cursor is on the text's
// first or last line, and leaves every other key, the cursor the option names and the masking to
// the library's Input: the same whether the text is masked or not.
TEST(TextInput, HandsUpAndDownOnFromTheFirstAndTheLastLineOnly) {
  using ftxui::Event;
  struct Case {
    const char* what;
    std::string text;
    int cursor;
    Event key;
    bool taken;
    int cursor_after;
  };
  const Case cases[] = {
      {"Down inside one line", "abc", 1, Event::ArrowDown, false, 1},
      {"Up inside one line", "abc", 2, Event::ArrowUp, false, 2},
      {"Down at the end", "abc", 3, Event::ArrowDown, false, 3},
      {"Up at the start", "abc", 0, Event::ArrowUp, false, 0},
      {"Down without text", "", 0, Event::ArrowDown, false, 0},
      {"Down from the first of two lines", "ab\ncd", 1, Event::ArrowDown, true, 4},
      {"Down from the end of the first line", "ab\ncd", 2, Event::ArrowDown, true, 5},
      {"Down from the last line", "ab\ncd", 3, Event::ArrowDown, false, 3},
      {"Up from the last of two lines", "ab\ncd", 4, Event::ArrowUp, true, 1},
      {"Up from the start of the last line", "ab\ncd", 3, Event::ArrowUp, true, 0},
      {"Up from the first line", "ab\ncd", 2, Event::ArrowUp, false, 2},
      {"Down from the middle of three lines", "a\nb\nc", 2, Event::ArrowDown, true, 4},
      {"Up from the middle of three lines", "a\nb\nc", 3, Event::ArrowUp, true, 1},
      // The text was replaced by a shorter one since the cursor last moved: read as its end.
      {"Down past the end of a shorter text", "abc", 9, Event::ArrowDown, false, 9},
      {"Up past the end of a shorter text", "a\nb", 9, Event::ArrowUp, true, 1},
      {"Left", "abc", 2, Event::ArrowLeft, true, 1},
      {"Home", "ab\ncd", 4, Event::Home, true, 0},
  };
  for (const bool masked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (masked ? ", masked" : ""));
      std::string content = c.text;
      int cursor = c.cursor;
      ftxui::InputOption option;
      option.password = masked;
      option.cursor_position = &cursor;
      const ftxui::Component input = TextInput(&content, "placeholder", option);
      EXPECT_EQ(input->OnEvent(c.key), c.taken);
      EXPECT_EQ(cursor, c.cursor_after);
      EXPECT_EQ(content, c.text);

      const testing::DrawnScreen drawn = testing::Draw(input, 12, 3);
      const std::string first_line = c.text.substr(0, c.text.find('\n'));
      std::string bullets;
      for (std::size_t i = 0; i < first_line.size(); ++i) bullets += "•";
      const std::string shown = c.text.empty() ? "placeholder" : masked ? bullets : first_line;
      EXPECT_EQ(drawn.rows[0].substr(0, shown.size()), shown) << drawn.Dump();
    }
  }
}

// An input that takes line breaks grows with its lines to kMultiLineInputRows rows and then
// scrolls inside itself, the cursor's line in view; drawn in a view with fewer rows to spare it
// takes fewer (at least one). A single-line input stays one row.
TEST(TextInput, GrowsToAFewRowsThenScrollsToItsCursorLine) {
  using ftxui::Event;
  struct Case {
    const char* what;
    bool multiline;
    int lines;        // typed, one Enter between each
    int view_height;  // of the view around the input: a row above it and one below
    int rows;         // the input takes
  };
  const Case cases[] = {
      {"one line", true, 1, 20, 1},
      {"two lines", true, 2, 20, 2},
      {"as many lines as rows", true, kMultiLineInputRows, 20, kMultiLineInputRows},
      {"more lines than rows", true, 8, 20, kMultiLineInputRows},
      {"a view with one row to spare", true, 8, 4, 2},
      {"a view with no row to spare", true, 8, 3, 1},
      {"single-line", false, 8, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content;
    ftxui::InputOption option;
    option.multiline = c.multiline;
    const ftxui::Component input = TextInput(&content, "placeholder", option);
    for (int line = 0; line < c.lines; ++line) {
      if (line > 0) input->OnEvent(Event::Return);
      for (const char ch : "line" + std::to_string(line)) input->OnEvent(Event::Character(ch));
    }
    const testing::DrawnScreen drawn = testing::Draw(
        FitElasticRows(ftxui::vbox({ftxui::text("above"), input->Render(), ftxui::text("below")})), 30, c.view_height);
    EXPECT_EQ(drawn.RowWith("below"), 1 + c.rows) << drawn.Dump();
    // The typed line, where the cursor is, is the input's last row shown.
    EXPECT_EQ(drawn.RowWith("line" + std::to_string(c.lines - 1)), c.rows) << drawn.Dump();
  }
}

// The event adapter names the Home and End variants and hands every other event on unchanged.
TEST(UniformKey, NamesHomeAndEndVariantsOnly) {
  using ftxui::Event;
  const std::pair<Event, Event> cases[] = {
      {Event::Special("\x1B[1~"), Event::Home},
      {Event::Special("\x1B[4~"), Event::End},
      {Event::Special("\x1B[7~"), Event::Home},
      {Event::Special("\x1B[8~"), Event::End},
      {Event::Home, Event::Home},
      {Event::End, Event::End},
      {Event::Special("\x1B[2~"), Event::Special("\x1B[2~")},  // Insert
      {Event::Special("\x1B[5~"), Event::PageUp},
      {Event::Character("1"), Event::Character("1")},
      {Event::Character("\x1B[1~"), Event::Character("\x1B[1~")},  // pasted text is no key
      {Event::PastedLineBreakAtEnd, Event::PastedLineBreakAtEnd},
  };
  for (const auto& [event, expected] : cases) {
    const Event uniform = UniformKey(event);
    EXPECT_EQ(uniform, expected) << event.input().substr(1);
    EXPECT_EQ(uniform.is_character(), expected.is_character());
  }
}

// An Esc followed at once by a key's sequence, in one read (as tmux writes `send-keys Escape Left`),
// is Esc and then that key: the input moves its cursor and types nothing of the sequence.
TEST(RunScreenLoop, EscFollowedAtOnceByAKeyIsEscThenTheKey) {
  struct Case {
    const char* what;
    std::string keys;
    int escapes;
    const char* expected;
  };
  for (const Case& c : {Case{"Left", "\x1B\x1B[D", 1, "abxc"}, Case{"Home", "\x1B\x1B[1~", 1, "xabc"},
                        Case{"Left in application cursor mode", "\x1B\x1BOD", 1, "abxc"},
                        Case{"Esc twice, then Left", "\x1B\x1B\x1B[D", 2, "abxc"}}) {
    SCOPED_TRACE(c.what);
    std::string content;
    int escapes = 0;
    ftxui::InputOption option;
    option.content = &content;
    option.multiline = false;
    TypeIntoInput(option, "abc" + c.keys + "x\x11", [&](const ftxui::Event& event) {
      if (event == ftxui::Event::Escape) ++escapes;
    });
    EXPECT_EQ(content, c.expected);
    EXPECT_EQ(escapes, c.escapes);
  }
}

// The positions of each switch of bracketed paste in the output, in order: 'h' for on, 'l' for off.
std::string BracketedPasteSwitches(const std::string& output) {
  std::string switches;
  for (std::size_t at = output.find("\x1B[?2004"); at != std::string::npos; at = output.find("\x1B[?2004", at + 1)) {
    if (at + 7 < output.size()) switches += output[at + 7];
  }
  return switches;
}

std::atomic<int> g_suspensions{0};
void CountSuspension(int) { g_suspensions.fetch_add(1); }

// The screen turns bracketed paste on when it takes the terminal and off whenever it gives it
// back: on a suspension (SIGTSTP, after which it takes the terminal again) and on exit.
TEST(BracketedPaste, IsOnWhileTheScreenHoldsTheTerminalAndOffOnSuspensionAndExit) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // The suspension runs the handler that was in place before the loop: this one counts instead
  // of stopping the test.
  g_suspensions = 0;
  const auto previous = std::signal(SIGTSTP, CountSuspension);
  std::string output;
  std::string switches_while_suspended;
  {
    ScopedScreenIo io(pty.slave());
    App app = App::FixedSize(20, 3);
    bool signalled = false;
    bool quitting = false;
    auto root = ftxui::Renderer([&] {
      if (!signalled) {
        signalled = true;
        kill(getpid(), SIGTSTP);
      } else if (g_suspensions > 0 && !quitting) {
        // Drawn again after the suspension.
        quitting = true;
        switches_while_suspended = BracketedPasteSwitches(io.Output());
        pty.Type("\x11");
      }
      return ftxui::text("screen");
    });
    RunUntilCtrlQ(app, root);
    output = io.Output();
  }
  std::signal(SIGTSTP, previous);
  EXPECT_EQ(g_suspensions, 1);
  EXPECT_EQ(switches_while_suspended, "hlh") << "on, off for the suspension, on again";
  EXPECT_EQ(BracketedPasteSwitches(output), "hlhl") << "and off at the exit";
}

// A paste through the loop, as a terminal brackets it: its line breaks and escape sequences are
// text, and only a typed Enter runs an input's Enter action (in a multi-line input, after it has
// inserted its own line break).
TEST(BracketedPaste, LineBreaksAndEscapeSequencesOfAPasteAreText) {
  struct Case {
    const char* what;
    bool multiline;
    const char* expected;
  };
  for (const Case& c : {Case{"single-line", false, "one two three four]0;titleafter"},
                        Case{"multi-line", true, "one\ntwo\nthree\nfour]0;titleafter\n"}}) {
    SCOPED_TRACE(c.what);
    std::string content;
    std::string content_at_enter;
    int enters = 0;
    ftxui::InputOption option;
    option.content = &content;
    option.multiline = c.multiline;
    option.on_enter = [&] {
      ++enters;
      content_at_enter = content;
    };
    // CR LF, CR and LF each end one line; the OSC sequence ends in BEL.
    TypeIntoInput(option, "\x1B[200~one\r\ntwo\rthree\nfour\x1B]0;title\aafter\x1B[201~\r\x11");
    EXPECT_EQ(enters, 1) << "only the typed Enter";
    EXPECT_EQ(content_at_enter, c.expected);
  }
}

// A copied line ends with a line break: a single-line input drops the line breaks that end a
// paste (a pasted password stays the password), a multi-line one keeps them; neither takes one for
// Enter. tmux pastes a line feed as CR.
TEST(BracketedPaste, ALineBreakEndingAPasteIsDroppedBySingleLineInputsOnly) {
  struct Case {
    const char* what;
    bool multiline;
    std::string paste;
    const char* expected;
  };
  for (const Case& c : {Case{"single-line, CR", false, "pw-1 2\r", "pw-1 2"},
                        Case{"single-line, CR LF twice", false, "pw-1\r\n2\r\n\r\n", "pw-1 2"},
                        Case{"multi-line, CR", true, "pw-1 2\r", "pw-1 2\n"},
                        Case{"multi-line, CR LF twice", true, "pw-1\r\n2\r\n\r\n", "pw-1\n2\n\n"}}) {
    SCOPED_TRACE(c.what);
    std::string content;
    int enters = 0;
    ftxui::InputOption option;
    option.content = &content;
    option.multiline = c.multiline;
    option.on_enter = [&] { ++enters; };
    TypeIntoInput(option, "\x1B[200~" + c.paste + "\x1B[201~\x11");
    EXPECT_EQ(content, c.expected);
    EXPECT_EQ(enters, 0);
  }
}

TEST(ScreenWaker, OtherThreadsWakeTheLoopUntilItIsClosedBeforeExit) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  constexpr int kWakeUpsBeforeExit = 20;
  std::atomic<bool> loop_running{false};
  std::atomic<bool> stop{false};
  int custom_events = 0;
  std::vector<std::thread> posters;
  {
    ScopedScreenIo io(pty.slave());
    App app = App::FixedSize(20, 3);
    ScreenWaker waker(app);
    auto root = ftxui::Renderer([&] {
      loop_running = true;
      return ftxui::text("screen");
    });
    root = ftxui::CatchEvent(root, [&](const ftxui::Event& event) {
      if (event != ftxui::Event::Custom) return false;
      if (++custom_events == kWakeUpsBeforeExit) waker.CloseAndExit();
      return true;
    });
    for (int i = 0; i < 3; ++i) {
      posters.emplace_back([&] {
        while (!loop_running) std::this_thread::yield();
        while (!stop) {
          waker.Wake();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    Watchdog watchdog([&] { waker.CloseAndExit(); }, std::chrono::seconds(20));
    RunScreenLoop(app, root);
    watchdog.Stop();
    EXPECT_FALSE(watchdog.fired());
    // The loop has ended while the posters are still calling Wake.
    EXPECT_FALSE(waker.IsOpen());
    EXPECT_FALSE(waker.Wake());
    stop = true;
    for (auto& poster : posters) poster.join();
  }
  EXPECT_GE(custom_events, kWakeUpsBeforeExit);
}

}  // namespace
}  // namespace zelk::tui
