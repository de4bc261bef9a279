// Cost of the live main view on a 200 x 60 terminal with 1000 contacts and 50, 5000 or 50000
// messages in the open conversation (one frame built and drawn into the screen's cells, as the
// loop does for every redraw, from the snapshot of the frame before or from a new one, which may
// bring a count on the open conversation for the frame to read), and of
// handing one session event to the interface: with a snapshot of 5000 messages (the pointer is
// shared) and without one (the connection state is changed on a copy of that model).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/chat_bench_model.h"
#include "bench/view_frames.h"
#include "tui/live_session.h"
#include "tui/live_tui.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::LiveUiState;

constexpr int kContacts = 1000;

std::shared_ptr<const AppModel> LargeModel(int messages) {
  auto model = std::make_shared<AppModel>(100100, "Bench", zelk::tui::SessionRoute{});
  zelk::tui::bench::AddChatLoad(*model, kContacts, messages);
  model->SetConnectionState(zelk::tui::ConnectionState::kOnline);
  return model;
}

std::unique_ptr<LiveUiState> MainViewOver(std::shared_ptr<const AppModel> model) {
  return zelk::tui::bench::InterfaceOver(std::move(model), zelk::tui::LiveView::kMain);
}

void BM_MainViewFrame(benchmark::State& state) {
  zelk::tui::bench::DrawFrames(state, *MainViewOver(LargeModel(static_cast<int>(state.range(0)))), false);
}
BENCHMARK(BM_MainViewFrame)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same frame when every frame brings a new snapshot, as while messages arrive: the contacts
// and the conversation are taken from the new snapshot.
void BM_MainViewFrameOfNewSnapshot(benchmark::State& state) {
  zelk::tui::bench::DrawFrames(state, *MainViewOver(LargeModel(static_cast<int>(state.range(0)))), true);
}
BENCHMARK(BM_MainViewFrameOfNewSnapshot)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same, when each new snapshot brings a count on the conversation the frame shows, as when a
// message arrives into the open conversation before the session has heard that it is shown: the
// frame reads it, which makes one more snapshot.
void BM_MainViewFrameThatReadsACount(benchmark::State& state) {
  auto model = std::make_shared<AppModel>(*LargeModel(static_cast<int>(state.range(0))));
  model->contacts.front().unread_count = 1;
  zelk::tui::bench::DrawFrames(state, *MainViewOver(std::move(model)), true);
}
BENCHMARK(BM_MainViewFrameThatReadsACount)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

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
