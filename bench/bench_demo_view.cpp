// Cost of one frame of the demo's chat screen on a 200 x 60 terminal when the selected
// conversation holds 5000 messages: building the element tree (RenderDemoView), and building it
// and drawing it into the screen's cells as the loop does for every redraw.
#include <benchmark/benchmark.h>

#include <string>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "model/demo_data.h"
#include "tui/demo_tui.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::ChatMessage;
using zelk::tui::DeliveryState;

constexpr int kWidth = 200;
constexpr int kHeight = 60;
constexpr int kMessages = 5000;

AppModel LargeDemoModel() {
  AppModel model = zelk::tui::SeedDemoModel();
  const std::uint64_t own = model.own_uin;
  const std::uint64_t alice = model.contacts.front().uin;
  model.messages.reserve(model.messages.size() + kMessages);
  for (int i = 0; i < kMessages; ++i) {
    ChatMessage message;
    message.server_message_id = "bench-server-" + std::to_string(i);
    message.client_message_id = "bench-client-" + std::to_string(i);
    const bool outgoing = i % 2 == 0;
    message.sender_uin = outgoing ? own : alice;
    message.recipient_uin = outgoing ? alice : own;
    message.body = "Message number " + std::to_string(i) +
                   " of a long conversation, with enough words to look like a real chat line.";
    message.unix_milliseconds = 1787184003000 + i;
    message.delivery_state = DeliveryState::kDelivered;
    model.messages.push_back(std::move(message));
  }
  return model;
}

ftxui::Dimensions FixedSize() { return {kWidth, kHeight}; }

void BM_RenderDemoViewElement(benchmark::State& state) {
  AppModel model = LargeDemoModel();
  zelk::tui::DemoUi ui(model, [] {}, FixedSize);
  for (auto _ : state) {
    ftxui::Element element = zelk::tui::RenderDemoView(ui);
    benchmark::DoNotOptimize(element);
  }
}
BENCHMARK(BM_RenderDemoViewElement)->Unit(benchmark::kMillisecond);

void BM_RenderDemoViewFrame(benchmark::State& state) {
  AppModel model = LargeDemoModel();
  zelk::tui::DemoUi ui(model, [] {}, FixedSize);
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(kWidth), ftxui::Dimension::Fixed(kHeight));
  for (auto _ : state) {
    ftxui::Render(screen, zelk::tui::RenderDemoView(ui));
    benchmark::DoNotOptimize(screen.PixelAt(kWidth / 2, kHeight / 2).character);
    screen.Clear();
  }
}
BENCHMARK(BM_RenderDemoViewFrame)->Unit(benchmark::kMillisecond);

}  // namespace
