// What the screen loop writes to the terminal. A frame of the same size as the one before is
// written as an update: only the cells that changed. These tests feed both ways of writing each
// frame, the whole frame and the update, into two model terminals and require that they show the
// same cells after every frame: for hand-made frames around two-column characters and styles, for
// a recorded key sequence replayed through the demo's real components, and for the real screen
// loop reading keys from a pipe (a lone Esc included).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <ftxui/component/animation.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>
#include <ftxui/screen/terminal.hpp>

#include "model/demo_data.h"
#include "tests/tui/live_test_support.h"
#include "tests/tui/screen_cells.h"
#include "tests/tui/vt_terminal.h"
#include "tui/demo_tui.h"
#include "tui/ftxui_compat.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using ftxui::Screen;
using testing::VtTerminal;

// One terminal that receives every frame whole, the way frames were always written, and one that
// receives the first frame whole and then only updates.
class TwoTerminals {
 public:
  TwoTerminals(int width, int height) : whole_(width, height), updated_(width, height) {}

  // Writes a frame both ways and returns the update.
  std::string Show(const Screen& frame) {
    whole_.Feed("\x1B[H" + frame.ToString());
    const std::string update = frame.ToUpdateString(previous_);
    updated_.ForgetWrittenRows();
    updated_.Feed(update);
    previous_ = frame;
    return update;
  }
  std::string Difference() const { return updated_.DifferenceFrom(whole_); }
  const VtTerminal& updated() const { return updated_; }

 private:
  VtTerminal whole_;
  VtTerminal updated_;
  Screen previous_{0, 0};
};

// Writes text into row y from column x on, one glyph per cell as the layout engine does (a
// two-column glyph is followed by an empty cell).
void Paint(Screen& screen, int x, int y, const std::string& text, const std::function<void(ftxui::Pixel&)>& style = {}) {
  for (const std::string& glyph : ftxui::Utf8ToGlyphs(text)) {
    ftxui::Pixel& pixel = screen.PixelAt(x++, y);
    pixel.character = glyph;
    if (style) style(pixel);
  }
}

struct FrameChange {
  const char* name;
  std::function<void(Screen&)> before;
  std::function<void(Screen&)> after;
  std::vector<int> rows_written;  // by the update
};

const auto kBold = [](ftxui::Pixel& p) { p.bold = true; };
const auto kDimRed = [](ftxui::Pixel& p) {
  p.dim = true;
  p.foreground_color = ftxui::Color::Red;
};
const auto kInverted = [](ftxui::Pixel& p) { p.inverted = true; };

// Text under a link; the link's number is the screen's own, so two screens may give one number
// to different links.
void PaintLink(Screen& screen, int x, int y, const std::string& text, const std::string& link) {
  const std::uint8_t id = screen.RegisterHyperlink(link);
  Paint(screen, x, y, text, [id](ftxui::Pixel& p) { p.hyperlink = id; });
}

class FrameChangeTest : public ::testing::TestWithParam<FrameChange> {};

TEST_P(FrameChangeTest, UpdateLeavesTheTerminalAsTheWholeFrameDoes) {
  constexpr int kWidth = 12;
  constexpr int kHeight = 3;
  TwoTerminals terminals(kWidth, kHeight);
  Screen before(kWidth, kHeight);
  GetParam().before(before);
  Screen after(kWidth, kHeight);
  GetParam().after(after);

  terminals.Show(before);
  ASSERT_EQ(terminals.Difference(), "") << "first frame";
  terminals.Show(after);
  EXPECT_EQ(terminals.Difference(), "");
  const auto& written = terminals.updated().written_rows();
  EXPECT_EQ(std::vector<int>(written.begin(), written.end()), GetParam().rows_written);
  // And back again: the change undone is as exact.
  terminals.Show(before);
  EXPECT_EQ(terminals.Difference(), "") << "back to the first frame";
}

