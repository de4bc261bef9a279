/*
 * Builds the chat screen's text and layout: contact menu labels, conversation window titles fitted
 * to a width, and the bordered frame that stacks the views' parts. Each label ends in the same
 * tail that ContactLabelTail returns, so the list can keep that many bytes when it cuts a row.
 * SyncContactMenu regenerates all labels from the model and writes the clamped highlight back into
 * it. Titles keep " (<uin>) " whole and cut the name first.
 */
#include "tui/chat_frame.h"

#include <cstdint>
#include <string>
#include <utility>

#include <ftxui/screen/string.hpp>

#include "model/display_text.h"
#include "model/records.h"
#include "tui/spare_rows.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

std::string FormatContactLabel(const ContactEntry& contact) {
  std::string label = "[";
  label += PresenceMark(contact.presence);
  label += "] ";
  label += SanitizeForTerminal(contact.display_name);
  // Appending ContactLabelTail itself keeps the label's last bytes equal to what
  // ContactLabelTailBytes reports.
  return label + ContactLabelTail(contact);
}

std::string ContactLabelTail(const ContactEntry& contact) {
  std::string tail;
  if (contact.unread_count != 0) {
    tail += " (";
    tail += std::to_string(contact.unread_count);
    tail += ")";
  }
  if (contact.birthday) tail += " [birthday]";
  if (contact.mobile) tail += " [mobile]";
  return tail;
}

std::size_t ContactLabelTailBytes(const std::vector<ContactEntry>& contacts, int index) {
  // A negative index or one at or past the end, such as -1 or contacts.size(), gives 0 bytes to
  // keep.
  if (index < 0 || static_cast<std::size_t>(index) >= contacts.size()) return 0;
  return ContactLabelTail(contacts[static_cast<std::size_t>(index)]).size();
}

void SyncContactMenu(AppModel& model, std::vector<std::string>& labels, int& selection) {
  labels.clear();
  labels.reserve(model.contacts.size());
  for (const ContactEntry& contact : model.contacts) labels.push_back(FormatContactLabel(contact));
  if (labels.empty()) return;
  // Reached only with at least one label, so size() - 1 cannot wrap around.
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

namespace {

std::string FitTitle(const std::string& sanitized_name, std::uint64_t uin, int width) {
  const std::string tail = " (" + std::to_string(uin) + ") ";
  std::string title = " " + sanitized_name + tail;
  if (ftxui::string_width(title) <= width) return title;
  // The name gets the width left after the tail and the leading space. For example, width 20 and
  // uin 12345 give a tail " (12345) " of 9 columns, so the name is cut to 10 columns: 1 + 10 + 9 =
  // 20.
  std::string name = CutToWidth(sanitized_name, width - ftxui::string_width(tail) - 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // When nothing of the name survives, only the tail is shown, itself cut if the width is narrower
  // still.
  return CutToWidth(name.empty() ? tail : " " + name + tail, width);
}

}  // namespace

std::string ConversationTitle(const ContactEntry* contact, int width) {
  if (contact == nullptr) return CutToWidth(ConversationTitle(contact), width);
  return FitTitle(SanitizeForTerminal(contact->display_name), contact->uin, width);
}

ftxui::Element RenderConversationTitle(const ContactEntry* contact) {
  if (contact == nullptr) return ftxui::text(ConversationTitle(contact));
  // The element may be drawn after the snapshot the contact lives in is gone: it keeps copies.
  return BuiltForWidth([name = SanitizeForTerminal(contact->display_name), uin = contact->uin](int width) {
    // The cut waits for the width the window gives at layout time.
    return ftxui::text(FitTitle(name, uin, width));
  });
}

ftxui::Element RenderChatFrame(ChatFrameParts parts) {
  using ftxui::EQUAL;
  using ftxui::WIDTH;
  // frame lets a contact list longer than the window scroll inside its fixed width.
  auto contacts_window = ftxui::window(ftxui::text(" Contacts "), std::move(parts.contacts) | ftxui::frame) |
                         ftxui::size(WIDTH, EQUAL, kContactsWindowWidth);
  auto conversation_window =
      ftxui::window(std::move(parts.conversation_title), std::move(parts.conversation)) | ftxui::flex;
  // The +2 counts the windows' top and bottom borders, so kPaneRows rows stay inside them.
  return FitElasticRows(
      ftxui::vbox({
          std::move(parts.header),
          ftxui::separator(),
          KeepRows(ftxui::hbox({std::move(contacts_window), std::move(conversation_window)}), kPaneRows + 2),
          ftxui::separator(),
          ftxui::hbox({ftxui::text(" Message: "), std::move(parts.message_input) | ftxui::flex}),
          std::move(parts.status),
          std::move(parts.footer),
      }) |
      ftxui::border);
}

}  // namespace zelk::tui
