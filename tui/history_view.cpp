#include "tui/history_view.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/display_text.h"
#include "model/records.h"
#include "tui/ftxui_compat.h"
#include "tui/kept_highlight.h"
#include "tui/list_menu.h"
#include "tui/live_tui.h"
#include "tui/local_time.h"
#include "tui/scroll_frame.h"
#include "tui/spare_rows.h"
#include "tui/view_chrome.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

namespace {

// Width of the message-list window, borders included.
constexpr int kMessagesWindowWidth = 42;

// The conversation with the action contact in this snapshot, found again only when the snapshot
// or the contact changed; a change also forgets the labels formatted so far, and another contact
// the message highlighted in the last one.
HistoryConversation& FollowConversation(LiveUiState& state, const std::shared_ptr<const AppModel>& model) {
  HistoryConversation& kept = state.history_conversation;
  if (kept.snapshot.lock() == model && kept.contact_uin == state.action_contact_uin) return kept;
  if (kept.contact_uin != state.action_contact_uin) kept.highlighted_index = -1;
  kept.snapshot = model;
  kept.contact_uin = state.action_contact_uin;
  kept.messages = model->ConversationRefs(state.action_contact_uin);
  const ContactEntry* contact = model->FindContact(state.action_contact_uin);
  kept.contact_name = contact != nullptr ? SanitizeForTerminal(contact->display_name) : std::string();
  // The list needs the contact's current name; without the contact it stays empty.
  state.history_labels.assign(contact != nullptr ? kept.messages.size() : 0, std::string());
  return kept;
}

// The label of listed message index, formatted the first time it is drawn for this snapshot:
// the local time, two blanks, the sender ("You" or the contact's name), ": " and the body.
std::string HistoryLabel(LiveUiState& state, const std::shared_ptr<const AppModel>& model, int index) {
  // The list was laid out for the conversation kept for this snapshot; nothing else can be
  // labelled from it.
  if (state.history_conversation.snapshot.lock() != model ||
      static_cast<std::size_t>(index) >= state.history_labels.size()) {
    return std::string();
  }
  std::string& label = state.history_labels[static_cast<std::size_t>(index)];
  if (!label.empty()) return label;
  const ChatMessage& message = *state.history_conversation.messages[static_cast<std::size_t>(index)];
  label = FormatLocalTime(message.unix_milliseconds);
  label += "  ";
  label += message.sender_uin == model->own_uin ? std::string("You") : state.history_conversation.contact_name;
  label += ": ";
  label += SanitizeForTerminal(message.body);
  return label;
}

// What a message is, whatever its place in the list: its sender and the ID that sender gave it
// (the client message ID of an own message; the service's ID of a received one, whose client ID
// another sender may also use).
const std::string& MessageId(const ChatMessage& message, std::uint64_t own_uin) {
  return message.sender_uin == own_uin ? message.client_message_id : message.server_message_id;
}

// The details of a message in the pane: sender, time and delivery stay in view above the body,
// which takes the rows they leave and scrolls there.
ftxui::Element MessageDetails(ScrollFrame& pane, const ChatMessage& message, bool own, const std::string& contact_name,
                              std::string_view identity) {
  std::string delivery = "Delivery: ";
  if (own) {
    delivery += DeliveryStateName(message.delivery_state);
  } else {
    delivery += "received";
  }
  ftxui::Element headers = ftxui::vbox({
      WrappedText(own ? std::string("From: You") : "From: " + SanitizeForTerminal(contact_name)) | ftxui::bold,
      WrappedText("Time: " + FormatLocalTime(message.unix_milliseconds)),
      WrappedText(std::move(delivery)),
      ftxui::separator(),
  });
  return pane.View(std::move(headers), WrappedText(SanitizeForTerminal(message.body)), identity);
}

}  // namespace

ftxui::Element RenderHistoryView(LiveUiState& state, const ftxui::Component& back_button) {
  std::string status;
  const std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  HistoryConversation& kept = FollowConversation(state, model);
  const std::vector<const ChatMessage*>& conversation = kept.messages;
  // The highlight stays on the message it was drawn on when a snapshot moved it (an older message
  // sent late, a rebuilt model).
  KeepHighlight(state.history_selection, kept.highlighted_index, kept.highlighted_index >= 0, conversation,
                [&kept, model](const ChatMessage* message) {
                  return message->sender_uin == kept.highlighted_sender &&
                         MessageId(*message, model->own_uin) == kept.highlighted_id;
                });

  const int listed = static_cast<int>(state.history_labels.size());
  if (listed > 0) state.history_selection = std::clamp(state.history_selection, 0, listed - 1);
  const ChatMessage* highlighted = nullptr;
  kept.highlighted_index = -1;
  if (state.history_selection >= 0 && static_cast<std::size_t>(state.history_selection) < conversation.size()) {
    highlighted = conversation[static_cast<std::size_t>(state.history_selection)];
    kept.highlighted_index = state.history_selection;
    kept.highlighted_sender = highlighted->sender_uin;
    kept.highlighted_id = MessageId(*highlighted, model->own_uin);
  }
  // Only the rows the list's window shows are formatted; the closure keeps the snapshot they
  // point into alive until the frame is drawn.
  state.history_list->SetRows(listed, [&state, model](int index) { return HistoryLabel(state, model, index); });

  // The details follow the conversation even when the contact has left the contact list. They
  // scroll, so that a message of any length can be read to its end.
  ftxui::Element details = CentredText("No messages with this contact.") | ftxui::dim | ftxui::vcenter;
  if (highlighted != nullptr) {
    details = MessageDetails(*state.history_details, *highlighted, highlighted->sender_uin == model->own_uin,
                             state.action_contact_name,
                             std::to_string(kept.highlighted_sender) + " " + kept.highlighted_id);
  }
  ftxui::Element list = listed == 0 ? ftxui::text("No messages.") | ftxui::dim : state.history_list->Render();

  return FitElasticRows(ftxui::vbox({
             RenderViewHeader(" Protected history "),
             ftxui::separator(),
             KeepRows(ftxui::hbox({
                          ftxui::window(ftxui::text(" Messages "), std::move(list)) |
                              ftxui::size(ftxui::WIDTH, ftxui::EQUAL, kMessagesWindowWidth),
                          ftxui::window(state.history_details->Title(" Message "), std::move(details)) | ftxui::flex,
                      }),
                      kPaneRows + 2),
             ftxui::separator(),
             ftxui::hbox({back_button->Render(), ftxui::filler(),
                          ftxui::text(std::to_string(conversation.size()) + " messages") | ftxui::dim}),
             RenderStatusLine(status),
             RenderHint(" Up/Down selects | Esc returns to actions | Ctrl-Q quits "),
         }) |
         ftxui::borderRounded);
}

void SelectFirstHistoryMessage(LiveUiState& state) {
  state.history_selection = 0;
  state.history_conversation.highlighted_index = -1;  // the first message as the next frame finds it
}

ftxui::Component BuildHistoryView(LiveUiState& state) {
  // Scrolls vertically only, so that a long entry is cut at the right rather than shifting the
  // whole list sideways.
  state.history_list = MakeListMenu(&state.history_selection, ListMenuOption{ListLook::kVertical, false, nullptr});
  ftxui::Component back = OneRowButton("Back", [&state] { BackToContactActions(state); });
  state.history_details = MakeScrollFrame();
  ftxui::Component components = ftxui::Container::Vertical({state.history_list, state.history_details, back});
  return ftxui::Renderer(components, [&state, back] { return RenderHistoryView(state, back); });
}

}  // namespace zelk::tui