INSTANTIATE_TEST_SUITE_P(
    Cells, FrameChangeTest,
    ::testing::Values(
        FrameChange{"Unchanged", [](Screen& s) { Paint(s, 0, 1, "abc 中文 def"); },
                    [](Screen& s) { Paint(s, 0, 1, "abc 中文 def"); }, {}},
        FrameChange{"OneCharacter", [](Screen& s) { Paint(s, 0, 1, "hello"); },
                    [](Screen& s) { Paint(s, 0, 1, "hellO"); }, {1}},
        FrameChange{"TwoRunsFarApartOnOneRow", [](Screen& s) { Paint(s, 0, 0, "a..........b"); },
                    [](Screen& s) { Paint(s, 0, 0, "A..........B"); }, {0}},
        FrameChange{"NarrowBecomesWide", [](Screen& s) { Paint(s, 0, 2, "abcdef"); },
                    [](Screen& s) { Paint(s, 0, 2, "a中def"); }, {2}},
        FrameChange{"WideMovesByOneColumn", [](Screen& s) { Paint(s, 0, 0, "中文ab"); },
                    [](Screen& s) { Paint(s, 0, 0, "a中文b"); }, {0}},
        FrameChange{"WideAtTheLastColumnsBecomesNarrow", [](Screen& s) { Paint(s, 9, 1, "x中"); },
                    [](Screen& s) { Paint(s, 9, 1, "xyz"); }, {1}},
        FrameChange{"StyleOnly", [](Screen& s) { Paint(s, 2, 0, "abc", kBold); },
                    [](Screen& s) { Paint(s, 2, 0, "abc", kDimRed); }, {0}},
        // A link is not seen in the cells, but a terminal that follows links must get the new one.
        FrameChange{"LinkOnly", [](Screen& s) { Paint(s, 0, 0, "docs"); },
                    [](Screen& s) { PaintLink(s, 0, 0, "docs", "https://example.org/a"); }, {0}},
        FrameChange{"OtherLinkUnderTheSameNumber",
                    [](Screen& s) { PaintLink(s, 0, 0, "docs", "https://example.org/a"); },
                    [](Screen& s) { PaintLink(s, 0, 0, "docs", "https://example.org/b"); }, {0}},
        FrameChange{"StyleEndsMidRun",
                    [](Screen& s) {
                      Paint(s, 0, 1, "ab", kInverted);
                      Paint(s, 2, 1, "cd");
                    },
                    [](Screen& s) {
                      Paint(s, 0, 1, "a");
                      Paint(s, 1, 1, "bc", kInverted);
                      Paint(s, 3, 1, "D");
                    },
                    {1}},
        // A cell without a character shifts the rest of its row when written: such rows are
        // written whole, from their first column.
        FrameChange{"EmptyCellInARow",
                    [](Screen& s) { Paint(s, 0, 0, "abcdef"); },
                    [](Screen& s) {
                      Paint(s, 0, 0, "abXdef");
                      s.PixelAt(4, 0).character = "";
                    },
                    {0}},
        FrameChange{"EmptyCellInTheBottomRow", [](Screen& s) { Paint(s, 0, 2, "abcdef"); },
                    [](Screen& s) {
                      Paint(s, 0, 2, "abcdef");
                      s.PixelAt(1, 2).character = "";
                    },
                    {2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalOutput, AFrameOfAnotherSizeIsWrittenWholeFromTheTopLeftCorner) {
  Screen small(4, 2);
  Paint(small, 0, 0, "ab");
  Screen large(6, 3);
  Paint(large, 0, 2, "xyz");
  VtTerminal terminal(6, 3);
  terminal.Feed(large.ToUpdateString(small));
  VtTerminal whole(6, 3);
  whole.Feed("\x1B[H" + large.ToString());
  EXPECT_EQ(terminal.DifferenceFrom(whole), "");
}

// The recorded keys, as events and as the bytes a terminal sends for them.
struct Key {
  Event event;
  std::string bytes;
};
std::vector<Key> RecordedKeys() {
  std::vector<Key> keys = {{Event::ArrowDown, "\x1B[B"}, {Event::ArrowUp, "\x1B[A"}, {Event::Return, "\r"}};
  for (char c : std::string("hello")) keys.push_back({Event::Character(c), std::string(1, c)});
  keys.push_back({Event::Backspace, "\x7F"});
  keys.push_back({Event::ArrowLeft, "\x1B[D"});
  keys.push_back({Event::Character("中"), "中"});
  keys.push_back({Event::Return, "\r"});
  keys.push_back({CtrlSEvent(), "\x13"});
  keys.push_back({Event::Escape, "\x1B"});
  keys.push_back({Event::ArrowDown, "\x1B[B"});
  keys.push_back({Event::ArrowDown, "\x1B[B"});
  keys.push_back({Event::Return, "\r"});
  for (char c : std::string("ok")) keys.push_back({Event::Character(c), std::string(1, c)});
  keys.push_back({Event::Return, "\r"});
  keys.push_back({Event::Escape, "\x1B"});
  keys.push_back({Event::ArrowUp, "\x1B[A"});
  return keys;
}

class DemoReplayTest : public ::testing::TestWithParam<ftxui::Dimensions> {};

TEST_P(DemoReplayTest, EveryFrameOfARecordedSessionLooksAsWhenWrittenWhole) {
  const ftxui::Dimensions size = GetParam();
  AppModel model = SeedDemoModel();
  DemoUi ui(model, [] {}, [size] { return size; });
  TwoTerminals terminals(size.dimx, size.dimy);
  auto frame = testing::Draw(ui.root, size.dimx, size.dimy);
  terminals.Show(frame.screen);
  ASSERT_EQ(terminals.Difference(), "");

  for (const Key& key : RecordedKeys()) {
    ui.root->OnEvent(key.event);
    frame = testing::Draw(ui.root, size.dimx, size.dimy);
    terminals.Show(frame.screen);
    ASSERT_EQ(terminals.Difference(), "") << "after " << key.event.input() << "\n" << frame.Dump();
    const int input_row = frame.RowWith(" Message: ");
    if (key.event.is_character() && input_row >= 0) {
      // Typing changes the message row and nothing else.
      const auto& written = terminals.updated().written_rows();
      EXPECT_EQ(std::vector<int>(written.begin(), written.end()), std::vector<int>{input_row})
          << "after " << key.event.input();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoReplayTest,
                         ::testing::Values(ftxui::Dimensions{200, 60}, ftxui::Dimensions{100, 30},
                                           ftxui::Dimensions{50, 15}),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param.dimx) + "x" + std::to_string(param_info.param.dimy);
                         });

// Collects what the screen loop writes to standard output; the loop flushes after every frame.
class CapturedOutput : public std::streambuf {
 public:
  // Takes what was written up to the latest flush, waiting for one if none came since the last
  // take. False when none comes within the deadline.
  bool TakeFlushed(std::string& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!flushed_.wait_for(lock, std::chrono::seconds(30), [&] { return flushes_ > taken_; })) return false;
    taken_ = flushes_;
    out.swap(text_);
    text_.clear();
    return true;
  }

 protected:
  int overflow(int c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (c != traits_type::eof()) text_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++flushes_;
    }
    flushed_.notify_all();
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable flushed_;
  std::string text_;
  int flushes_ = 0;
  int taken_ = 0;
};

// The real screen loop over the demo, reading keys from a pipe on standard input and writing into
// a captured standard output.
class DemoLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ftxui::Terminal::SetFallbackSize({200, 60});  // standard output is not a terminal here
    size_ = ftxui::Terminal::Size();
    ASSERT_EQ(pipe(keys_), 0);
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(keys_[0], STDIN_FILENO), STDIN_FILENO);
    saved_cout_ = std::cout.rdbuf(&output_);
  }
  void TearDown() override {
    std::cout.rdbuf(saved_cout_);
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
    close(keys_[0]);
    close(keys_[1]);
  }

 public:
  void Send(const std::string& bytes) { ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 protected:
  int keys_[2] = {-1, -1};
  int saved_stdin_ = -1;
  std::streambuf* saved_cout_ = nullptr;
  CapturedOutput output_;
  ftxui::Dimensions size_{};
};

