// What the view benchmarks share: a live interface on a 200 x 60 terminal with no outside calls,
// and drawing its visible view into a screen's cells once per iteration, as the loop does for
// every redraw.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "tui/live_tui.h"

namespace zelk::tui::bench {

inline constexpr int kViewWidth = 200;
inline constexpr int kViewHeight = 60;

// The live interface over the model, showing view.
inline std::unique_ptr<LiveUiState> InterfaceOver(std::shared_ptr<const AppModel> model, LiveView view) {
  LiveDependencies deps;
  deps.terminal_size = [] { return ftxui::Dimensions{kViewWidth, kViewHeight}; };
  deps.wake = [] {};
  deps.quit = [] {};
  auto state = BuildLiveInterface(std::move(deps));
  state->ui_model = std::move(model);
  state->session_running = true;
  state->view_index = static_cast<int>(view);
  return state;
}

// Each iteration draws one frame of the visible view. With new_snapshots, every frame first gets a
// new snapshot (the interface's one and an equal copy in turn), as while messages arrive.
inline void DrawFrames(benchmark::State& state, LiveUiState& ui, bool new_snapshots) {
  const std::shared_ptr<const AppModel> snapshots[] = {
      ui.ui_model, new_snapshots ? std::make_shared<const AppModel>(*ui.ui_model) : ui.ui_model};
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(kViewWidth), ftxui::Dimension::Fixed(kViewHeight));
  std::size_t next = 0;
  for (auto _ : state) {
    if (new_snapshots) ui.ui_model = snapshots[next++ % 2];
    ftxui::Render(screen, ui.root->Render());
    benchmark::DoNotOptimize(screen.PixelAt(kViewWidth / 2, kViewHeight / 2).character);
    screen.Clear();
  }
}

}  // namespace zelk::tui::bench
