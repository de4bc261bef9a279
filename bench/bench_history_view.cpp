// Cost of one frame of the protected history view on a 200 x 60 terminal as the conversation
// with the action contact grows (50, 5,000 and 50,000 messages; the session keeps the newest 5,000
// stored messages plus every message of the running session), in a model that also holds as many
// messages with another contact: rebuilding the entries and the element tree (RenderHistoryView),
// and that plus drawing it into the screen's cells as the loop does for every redraw, with the
// same snapshot as the frame before (a key) and with a new one (a message arrived).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/view_frames.h"
#include "tui/history_view.h"
#include "tui/live_tui.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::ChatMessage;
using zelk::tui::ContactEntry;
using zelk::tui::DeliveryState;

constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kContactUin = 200001;
constexpr std::uint64_t kOtherUin = 200002;

std::shared_ptr<const AppModel> ModelWithConversation(int count) {
  AppModel model(kOwnUin, "Me", zelk::tui::SessionRoute{});
  model.ReplaceContacts({ContactEntry{kContactUin, "Alice", "", zelk::tui::Presence::kOnline, 0, false, false},
                         ContactEntry{kOtherUin, "Bob", "", zelk::tui::Presence::kOnline, 0, false, false}});
  model.messages.reserve(2 * static_cast<std::size_t>(count));
  for (int i = 0; i < 2 * count; ++i) {
    const std::uint64_t peer = i % 2 == 0 ? kContactUin : kOtherUin;
    const bool outgoing = i % 4 < 2;
    ChatMessage message;
    message.server_message_id = "bench-server-" + std::to_string(i);
    message.sender_uin = outgoing ? kOwnUin : peer;
    message.recipient_uin = outgoing ? peer : kOwnUin;
    message.body = "Message number " + std::to_string(i) +
                   " of a long conversation, with enough words to look like a real chat line.";
    message.unix_milliseconds = 1787184003000 + i;
    message.delivery_state = DeliveryState::kDelivered;
    model.messages.push_back(std::move(message));
  }
  return std::make_shared<const AppModel>(std::move(model));
}

std::unique_ptr<zelk::tui::LiveUiState> HistoryInterface(int count) {
  auto state = zelk::tui::bench::InterfaceOver(ModelWithConversation(count), zelk::tui::LiveView::kHistory);
  state->action_contact_uin = kContactUin;
  state->action_contact_name = "Alice";
  // The newest message selected, as after scrolling to the end.
  state->history_selection = count - 1;
  return state;
}

void BM_HistoryViewElement(benchmark::State& state) {
  auto ui = HistoryInterface(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ftxui::Element element = ui->root->Render();
    benchmark::DoNotOptimize(element);
  }
}
BENCHMARK(BM_HistoryViewElement)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_HistoryViewFrame(benchmark::State& state) {
  zelk::tui::bench::DrawFrames(state, *HistoryInterface(static_cast<int>(state.range(0))), false);
}
BENCHMARK(BM_HistoryViewFrame)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same frame when every frame brings a new snapshot, as while messages arrive: the
// conversation is found again and the shown labels formatted again.
void BM_HistoryViewFrameOfNewSnapshot(benchmark::State& state) {
  zelk::tui::bench::DrawFrames(state, *HistoryInterface(static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_HistoryViewFrameOfNewSnapshot)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
