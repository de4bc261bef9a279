// What one typed character in the demo's message input costs on the way to the terminal, at three
// terminal sizes: the screen thread's work (the key event, the frame drawn into cells and the
// output that updates the previous frame) and the bytes written, against a frame written whole.
// The update (Screen::ToUpdateString) is scripts/ftxui-patches/0001.
#include <benchmark/benchmark.h>

#include <string>

#include <ftxui/component/event.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "model/demo_data.h"
#include "tui/demo_tui.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::DemoUi;

// The demo with the message input focused, as after Enter on the first contact.
struct TypingDemo {
  explicit TypingDemo(ftxui::Dimensions terminal) : size(terminal), ui(model, [] {}, [this] { return size; }) {
    ui.root->OnEvent(ftxui::Event::Return);
  }
  ftxui::Screen Frame() {
    ftxui::Screen screen(size.dimx, size.dimy);
    ftxui::Render(screen, ui.root->Render());
    return screen;
  }
  // Types one letter, keeping the input short so that every size sees the same change.
  void TypeOne(int i) {
    if (ui.message_text.size() > 40) ui.message_text.clear();
    ui.root->OnEvent(ftxui::Event::Character(static_cast<char>('a' + i % 26)));
  }

  ftxui::Dimensions size;
  AppModel model = zelk::tui::SeedDemoModel();
  DemoUi ui;
};

ftxui::Dimensions SizeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void BM_TypedCharacterAsUpdate(benchmark::State& state) {
  TypingDemo demo(SizeOf(state));
  ftxui::Screen previous = demo.Frame();
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    demo.TypeOne(i++);
    ftxui::Screen frame = demo.Frame();
    const std::string output = frame.ToUpdateString(previous);
    bytes += output.size();
    previous = std::move(frame);
  }
  state.counters["bytes_per_char"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
}
BENCHMARK(BM_TypedCharacterAsUpdate)->Args({80, 24})->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);

void BM_TypedCharacterWrittenWhole(benchmark::State& state) {
  TypingDemo demo(SizeOf(state));
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    demo.TypeOne(i++);
    const std::string output = demo.Frame().ToString();
    bytes += output.size();
  }
  state.counters["bytes_per_char"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
}
BENCHMARK(BM_TypedCharacterWrittenWhole)->Args({80, 24})->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);

// The comparison alone, on two frames that differ in one cell.
void BM_UpdateOfOneCell(benchmark::State& state) {
  TypingDemo demo(SizeOf(state));
  const ftxui::Screen previous = demo.Frame();
  demo.TypeOne(0);
  const ftxui::Screen frame = demo.Frame();
  for (auto _ : state) {
    std::string output = frame.ToUpdateString(previous);
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_UpdateOfOneCell)->Args({80, 24})->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);

}  // namespace
