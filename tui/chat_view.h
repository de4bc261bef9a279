// What the offline demo and the live main view draw alike on the chat screen: the contact menu
// entries, the conversation pane, the minimum-size check with its small-terminal screen, and the
// frame that arranges header, contact list, conversation, message row, status and footer; and the
// header and status line every live view draws.
// Screen thread only; they read the model they are given and keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/terminal.hpp>

#include "model/app_model.h"

namespace zelk::tui {

inline constexpr int kMinTerminalColumns = 60;
inline constexpr int kMinTerminalRows = 18;
// Width of the contact list window, borders included.
inline constexpr int kContactsWindowWidth = 34;

// True when the terminal is below 60 columns or 18 rows: then only the small-terminal screen is
// drawn.
bool IsTerminalTooSmall(ftxui::Dimensions size);

// The bordered notice shown instead of a view that does not fit: the product name, the request to
// resize, and how to quit.
ftxui::Element RenderSmallTerminalScreen();

// The status text as a view draws it below its content: made safe for the terminal, one column
// in, dimmed, wrapped.
ftxui::Element RenderStatusLine(std::string_view status);

// A hint below a view's content, dimmed; wrapped when it is wider than the view.
ftxui::Element RenderHint(std::string text);
// The same, centred while it fits one row.
ftxui::Element RenderCentredHint(std::string text);
// A text centred in the width it is given while it fits one row, wrapped when it does not.
ftxui::Element CentredText(std::string text);

// A live view's first row: the product name in bold at the left, the view's title at the right.
ftxui::Element RenderViewHeader(std::string title);

// Buttons side by side, two columns apart.
ftxui::Element RenderButtonRow(const std::vector<ftxui::Component>& buttons);

// The bottom row of the chat screen: left at the left and the hints at the right, joined by
// " | ". When they do not fit one row, the hints that do not fit go on to the rows below,
// right-aligned, so every hint stays whole and nothing is drawn over another text.
ftxui::Element RenderFooter(std::string left, std::vector<std::string> hints);

// A form row: the label in a cell exactly label_width columns wide, then the field taking the rest
// of the width.
ftxui::Element RenderLabelledRow(std::string_view label, int label_width, ftxui::Element field);

// One contact menu entry: "[<mark>] <name>", then " (<unread>)" when there are unread messages,
// " [birthday]" and " [mobile]" when those flags are set. The name is sanitized.
std::string FormatContactLabel(const ContactEntry& contact);

// Rebuilds labels from the model's contacts and, when there are any, clamps selection to the list
// (a negative index becomes 0, one past the end the last) and selects that contact in the model
// without clearing its unread count, so the conversation follows the menu highlight.
void SyncContactMenu(AppModel& model, std::vector<std::string>& labels, int& selection);

// The conversation window title: " <name> (<uin>) " for the contact, else " Conversation ".
// The one-argument form uses the model's selected contact.
std::string ConversationTitle(const ContactEntry* contact);
std::string ConversationTitle(const AppModel& model);

// The conversation with the contact, oldest first, one row per message: "You: " or the
// contact's name, then the body (both sanitized); own messages carry their delivery state; the
// newest row is kept in view. Without a contact: "No contact selected". The element refers to
// model until it is drawn. A frame builds only the rows that fit the pane. The one-argument
// form uses the model's selected contact.
ftxui::Element RenderConversationPane(const AppModel& model, const ContactEntry* contact);
ftxui::Element RenderConversationPane(const AppModel& model);

// What the pane keeps from one frame to the next while the snapshot and the contact stay the
// same: whether the conversation stands in time order, and its rows as built and laid out for
// the pane's last size. A typed key, which changes neither, draws the kept rows again.
struct ConversationPaneCache {
  std::weak_ptr<const AppModel> snapshot;
  std::uint64_t contact_uin = 0;
  bool in_time_order = true;
  ftxui::Box box;
  ftxui::Element column;
};

// The pane for a contact of a shared snapshot (the element keeps the snapshot alive until it is
// drawn), through the cache.
ftxui::Element RenderConversationPane(const std::shared_ptr<const AppModel>& model, const ContactEntry* contact,
                                      ConversationPaneCache& cache);

// What differs between the views that share the chat frame.
struct ChatFrameParts {
  ftxui::Element header;         // the top row
  ftxui::Element contacts;       // the rendered contact menu
  std::string conversation_title;
  ftxui::Element conversation;   // usually RenderConversationPane
  ftxui::Element message_input;  // the rendered message input
  ftxui::Element status;         // the status row
  ftxui::Element footer;         // the bottom row
};

// Header, separator, the contacts window (34 columns) beside the conversation window, separator,
// the " Message: " row, the status row and the footer, all inside a border.
ftxui::Element RenderChatFrame(ChatFrameParts parts);

}  // namespace zelk::tui
