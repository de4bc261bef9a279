#include "tui/history_view.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/display_text.h"
#include "model/records.h"
#include "tui/chat_view.h"
#include "tui/ftxui_compat.h"
#include "tui/live_tui.h"
#include "tui/local_time.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

// Width of the message-list window, borders included.
constexpr int kMessagesWindowWidth = 42;

// The messages between the own UIN and the peer, oldest first, equal times in model order. The
// same selection and order as AppModel::ConversationWith, but pointing into the snapshot instead
// of copying every body on every frame; valid while the snapshot is held.
std::vector<const ChatMessage*> ConversationIn(const AppModel& model, std::uint64_t peer_uin) {
  std::vector<const ChatMessage*> conversation;
  for (const ChatMessage& message : model.messages) {
    if ((message.sender_uin == model.own_uin && message.recipient_uin == peer_uin) ||
        (message.sender_uin == peer_uin && message.recipient_uin == model.own_uin)) {
      conversation.push_back(&message);
    }
  }
  std::stable_sort(conversation.begin(), conversation.end(), [](const ChatMessage* left, const ChatMessage* right) {
    return left->unix_milliseconds < right->unix_milliseconds;
  });
  return conversation;
}

ftxui::Element MessageDetails(const ChatMessage& message, bool own, const std::string& contact_name) {
  std::string delivery = "Delivery: ";
  if (own) {
    delivery += DeliveryStateName(message.delivery_state);
  } else {
    delivery += "received";
  }
  return ftxui::vbox({
      WrappedText(own ? std::string("From: You") : "From: " + SanitizeForTerminal(contact_name)) | ftxui::bold,
      WrappedText("Time: " + FormatLocalTime(message.unix_milliseconds)),
      WrappedText(std::move(delivery)),
      ftxui::separator(),
      WrappedText(SanitizeForTerminal(message.body)),
  });
}

}  // namespace

ftxui::Element RenderHistoryView(LiveUiState& state, const ftxui::Component& back_button) {
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  const ContactEntry* contact = model->FindContact(state.action_contact_uin);
  const std::vector<const ChatMessage*> conversation = ConversationIn(*model, state.action_contact_uin);

  state.history_labels.clear();
  if (contact != nullptr) {
    const std::string contact_name = SanitizeForTerminal(contact->display_name);
    state.history_labels.reserve(conversation.size());
    for (const ChatMessage* message : conversation) {
      std::string label = FormatLocalTime(message->unix_milliseconds);
      label += "  ";
      label += message->sender_uin == model->own_uin ? std::string("You") : contact_name;
      label += ": ";
      label += SanitizeForTerminal(message->body);
      state.history_labels.push_back(std::move(label));
    }
  }
  if (!state.history_labels.empty()) {
    state.history_selection =
        std::clamp(state.history_selection, 0, static_cast<int>(state.history_labels.size()) - 1);
  }

  // The details follow the conversation even when the contact has left the contact list. They
  // scroll, so that a message of any length can be read to its end.
  ftxui::Element details = CentredText("No messages with this contact.") | ftxui::dim | ftxui::vcenter;
  if (state.history_selection >= 0 && static_cast<std::size_t>(state.history_selection) < conversation.size()) {
    const ChatMessage& selected = *conversation[static_cast<std::size_t>(state.history_selection)];
    details = state.history_details->View(
        MessageDetails(selected, selected.sender_uin == model->own_uin, state.action_contact_name),
        std::to_string(state.history_selection) + " " + selected.server_message_id + " " + selected.client_message_id);
  }
  // Scrolls vertically only, so that a long entry is cut at the right rather than shifting the
  // whole list sideways.
  ftxui::Element list = state.history_labels.empty() ? ftxui::text("No messages.") | ftxui::dim
                                                     : state.history_list->Render() | ftxui::yframe;

  return ftxui::vbox({
             RenderViewHeader(" Protected history "),
             ftxui::separator(),
             ftxui::hbox({
                 ftxui::window(ftxui::text(" Messages "), std::move(list)) |
                     ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kMessagesWindowWidth),
                 ftxui::window(state.history_details->Title(" Message "), std::move(details)) | ftxui::flex,
             }) | ftxui::flex,
             ftxui::separator(),
             ftxui::hbox({back_button->Render(), ftxui::filler(),
                          ftxui::text(std::to_string(conversation.size()) + " messages") | ftxui::dim}),
             RenderStatusLine(status),
             RenderHint(" Up/Down selects | Esc returns to actions | Ctrl-Q quits "),
         }) |
         ftxui::borderRounded;
}

ftxui::Component BuildHistoryView(LiveUiState& state) {
  state.history_list = ftxui::Menu(&state.history_labels, &state.history_selection, ftxui::MenuOption::Vertical());
  ftxui::Component back =
      OneRowButton("Back", [&state] { BackToContactActions(state); });
  state.history_details = MakeScrollFrame();
  ftxui::Component components = ftxui::Container::Vertical({state.history_list, state.history_details, back});
  return ftxui::Renderer(components, [&state, back] { return RenderHistoryView(state, back); });
}

}  // namespace zelk::tui
