/*
 * Runs the offline demo's chat screen over a seeded model, on the screen thread. The DemoUi
 * constructor builds a contact menu and a message input in a vertical container, wraps it in a
 * renderer that calls RenderDemoView, and wraps that in an event hook that calls HandleDemoEvent.
 * Every callback captures the DemoUi object. Each frame resynchronises the menu labels and
 * selection with the model. A send queues the message in the model, gives it a local server ID
 * built from the send counter, and marks it delivered at once.
 */
#include "tui/demo_tui.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <ftxui/component/component_options.hpp>

#include "model/demo_data.h"
#include "model/records.h"
#include "tui/chat_frame.h"
#include "tui/conversation_pane.h"
#include "tui/ftxui_compat.h"
#include "tui/health_file.h"
#include "tui/list_menu.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

// A canonical UUID text ending in n as twelve lower-case hexadecimal digits.
std::string DemoClientMessageId(std::uint64_t n) {
  char digits[13];
  // The value is masked to its low 48 bits so that it fits the twelve digits plus terminator. For
  // example, n = 5 gives "00000000-0000-4000-8000-000000000005".
  std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFULL));
  return std::string("00000000-0000-4000-8000-") + digits;
}

// Milliseconds since the Unix epoch from the system clock, used as the queued message's time.
std::int64_t NowUnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DemoUi::DemoUi(AppModel& demo_model, std::function<void()> quit_loop,
               std::function<ftxui::Dimensions()> size_source)
    : model(demo_model), quit(std::move(quit_loop)), terminal_size(std::move(size_source)) {
  ListMenuOption contact_option{ListLook::kMenu, false, [this] { OnDemoContactEnter(*this); }};
  // The tail is computed from model.contacts when the menu asks, so it follows contacts the model
  // changes later.
  contact_option.kept_tail = [this](int index) { return ContactLabelTailBytes(model.contacts, index); };
  contact_menu = MakeListMenu(&contact_labels, &contact_selection, std::move(contact_option));

  ftxui::InputOption input_option;
  input_option.on_enter = [this] { SendDemoMessage(*this); };
  message_input = TextInput(&message_text, "type a demo message", input_option);

  // The contact menu is the first child, so it holds the focus when the demo opens.
  auto container = ftxui::Container::Vertical({contact_menu, message_input});
  auto renderer = ftxui::Renderer(container, [this] { return RenderDemoView(*this); });
  // The hook sees each event before the renderer's children do. Returning false passes the event
  // on to the menu or the input.
  root = ftxui::CatchEvent(renderer, [this](const ftxui::Event& event) { return HandleDemoEvent(*this, event); });
}

ftxui::Element RenderDemoView(DemoUi& ui) {
  // When the terminal is too small, the menu is not synchronised for that frame.
  if (IsTerminalTooSmall(ui.terminal_size())) return RenderSmallTerminalScreen();
  SyncContactMenu(ui.model, ui.contact_labels, ui.contact_selection);

  ChatFrameParts parts;
  parts.header = ftxui::hbox({
      ftxui::text(" ZELK² TUI (development) ") | ftxui::bold,
      ftxui::filler(),
      ftxui::text(" DEMO - NETWORK DISABLED ") | ftxui::color(ftxui::Color::Yellow),
  });
  parts.contacts = ui.contact_menu->Render();
  parts.conversation_title = RenderConversationTitle(ui.model.SelectedContact());
  parts.conversation = RenderConversationPane(ui.model);
  parts.message_input = ui.message_input->Render();
  // The status only ever holds the demo's own sentences and the model's error sentences.
  parts.status = ftxui::text(" " + ui.status) | ftxui::dim;
  parts.footer = RenderFooter(" Status: " + std::string(PresenceName(ui.model.selected_status)),
                              {"Enter open/send", "Esc contacts", "Ctrl-S status", "Ctrl-Q quit"});
  return RenderChatFrame(std::move(parts));
}

void OnDemoContactEnter(DemoUi& ui) {
  // A negative selection means the menu has no highlighted row.
  if (ui.contact_selection < 0) return;
  // The focus moves to the input only when the model accepted the selection.
  if (ui.model.SelectContactAt(static_cast<std::uint64_t>(ui.contact_selection), true)) {
    ui.message_input->TakeFocus();
  }
}

void SendDemoMessage(DemoUi& ui) {
  const std::uint64_t n = ui.send_counter++;  // advances even when the send fails
  std::string client_id = DemoClientMessageId(n);
  // A copy is kept so that AssignServerId can look the message up under the same ID after the
  // queue call.
  const std::string client_id_copy = client_id;
  std::string body = ui.message_text;
  std::string error;
  if (!ui.model.QueueOutgoing(client_id, body, NowUnixMilliseconds(), error)) {
    ui.status = std::move(error);
    return;
  }
  // The server ID shares n with the client ID, so each send gets its own pair.
  const std::string server_id = "demo-server-local-" + std::to_string(n);
  ui.model.AssignServerId(client_id_copy, server_id);
  ui.model.MarkDeliveredByServerId(server_id);
  // The input is cleared only after a successful queue, so text that failed stays for editing.
  ui.message_text.clear();
  ui.status = std::string(kDemoSentStatus);
}

bool HandleDemoEvent(DemoUi& ui, const ftxui::Event& event) {
  if (event == CtrlQEvent()) {
    ui.quit();
    return true;
  }
  // Behind the small-terminal screen every key stops here, so nothing changes unseen; a wake-up
  // (a resize) is no key.
  if (event != ftxui::Event::Custom && IsTerminalTooSmall(ui.terminal_size())) return true;
  if (event == CtrlSEvent()) {
    ui.model.CycleSelectedStatus();
    ui.status = std::string(kDemoPresenceStatus);
    return true;
  }
  // Esc arrives on its own even when a key follows it in the same read (scripts/ftxui-patches/0002).
  if (event == ftxui::Event::Escape && ui.message_input->Focused()) {
    ui.contact_menu->TakeFocus();
    return true;
  }
  return false;
}

int RunDemoTui() {
  if (!StandardStreamsAreTerminals()) {
    std::fwrite(kNoTerminalMessage.data(), 1, kNoTerminalMessage.size(), stderr);
    // Exit code 2 marks the missing terminal.
    return 2;
  }
  AppModel model = SeedDemoModel();
  App app = App::Fullscreen();
  app.TrackMouse(false);
  {
    // DemoUi lives in this block, so its components are destroyed before the function returns,
    // while app and model outlive it. The size function queries the real terminal on each call.
    DemoUi ui(model, [&app] { app.Exit(); }, [] { return ftxui::Terminal::Size(); });
    WriteHealthFile();
    RunScreenLoop(app, ui.root);
  }
  return 0;
}

}  // namespace zelk::tui