TEST_F(DemoLoopTest, WritesFramesThatLookAsWhenWrittenWholeAndTakesALoneEscAsEsc) {
  const std::vector<Key> keys = RecordedKeys();
  // The same components driven directly, before the loop runs, give the frames to compare with.
  std::vector<std::string> expected;
  AppModel model = SeedDemoModel();
  {
    DemoUi ui(model, [] {}, [this] { return size_; });
    expected.push_back("\x1B[H" + testing::Draw(ui.root, size_.dimx, size_.dimy).screen.ToString());
    for (const Key& key : keys) {
      ui.root->OnEvent(key.event);
      expected.push_back("\x1B[H" + testing::Draw(ui.root, size_.dimx, size_.dimy).screen.ToString());
    }
  }

  AppModel loop_model = SeedDemoModel();
  App app = App::Fullscreen();
  app.TrackMouse(false);
  DemoUi loop_ui(loop_model, [&app] { app.Exit(); }, [] { return ftxui::Terminal::Size(); });
  std::thread loop([&] { RunScreenLoop(app, loop_ui.root); });
  // Ends the loop however the test ends (Ctrl-Q).
  struct QuitOnExit {
    DemoLoopTest* test;
    std::thread* loop;
    ~QuitOnExit() {
      test->Send(std::string(1, '\x11'));
      loop->join();
    }
  } quit_on_exit{this, &loop};

  VtTerminal terminal(size_.dimx, size_.dimy);
  VtTerminal whole(size_.dimx, size_.dimy);
  // The loop parks the hidden cursor on the focused element; the cells must agree. A key may be
  // followed by animation frames, so the loop's frames are taken until they agree or time out.
  const auto same_cells = [&] {
    const std::string difference = terminal.DifferenceFrom(whole);
    return difference.empty() || difference.rfind("cursor", 0) == 0 ? std::string() : difference;
  };
  const auto take_frames_until_same = [&] {
    std::string written;
    while (output_.TakeFlushed(written)) {
      terminal.Feed(written);
      if (same_cells().empty()) return true;
    }
    return false;
  };
  whole.Feed(expected[0]);
  ASSERT_TRUE(take_frames_until_same()) << "first frame: " << same_cells();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Send(keys[i].bytes);
    whole.Feed(expected[i + 1]);
    ASSERT_TRUE(take_frames_until_same()) << "after key " << i << ": " << same_cells();
  }
}

