// Cost of one frame of the demo's chat screen on a 200 x 60 terminal with 1000 contacts and 50,
// 5000 or 50000 messages in the selected conversation: building the element tree
// (RenderDemoView), and building it and drawing it into the screen's cells as the loop does for
// every redraw. The cost should not grow with the number of messages.
#include <benchmark/benchmark.h>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "bench/chat_bench_model.h"
#include "model/demo_data.h"
#include "tui/demo_tui.h"

namespace {

using zelk::tui::AppModel;

constexpr int kWidth = 200;
constexpr int kHeight = 60;
constexpr int kContacts = 1000;

AppModel LargeDemoModel(int messages) {
  AppModel model = zelk::tui::SeedDemoModel();
  zelk::tui::bench::AddChatLoad(model, kContacts, messages);
  return model;
}

ftxui::Dimensions FixedSize() { return {kWidth, kHeight}; }

void BM_RenderDemoViewElement(benchmark::State& state) {
  AppModel model = LargeDemoModel(static_cast<int>(state.range(0)));
  zelk::tui::DemoUi ui(model, [] {}, FixedSize);
  for (auto _ : state) {
    ftxui::Element element = zelk::tui::RenderDemoView(ui);
    benchmark::DoNotOptimize(element);
  }
}
BENCHMARK(BM_RenderDemoViewElement)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_RenderDemoViewFrame(benchmark::State& state) {
  AppModel model = LargeDemoModel(static_cast<int>(state.range(0)));
  zelk::tui::DemoUi ui(model, [] {}, FixedSize);
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(kWidth), ftxui::Dimension::Fixed(kHeight));
  for (auto _ : state) {
    ftxui::Render(screen, zelk::tui::RenderDemoView(ui));
    benchmark::DoNotOptimize(screen.PixelAt(kWidth / 2, kHeight / 2).character);
    screen.Clear();
  }
}
BENCHMARK(BM_RenderDemoViewFrame)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
