// Cost of the live main view on a 200 x 60 terminal with 1000 contacts and 50, 5000 or 50000
// messages in the open conversation (one frame built and drawn into the screen's cells, as the
// loop does for every redraw, from the snapshot of the frame before or from a new one), and of
// handing one session event to the interface: with a
// snapshot of 5000 messages (the pointer is shared) and without one (the connection state is
// changed on a copy of that model).
#include <benchmark/benchmark.h>

#include <memory>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "bench/chat_bench_model.h"
#include "tui/live_session.h"
#include "tui/live_tui.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::LiveUiState;

constexpr int kWidth = 200;
constexpr int kHeight = 60;
constexpr int kContacts = 1000;

std::shared_ptr<const AppModel> LargeModel(int messages) {
  auto model = std::make_shared<AppModel>(100100, "Bench", zelk::tui::SessionRoute{});
  zelk::tui::bench::AddChatLoad(*model, kContacts, messages);
  model->SetConnectionState(zelk::tui::ConnectionState::kOnline);
  return model;
}

std::unique_ptr<LiveUiState> MainViewOver(std::shared_ptr<const AppModel> model) {
  zelk::tui::LiveDependencies deps;
  deps.terminal_size = [] { return ftxui::Dimensions{kWidth, kHeight}; };
  deps.wake = [] {};
  deps.quit = [] {};
  auto state = zelk::tui::BuildLiveInterface(std::move(deps));
  state->ui_model = std::move(model);
  state->session_running = true;
  state->view_index = static_cast<int>(zelk::tui::LiveView::kMain);
  return state;
}

void BM_MainViewFrame(benchmark::State& state) {
  auto ui = MainViewOver(LargeModel(static_cast<int>(state.range(0))));
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(kWidth), ftxui::Dimension::Fixed(kHeight));
  for (auto _ : state) {
    ftxui::Render(screen, ui->root->Render());
    benchmark::DoNotOptimize(screen.PixelAt(kWidth / 2, kHeight / 2).character);
    screen.Clear();
  }
}
BENCHMARK(BM_MainViewFrame)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same frame when every frame brings a new snapshot (two equal ones in turn), as while
// messages arrive: the contacts and the conversation are taken from the new snapshot.
void BM_MainViewFrameOfNewSnapshot(benchmark::State& state) {
  const std::shared_ptr<const AppModel> first = LargeModel(static_cast<int>(state.range(0)));
  const std::shared_ptr<const AppModel> snapshots[] = {first, std::make_shared<const AppModel>(*first)};
  auto ui = MainViewOver(first);
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(kWidth), ftxui::Dimension::Fixed(kHeight));
  std::size_t next = 0;
  for (auto _ : state) {
    ui->ui_model = snapshots[next++ % 2];
    ftxui::Render(screen, ui->root->Render());
    benchmark::DoNotOptimize(screen.PixelAt(kWidth / 2, kHeight / 2).character);
    screen.Clear();
  }
}
BENCHMARK(BM_MainViewFrameOfNewSnapshot)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_SessionEventWithSnapshot(benchmark::State& state) {
  auto ui = MainViewOver(LargeModel(0));
  const zelk::tui::SessionEvent event{zelk::tui::SessionEventKind::kUpdated, "Updated.", LargeModel(5000)};
  for (auto _ : state) zelk::tui::OnSessionEvent(*ui, event);
}
BENCHMARK(BM_SessionEventWithSnapshot)->Unit(benchmark::kMicrosecond);

void BM_SessionEventWithoutSnapshot(benchmark::State& state) {
  auto ui = MainViewOver(LargeModel(5000));
  const zelk::tui::SessionEvent event{zelk::tui::SessionEventKind::kReconnecting, "Reconnecting to the service.",
                                      nullptr};
  for (auto _ : state) zelk::tui::OnSessionEvent(*ui, event);
}
BENCHMARK(BM_SessionEventWithoutSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
