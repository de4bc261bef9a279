// The offline demo (--demo): the chat screen over the built-in demo state, with sending simulated
// inside the model and presence changes kept local. It never touches the network, the keyring or
// the history database; its only side effect outside the terminal is the health file.
// Everything runs on the screen thread, so nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

#include "model/app_model.h"

namespace zelk::tui {

inline constexpr std::string_view kDemoStartStatus = "Demo mode: no network access and no persistent storage.";
inline constexpr std::string_view kDemoSentStatus =
    "Simulated delivery only; the message was not sent to a server.";
inline constexpr std::string_view kDemoPresenceStatus =
    "Demo status changed locally; nothing was sent to a server.";

// The state of one demo run and its components. The components' callbacks refer to this object,
// so it is neither copied nor moved.
class DemoUi {
 public:
  // model: the demo state, changed in place and outliving this object. quit: asks the screen loop
  // to end (Ctrl-Q). terminal_size: the size the minimum-size check looks at.
  DemoUi(AppModel& model, std::function<void()> quit, std::function<ftxui::Dimensions()> terminal_size);
  DemoUi(const DemoUi&) = delete;
  DemoUi& operator=(const DemoUi&) = delete;

  AppModel& model;
  int contact_selection = 0;
  std::string message_text;
  std::string status{kDemoStartStatus};
  std::uint64_t send_counter = 1;
  std::vector<std::string> contact_labels;
  std::function<void()> quit;
  std::function<ftxui::Dimensions()> terminal_size;

  ftxui::Component contact_menu;
  ftxui::Component message_input;
  ftxui::Component root;  // the event hook around the renderer: what the loop runs
};

// The whole demo screen, or the small-terminal screen when the terminal is too small. Rebuilds
// the contact labels and makes the model's selection follow the menu highlight.
ftxui::Element RenderDemoView(DemoUi& ui);

// Enter on the contact menu: selects the highlighted contact, clears its unread count and moves
// the focus to the message input.
void OnDemoContactEnter(DemoUi& ui);

// Enter on the message input: queues the text to the selected contact and marks it delivered at
// once under a local server ID; on failure the model's sentence becomes the status.
void SendDemoMessage(DemoUi& ui);

// The demo's own keys: Ctrl-Q quits, Ctrl-S cycles the presence, Esc in the message input returns
// to the contact menu; while the terminal is below the minimum size every other key is consumed
// and does nothing. Returns whether it handled the event.
bool HandleDemoEvent(DemoUi& ui, const ftxui::Event& event);

// Runs the demo on the calling thread until Ctrl-Q and returns 0; without a terminal on standard
// input and output it writes one sentence on standard error and returns 2.
int RunDemoTui();

}  // namespace zelk::tui
