#include "tui/conversation_pane.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/box.hpp>

#include "model/display_text.h"
#include "model/records.h"
#include "tui/wrapped_text.h"

namespace zelk::tui {

ftxui::Element RenderConversationPane(const AppModel& model) {
  return RenderConversationPane(model, model.SelectedContact());
}

namespace {

// True when the conversation's messages already stand in time order in the model (the usual
// case): then its newest rows are its last ones and no sorted copy is needed. One pass that
// allocates nothing.
bool ConversationInTimeOrder(const AppModel& model, std::uint64_t peer_uin) {
  bool seen = false;
  std::int64_t previous = 0;
  for (const ChatMessage& message : model.messages) {
    if (!model.InConversationWith(message, peer_uin)) continue;
    if (seen && message.unix_milliseconds < previous) return false;
    previous = message.unix_milliseconds;
    seen = true;
  }
  return true;
}

// The conversation pane: a vertically scrolling column of one row per message, oldest first,
// with the newest row kept in view. Only the rows that can appear are built: once the pane's
// size is known, rows are made newest first until they fill its height after wrapping. The pane
// shows the bottom of the column, the newest text of the conversation: a newest row taller than
// the pane shows its last lines (and an own message's delivery state after them); the history
// view is where it is read from its start. Rows above those never reach the screen. Given a
// cache, it takes the time order and the rows built for a pane of the same size from there while
// the snapshot and the contact stay the same, and leaves its own there.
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
    const int height = box.y_max - box.y_min + 1;
    ftxui::Element column = BuildColumn(box.x_max - box.x_min + 1, height);
    LayOut(column, ftxui::Box{box.x_min, box.x_max, 0, kUnboundedRows});
    const int column_height = column->requirement().min_y;
    const int hidden = std::max(column_height - height, 0);  // rows of the column above the pane
    column->SetBox(ftxui::Box{box.x_min, box.x_max, box.y_min - hidden, box.y_min - hidden + column_height - 1});
    if (cache_ != nullptr) {
      cache_->box = box;
      cache_->column = column;
    }
    return column;
  }

 private:
  static constexpr int kUnboundedRows = 1 << 20;  // a row is measured at its full wrapped height

  ftxui::Element Row(const ChatMessage& message) const {
    const bool own = message.sender_uin == model_.own_uin;
    std::string line = own ? std::string("You: ") : peer_prefix_;
    line += SanitizeForTerminal(message.body);
    if (!own) return WrappedText(line);
    // The delivery state follows the text, as one piece: the text has the pane's whole width.
    std::string state = " [";
    state += DeliveryStateName(message.delivery_state);
    state += "]";
    return WrappedText(std::move(line), state);
  }

  // Calls take(message) newest first until it returns false.
  template <typename Take>
  void NewestFirst(Take take) const {
    if (in_time_order_) {
      for (auto it = model_.messages.rbegin(); it != model_.messages.rend(); ++it) {
        if (model_.InConversationWith(*it, peer_uin_) && !take(*it)) return;
      }
      return;
    }
    // Out of order (times from different clocks): the conversation's own order.
    const std::vector<const ChatMessage*> ordered = model_.ConversationRefs(peer_uin_);
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
      if (!take(**it)) return;
    }
  }

  // The rows that fill height rows at width, oldest first.
  ftxui::Element BuildColumn(int width, int height) const {
    ftxui::Elements newest_first;
    int filled = 0;
    NewestFirst([&](const ChatMessage& message) {
      ftxui::Element row = Row(message);
      LayOut(row, ftxui::Box{0, std::max(width, 1) - 1, 0, kUnboundedRows});
      filled += row->requirement().min_y;
      newest_first.push_back(std::move(row));
      return filled < height;
    });
    if (newest_first.empty()) {
      newest_first.push_back(WrappedText("No messages in this demo conversation.") | ftxui::dim);
    }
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
// full width.
ftxui::Element RenderConversationPane(const AppModel& model, const ContactEntry* contact) {
  if (contact == nullptr) return WrappedText("No contact selected") | ftxui::dim;
  return std::make_shared<ConversationColumn>(model, *contact, nullptr, nullptr);
}

ftxui::Element RenderConversationPane(const std::shared_ptr<const AppModel>& model, const ContactEntry* contact,
                                      ConversationPaneCache& cache) {
  if (contact == nullptr) return WrappedText("No contact selected") | ftxui::dim;
  if (cache.snapshot.lock() != model || cache.contact_uin != contact->uin) {
    cache.snapshot = model;
    cache.contact_uin = contact->uin;
    cache.in_time_order = ConversationInTimeOrder(*model, contact->uin);
    cache.column = nullptr;
  }
  return std::make_shared<ConversationColumn>(*model, *contact, model, &cache);
}

}  // namespace zelk::tui
