// Contacts, messages, models and frames for the tests of the chat screen's pieces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <ftxui/dom/elements.hpp>

#include "model/app_model.h"
#include "model/records.h"
#include "testing/service_frames.h"
#include "tui/chat_frame.h"

namespace zelk::tui::testing {

inline ContactEntry Contact(std::uint64_t uin, std::string name, Presence presence = Presence::kOnline) {
  ContactEntry contact;
  contact.uin = uin;
  contact.display_name = std::move(name);
  contact.group = "Friends";
  contact.presence = presence;
  return contact;
}

inline ChatMessage Message(std::uint64_t from, std::uint64_t to, std::string body, std::int64_t when,
                           DeliveryState state = DeliveryState::kDelivered) {
  ChatMessage message;
  message.server_message_id = "s" + std::to_string(when);
  message.client_message_id = zelk::testing::NumberedUuid(static_cast<std::uint64_t>(when));
  message.sender_uin = from;
  message.recipient_uin = to;
  message.body = std::move(body);
  message.unix_milliseconds = when;
  message.delivery_state = state;
  return message;
}

inline AppModel ModelWith(std::vector<ContactEntry> contacts, std::vector<ChatMessage> messages = {}) {
  AppModel model(100000, "Me", SessionRoute{});
  model.contacts = std::move(contacts);
  model.messages = std::move(messages);
  return model;
}

// The parts of a chat frame around pane, under title and above status; the header, the contacts,
// the message input and the footer are placeholder words (HEADER, CONTACTS, INPUT, FOOTER).
inline ChatFrameParts PlaceholderChatFrame(ftxui::Element pane, ftxui::Element title = ftxui::text(" Title "),
                                           ftxui::Element status = ftxui::text("STATUS")) {
  ChatFrameParts parts;
  parts.header = ftxui::text("HEADER");
  parts.contacts = ftxui::text("CONTACTS");
  parts.conversation_title = std::move(title);
  parts.conversation = std::move(pane);
  parts.message_input = ftxui::text("INPUT");
  parts.status = std::move(status);
  parts.footer = ftxui::text("FOOTER");
  return parts;
}

}  // namespace zelk::tui::testing
