#include "tui/chat_frame.h"

#include <cstdint>
#include <string>
#include <utility>

#include "model/display_text.h"
#include "model/records.h"

namespace zelk::tui {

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
