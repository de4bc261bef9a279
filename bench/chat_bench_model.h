// The model the chat-screen benchmarks draw: many contacts and one long open conversation.
#pragma once

#include <cstdint>
#include <string>

#include "model/app_model.h"

namespace zelk::tui::bench {

// Adds `contacts` contacts after the model's own and `messages` messages, alternating between the
// account and the first contact, to the conversation with the first contact.
inline void AddChatLoad(AppModel& model, int contacts, int messages) {
  for (int i = 0; i < contacts; ++i) {
    ContactEntry contact;
    contact.uin = 120000 + static_cast<std::uint64_t>(i);
    contact.display_name = "Contact number " + std::to_string(i);
    contact.presence = i % 3 == 0 ? Presence::kOnline : Presence::kAway;
    contact.unread_count = static_cast<std::uint64_t>(i % 4);
    model.contacts.push_back(std::move(contact));
  }
  const std::uint64_t own = model.own_uin;
  const std::uint64_t peer = model.contacts.front().uin;
  model.messages.reserve(model.messages.size() + static_cast<std::size_t>(messages));
  for (int i = 0; i < messages; ++i) {
    ChatMessage message;
    message.server_message_id = "bench-server-" + std::to_string(i);
    message.client_message_id = "bench-client-" + std::to_string(i);
    const bool outgoing = i % 2 == 0;
    message.sender_uin = outgoing ? own : peer;
    message.recipient_uin = outgoing ? peer : own;
    message.body = "Message number " + std::to_string(i) +
                   " of a long conversation, with enough words to look like a real chat line.";
    message.unix_milliseconds = 1787184003000 + i;
    message.delivery_state = DeliveryState::kDelivered;
    model.messages.push_back(std::move(message));
  }
}

}  // namespace zelk::tui::bench
