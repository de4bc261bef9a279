#include "tui/chat_view.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/screen.hpp>

#include "model/display_text.h"
#include "model/records.h"
#include "tui/list_menu.h"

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

ftxui::Element RenderStatusLine(std::string_view status) {
  return ftxui::paragraph(" " + SanitizeForTerminal(status)) | ftxui::dim;
}

ftxui::Element RenderViewHeader(std::string title) {
  return ftxui::hbox({ftxui::text(" ZELK² TUI ") | ftxui::bold, ftxui::filler(), ftxui::text(std::move(title))});
}

ftxui::Element RenderLabelledRow(std::string_view label, int label_width, ftxui::Element field) {
  return ftxui::hbox({ftxui::text(std::string(label)) | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, label_width),
                      std::move(field) | ftxui::flex});
}

ftxui::Element RenderButtonRow(const std::vector<ftxui::Component>& buttons) {
  ftxui::Elements row;
  for (const ftxui::Component& button : buttons) {
    if (!row.empty()) row.push_back(ftxui::text("  "));
    row.push_back(button->Render());
  }
  return ftxui::hbox(std::move(row));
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

namespace {

bool InConversation(const ChatMessage& message, std::uint64_t own_uin, std::uint64_t peer_uin) {
  return (message.sender_uin == own_uin && message.recipient_uin == peer_uin) ||
         (message.sender_uin == peer_uin && message.recipient_uin == own_uin);
}

// True when the conversation's messages already stand in time order in the model (the usual
// case): then its newest rows are its last ones and no sorted copy is needed. One pass that
// allocates nothing.
bool ConversationInTimeOrder(const AppModel& model, std::uint64_t peer_uin) {
  bool seen = false;
  std::int64_t previous = 0;
  for (const ChatMessage& message : model.messages) {
    if (!InConversation(message, model.own_uin, peer_uin)) continue;
    if (seen && message.unix_milliseconds < previous) return false;
    previous = message.unix_milliseconds;
    seen = true;
  }
  return true;
}

// The conversation pane: a vertically scrolling column of one row per message, oldest first,
// with the newest row kept in view. Only the rows that can appear are built: once the pane's
// size is known, rows are made newest first until they fill its height after wrapping. With
// the newest row selected a frame shows the bottom of the column (or, for a newest row taller
// than the pane, that row alone), so rows above those never reach the screen. Given a cache, it
// takes the time order and the rows built for a pane of the same size from there while the
// snapshot and the contact stay the same, and leaves its own there.
class ConversationColumn : public BoxFilling {
 public:
  ConversationColumn(const AppModel& model, const ContactEntry& contact, std::shared_ptr<const void> keep_alive,
                     ConversationPaneCache* cache)
      : model_(model),
        peer_uin_(contact.uin),
        peer_prefix_(SanitizeForTerminal(contact.display_name) + ": "),
        in_time_order_(cache != nullptr ? cache->in_time_order : ConversationInTimeOrder(model, contact.uin)),
        keep_alive_(std::move(keep_alive)),
        cache_(cache) {}

 protected:
  ftxui::Element Build(ftxui::Box box) override {
    if (cache_ != nullptr && cache_->column && cache_->box == box) return cache_->column;
    ftxui::Element column = BuildColumn(box.x_max - box.x_min + 1, box.y_max - box.y_min + 1) | ftxui::yframe;
    LayOutElement(column, box);
    if (cache_ != nullptr) {
      cache_->box = box;
      cache_->column = column;
    }
    return column;
  }

 private:
  ftxui::Element Row(const ChatMessage& message) const {
    const bool own = message.sender_uin == model_.own_uin;
    std::string line = own ? std::string("You: ") : peer_prefix_;
    line += SanitizeForTerminal(message.body);
    if (!own) return ftxui::paragraph(line);
    std::string state = " [";
    state += DeliveryStateName(message.delivery_state);
    state += "]";
    return ftxui::hbox({
        ftxui::paragraph(line) | ftxui::flex,
        ftxui::text(state) | ftxui::dim,
    });
  }

  // Calls take(message) newest first until it returns false.
  template <typename Take>
  void NewestFirst(Take take) const {
    if (in_time_order_) {
      for (auto it = model_.messages.rbegin(); it != model_.messages.rend(); ++it) {
        if (InConversation(*it, model_.own_uin, peer_uin_) && !take(*it)) return;
      }
      return;
    }
    // Out of order (times from different clocks): the order of a stable sort by time.
    std::vector<const ChatMessage*> ordered;
    for (const ChatMessage& message : model_.messages) {
      if (InConversation(message, model_.own_uin, peer_uin_)) ordered.push_back(&message);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const ChatMessage* left, const ChatMessage* right) {
      return left->unix_milliseconds < right->unix_milliseconds;
    });
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
      if (!take(**it)) return;
    }
  }

  ftxui::Element BuildColumn(int width, int height) const {
    constexpr int kUnboundedRows = 1 << 20;  // a row is measured at its full wrapped height
    ftxui::Elements newest_first;
    int filled = 0;
    NewestFirst([&](const ChatMessage& message) {
      ftxui::Element row = Row(message);
      LayOutElement(row, ftxui::Box{0, std::max(width, 1) - 1, 0, kUnboundedRows});
      filled += row->requirement().min_y;
      newest_first.push_back(std::move(row));
      return filled < height;
    });
    if (newest_first.empty()) {
      newest_first.push_back(ftxui::text("No messages in this demo conversation.") | ftxui::dim);
    }
    newest_first.front() = std::move(newest_first.front()) | ftxui::select;
    std::reverse(newest_first.begin(), newest_first.end());
    return ftxui::vbox(std::move(newest_first));
  }

  const AppModel& model_;
  const std::uint64_t peer_uin_;
  const std::string peer_prefix_;
  const bool in_time_order_;
  const std::shared_ptr<const void> keep_alive_;  // holds the snapshot model_ refers to
  ConversationPaneCache* const cache_;
};

}  // namespace

// Scrolls vertically only: a frame that also scrolled sideways would lay long lines out at their
// full width and push the delivery state of an own message out of sight.
ftxui::Element RenderConversationPane(const AppModel& model, const ContactEntry* contact) {
  if (contact == nullptr) return ftxui::text("No contact selected") | ftxui::dim;
  return std::make_shared<ConversationColumn>(model, *contact, nullptr, nullptr);
}

ftxui::Element RenderConversationPane(const std::shared_ptr<const AppModel>& model, const ContactEntry* contact,
                                      ConversationPaneCache& cache) {
  if (contact == nullptr) return ftxui::text("No contact selected") | ftxui::dim;
  if (cache.snapshot.lock() != model || cache.contact_uin != contact->uin) {
    cache.snapshot = model;
    cache.contact_uin = contact->uin;
    cache.in_time_order = ConversationInTimeOrder(*model, contact->uin);
    cache.column = nullptr;
  }
  return std::make_shared<ConversationColumn>(*model, *contact, model, &cache);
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
