// The chat screen that the offline demo and the live main view share: the contact list entries
// and highlight, the conversation window's title, and the frame that arranges header, contact
// list, conversation, message row, status and footer.
// Screen thread only; they read the model they are given and keep no state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>

#include "model/app_model.h"

namespace zelk::tui {

// Width of the contact list window, borders included.
inline constexpr int kContactsWindowWidth = 34;

// One contact menu entry: "[<mark>] <name>", then " (<unread>)" when there are unread messages,
// " [birthday]" and " [mobile]" when those flags are set. The name is sanitized.
std::string FormatContactLabel(const ContactEntry& contact);
// The end of that entry after the name: the unread count and the flags ("" when there are none).
// A row too wide for the list is cut before it, so that a long name never hides its count.
std::string ContactLabelTail(const ContactEntry& contact);
// Its length in bytes for the contact at index (0 outside the list): the list's kept tail.
std::size_t ContactLabelTailBytes(const std::vector<ContactEntry>& contacts, int index);

// Rebuilds labels from the model's contacts and, when there are any, clamps selection to the list
// (a negative index becomes 0, one past the end the last) and selects that contact in the model
// without clearing its unread count, so the conversation follows the menu highlight.
void SyncContactMenu(AppModel& model, std::vector<std::string>& labels, int& selection);

// The conversation window title: " <name> (<uin>) " for the contact, else " Conversation ".
// The one-argument form uses the model's selected contact.
std::string ConversationTitle(const ContactEntry* contact);
std::string ConversationTitle(const AppModel& model);
// The title at most width columns wide: whole when it fits; else the name is cut, so that the
// contact's " (<uin>) " stays whole (a title without a contact is cut at its end).
std::string ConversationTitle(const ContactEntry* contact, int width);
// The title as the conversation window draws it: cut to the width the window gives its title.
ftxui::Element RenderConversationTitle(const ContactEntry* contact);

// What differs between the views that share the chat frame.
struct ChatFrameParts {
  ftxui::Element header;         // the top row
  ftxui::Element contacts;       // the rendered contact menu
  ftxui::Element conversation_title;  // usually RenderConversationTitle
  ftxui::Element conversation;   // usually RenderConversationPane
  ftxui::Element message_input;  // the rendered message input
  ftxui::Element status;         // the status row
  ftxui::Element footer;         // the bottom row
};

// Header, separator, the contacts window (34 columns) beside the conversation window, separator,
// the " Message: " row, the status row and the footer, all inside a border. The two windows keep
// kPaneRows rows inside them; a long status takes only the rows beyond (tui/spare_rows.h).
ftxui::Element RenderChatFrame(ChatFrameParts parts);

}  // namespace zelk::tui
