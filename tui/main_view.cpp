#include "tui/main_view.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ftxui/component/component_options.hpp>

#include "model/records.h"
#include "tui/chat_view.h"

namespace zelk::tui {
namespace {

// The key hints of the footer; joined by " | " they read "F2 search | F3 details | F4 actions |
// F5 requests", the pending-request count, " | ^S status | ^Q quit".
std::vector<std::string> FooterHints(const AppModel& model) {
  std::string requests = "F5 requests";
  if (!model.pending_requests.empty()) requests += " (" + std::to_string(model.pending_requests.size()) + ")";
  return {"F2 search", "F3 details", "F4 actions", std::move(requests), "^S status", "^Q quit"};
}

// Rebuilds the menu entries and the drawn identities from the snapshot and clamps the highlight.
// A long list gets labels only for the rows that can be on screen: the menu's frame shows the
// top of the list while the menu is not focused, else it keeps the highlighted row in view, so no
// other row further away than the terminal is tall can appear.
void SyncLiveContactMenu(LiveUiState& state, const AppModel& model, int terminal_rows) {
  const int count = static_cast<int>(model.contacts.size());
  state.drawn_contact_uins.resize(model.contacts.size());
  state.contact_labels.resize(model.contacts.size());
  if (count == 0) return;
  state.contact_selection = std::clamp(state.contact_selection, 0, count - 1);
  const int near_first = state.contact_selection - terminal_rows;
  const int near_last = state.contact_selection + terminal_rows;
  for (int i = 0; i < count; ++i) {
    const ContactEntry& contact = model.contacts[static_cast<std::size_t>(i)];
    state.drawn_contact_uins[static_cast<std::size_t>(i)] = contact.uin;
    std::string& label = state.contact_labels[static_cast<std::size_t>(i)];
    if (i <= terminal_rows || (i >= near_first && i <= near_last)) {
      label = FormatContactLabel(contact);
    } else {
      label.clear();
    }
  }
}

}  // namespace

ftxui::Component BuildMainView(LiveUiState& state) {
  ftxui::MenuOption menu_option;
  menu_option.on_enter = [&state] { OnContactEnter(state); };
  state.contact_menu = ftxui::Menu(&state.contact_labels, &state.contact_selection, menu_option);

  ftxui::InputOption input_option;
  input_option.multiline = false;
  input_option.on_enter = [&state] { SendChatMessage(state); };
  state.message_input = ftxui::Input(&state.message_text, "type a message", input_option);

  auto container = ftxui::Container::Vertical({state.contact_menu, state.message_input});
  return ftxui::Renderer(container, [&state] { return RenderMainView(state); });
}

ftxui::Element RenderMainView(LiveUiState& state) {
  const ftxui::Dimensions size = state.deps.terminal_size();
  if (IsTerminalTooSmall(size)) return RenderSmallTerminalScreen();
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  SyncLiveContactMenu(state, *model, size.dimy);
  const ContactEntry* contact =
      model->contacts.empty() ? nullptr : &model->contacts[static_cast<std::size_t>(state.contact_selection)];

  ChatFrameParts parts;
  parts.header = ftxui::hbox({
      ftxui::text(" ZELK² TUI ") | ftxui::bold,
      ftxui::filler(),
      ftxui::text(" " + std::string(ConnectionStateName(model->connection_state)) + " "),
  });
  parts.contacts = state.contact_menu->Render();
  parts.conversation_title = ConversationTitle(contact);
  parts.conversation = RenderConversationPane(*model, contact, model);
  parts.message_input = state.message_input->Render();
  parts.status = RenderStatusLine(status);
  parts.footer = RenderFooter(" Presence: " + std::string(PresenceName(model->selected_status)), FooterHints(*model));
  return RenderChatFrame(std::move(parts));
}

const ContactEntry* DrawnSelectedContact(const LiveUiState& state, const AppModel& model) {
  if (state.contact_selection < 0 ||
      static_cast<std::size_t>(state.contact_selection) >= state.drawn_contact_uins.size()) {
    return nullptr;
  }
  return model.FindContact(state.drawn_contact_uins[static_cast<std::size_t>(state.contact_selection)]);
}

bool HighlightContact(LiveUiState& state, const AppModel& model, std::uint64_t uin) {
  const ContactEntry* found = model.FindContact(uin);
  if (uin == 0 || found == nullptr) return false;
  state.contact_selection = static_cast<int>(found - model.contacts.data());
  SyncLiveContactMenu(state, model, state.deps.terminal_size().dimy);
  return true;
}

void OnContactEnter(LiveUiState& state) {
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  if (DrawnSelectedContact(state, *model) != nullptr) state.message_input->TakeFocus();
}

void SendChatMessage(LiveUiState& state) {
  if (!state.coordinator) return;
  std::uint64_t uin = 0;
  {
    const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
    if (const ContactEntry* contact = DrawnSelectedContact(state, *model)) uin = contact->uin;
  }
  if (uin == 0) {
    state.status_line.Set(kSelectContactFirst);
    return;
  }
  std::string client_message_id;
  std::string error;
  if (state.coordinator->SendMessage(uin, state.message_text, client_message_id, error)) {
    state.message_text.clear();
    state.status_line.Set(kMessageQueuedStatus);
  } else {
    state.status_line.Set(std::move(error));
  }
}

}  // namespace zelk::tui
