#include "tui/chat_view.h"

#include <cstdint>
#include <utility>

#include "model/display_text.h"
#include "model/records.h"

namespace zelk::tui {

bool IsTerminalTooSmall(ftxui::Dimensions size) {
  return size.dimx < kMinTerminalColumns || size.dimy < kMinTerminalRows;
}

ftxui::Element RenderSmallTerminalScreen() {
  return ftxui::vbox({
             ftxui::text("ZELK² TUI") | ftxui::bold | ftxui::hcenter,
             ftxui::paragraph("Terminal too small. Resize to at least 60 x 18."),
             ftxui::text("Ctrl-Q quits") | ftxui::dim | ftxui::hcenter,
         }) |
         ftxui::border;
}

std::string FormatContactLabel(const ContactEntry& contact) {
  std::string label = "[";
  label += PresenceMark(contact.presence);
  label += "] ";
  label += SanitizeForTerminal(contact.display_name);
  if (contact.unread_count != 0) {
    label += " (";
    label += std::to_string(contact.unread_count);
    label += ")";
  }
  if (contact.birthday) label += " [birthday]";
  if (contact.mobile) label += " [mobile]";
  return label;
}

void SyncContactMenu(AppModel& model, std::vector<std::string>& labels, int& selection) {
  labels.clear();
  labels.reserve(model.contacts.size());
  for (const ContactEntry& contact : model.contacts) labels.push_back(FormatContactLabel(contact));
  if (labels.empty()) return;
  const int last = static_cast<int>(labels.size() - 1);
  if (selection < 0) selection = 0;
  if (selection > last) selection = last;
  model.SelectContactAt(static_cast<std::uint64_t>(selection), false);
}

std::string ConversationTitle(const AppModel& model) { return ConversationTitle(model.SelectedContact()); }

std::string ConversationTitle(const ContactEntry* contact) {
  if (contact == nullptr) return " Conversation ";
  return " " + SanitizeForTerminal(contact->display_name) + " (" + std::to_string(contact->uin) + ") ";
}

ftxui::Element RenderConversationPane(const AppModel& model) {
  return RenderConversationPane(model, model.SelectedContact());
}

ftxui::Element RenderConversationPane(const AppModel& model, const ContactEntry* contact) {
  if (contact == nullptr) return ftxui::text("No contact selected") | ftxui::dim;
  const std::vector<ChatMessage> conversation = model.ConversationWith(contact->uin);
  ftxui::Elements rows;
  if (conversation.empty()) {
    rows.push_back(ftxui::text("No messages in this demo conversation.") | ftxui::dim);
  } else {
    rows.reserve(conversation.size());
    const std::string peer_prefix = SanitizeForTerminal(contact->display_name) + ": ";
    for (const ChatMessage& message : conversation) {
      const bool own = message.sender_uin == model.own_uin;
      std::string line = own ? std::string("You: ") : peer_prefix;
      line += SanitizeForTerminal(message.body);
      if (own) {
        std::string state = " [";
        state += DeliveryStateName(message.delivery_state);
        state += "]";
        rows.push_back(ftxui::hbox({
            ftxui::paragraph(line) | ftxui::flex,
            ftxui::text(state) | ftxui::dim,
        }));
      } else {
        rows.push_back(ftxui::paragraph(line));
      }
    }
  }
  // The newest row is kept in view: without it the frame shows the oldest rows, and once the
  // conversation is longer than the pane no new or sent message would ever be seen.
  rows.back() = std::move(rows.back()) | ftxui::select;
  // Scrolls vertically only: a frame that also scrolled sideways would lay long lines out at
  // their full width and push the delivery state of an own message out of sight.
  return ftxui::vbox(std::move(rows)) | ftxui::yframe | ftxui::flex;
}

ftxui::Element RenderChatFrame(ChatFrameParts parts) {
  using ftxui::EQUAL;
  using ftxui::WIDTH;
  auto contacts_window = ftxui::window(ftxui::text(" Contacts "), std::move(parts.contacts) | ftxui::frame) |
                         ftxui::size(WIDTH, EQUAL, kContactsWindowWidth);
  auto conversation_window =
      ftxui::window(ftxui::text(parts.conversation_title), std::move(parts.conversation)) | ftxui::flex;
  return ftxui::vbox({
             std::move(parts.header),
             ftxui::separator(),
             ftxui::hbox({std::move(contacts_window), std::move(conversation_window)}) | ftxui::flex,
             ftxui::separator(),
             ftxui::hbox({ftxui::text(" Message: "), std::move(parts.message_input) | ftxui::flex}),
             std::move(parts.status),
             std::move(parts.footer),
         }) |
         ftxui::border;
}

}  // namespace zelk::tui