// Counts the animation frames the screen loop hands to the components: a component that animates
// asks the loop for frames after a key, and every one of them is drawn.
class AnimationProbe : public ftxui::ComponentBase {
 public:
  explicit AnimationProbe(ftxui::Component child) { Add(std::move(child)); }
  void OnAnimation(ftxui::animation::Params& params) override {
    frames.fetch_add(1);
    ComponentBase::OnAnimation(params);
  }
  std::atomic<int> frames{0};
};

// Runs the real loop over root, presses the keys one by one, each time until its frame is
// written, then quits; gives the animation frames that were asked for meanwhile.
int AnimationFramesDuring(DemoLoopTest& test, CapturedOutput& output, App& app, const ftxui::Component& root,
                          const std::vector<ftxui::Event>& keys) {
  auto probe = std::make_shared<AnimationProbe>(root);
  std::thread loop([&] { RunScreenLoop(app, probe); });
  std::string written;
  EXPECT_TRUE(output.TakeFlushed(written)) << "first frame";
  for (const ftxui::Event& key : keys) {
    test.Send(key.input());
    EXPECT_TRUE(output.TakeFlushed(written)) << "after " << key.input();
  }
  // A component animating after the last key asks for a frame every 15 ms or so for its
  // animation's length (a quarter of a second for a menu): give it the time to show.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (probe->frames.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  test.Send(std::string(1, '\x11'));
  loop.join();
  return probe->frames.load();
}

TEST_F(DemoLoopTest, KeysInTheDemoAskForNoAnimationFrames) {
  AppModel model = SeedDemoModel();
  App app = App::Fullscreen();
  app.TrackMouse(false);
  DemoUi ui(model, [&app] { app.Exit(); }, [] { return ftxui::Terminal::Size(); });
  EXPECT_EQ(AnimationFramesDuring(*this, output_, app, ui.root,
                                  {Event::ArrowDown, Event::ArrowDown, Event::ArrowUp, Event::End, Event::Home,
                                   Event::Return, Event::Character('x')}),
            0);
}

using LiveLoopTest = DemoLoopTest;

TEST_F(LiveLoopTest, KeysInEveryListOfTheLiveViewsAskForNoAnimationFrames) {
  testing::LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  App app = App::Fullscreen();
  app.TrackMouse(false);
  state->deps.quit = [&app] { app.Exit(); };
  AppModel model(testing::kScriptedOwnUin, "Tester", SessionRoute{});
  std::vector<ContactEntry> contacts;
  for (int i = 0; i < 300; ++i) {
    contacts.push_back(ContactEntry{200000 + static_cast<std::uint64_t>(i), "Contact " + std::to_string(i), "",
                                    Presence::kOnline, 0, false, false});
  }
  ASSERT_TRUE(model.ReplaceContacts(std::move(contacts)));
  for (int i = 0; i < 500; ++i) {
    model.messages.push_back(ChatMessage{"s" + std::to_string(i), "", 200000, testing::kScriptedOwnUin,
                                         "message " + std::to_string(i), 1700000000000 + i, DeliveryState::kDelivered});
  }
  for (int i = 0; i < 3; ++i) {
    PendingRequest request;
    request.request_id = zelk::testing::NumberedUuid(static_cast<std::uint64_t>(i + 1));
    request.uin = 300000 + static_cast<std::uint64_t>(i);
    request.display_name = "Requester " + std::to_string(i);
    model.pending_requests.push_back(request);
  }
  testing::PutModel(*state, std::move(model));
  state->session_running = true;
  state->view_index = static_cast<int>(LiveView::kMain);
  const std::vector<Event> keys = {
      // The contact list.
      Event::ArrowDown, Event::ArrowDown, Event::ArrowUp, Event::End, Event::PageUp, Event::Home,
      // The contact actions, down to History.
      Event::F4, Event::ArrowDown, Event::ArrowDown, Event::ArrowDown, Event::Return,
      // The history list.
      Event::ArrowDown, Event::End, Event::PageUp, Event::ArrowUp, Event::Home,
      // The contact requests, the profile's sections and the directory.
      Event::F5, Event::ArrowDown, Event::ArrowUp, Event::F3, Event::ArrowDown, Event::ArrowUp, Event::F2,
      Event::Character('1')};
  EXPECT_EQ(AnimationFramesDuring(*this, output_, app, state->root, keys), 0);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kDirectory)) << "every key reached its view";
  EXPECT_EQ(state->directory_uin_text, "1");
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
