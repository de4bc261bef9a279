/*
 * Builds the fixed demo state and turns any client state into a plain-text report. SeedDemoModel
 * constructs the account through the AppModel constructor, then writes contacts, messages and
 * selection straight into its fields. RenderSnapshot only reads the model: it prints the account,
 * route and contact lines, and then asks SelectedContact and ConversationWith for the conversation
 * to show. Every text that came from outside passes through SanitizeForTerminal before it is
 * appended, so a name or body cannot add lines or terminal controls to the report.
 */
#include "model/demo_data.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "model/display_text.h"

namespace zelk::tui {
namespace {

// Sender or recipient of every demo message, so ConversationWith places them in the conversations
// with 100001 and 100002.
inline constexpr std::uint64_t kDemoOwnUin = 100000;

// Sets only these fields; the rest of ContactEntry keeps its defaults.
ContactEntry DemoContact(std::uint64_t uin, std::string_view name, std::string_view group, Presence presence,
                         std::uint64_t unread, bool birthday, bool mobile) {
  ContactEntry contact;
  contact.uin = uin;
  contact.display_name = std::string(name);
  contact.group = std::string(group);
  contact.presence = presence;
  contact.unread_count = unread;
  contact.birthday = birthday;
  contact.mobile = mobile;
  return contact;
}

// Every demo message is already delivered, so the report shows the same delivery mark on each own
// message.
ChatMessage DemoMessage(std::string_view server_id, std::string_view client_id, std::uint64_t sender,
                        std::uint64_t recipient, std::string_view body, std::int64_t unix_milliseconds) {
  ChatMessage message;
  message.server_message_id = std::string(server_id);
  message.client_message_id = std::string(client_id);
  message.sender_uin = sender;
  message.recipient_uin = recipient;
  message.body = std::string(body);
  message.unix_milliseconds = unix_milliseconds;
  message.delivery_state = DeliveryState::kDelivered;
  return message;
}

// Each call ends the line with exactly one LF, so AppendLine(out, "") gives an empty line.
void AppendLine(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

}  // namespace

AppModel SeedDemoModel() {
  AppModel model(kDemoOwnUin, "Demo User",
                 SessionRoute{std::string(kDefaultAuthorityHost), "demo-local", "demo-local"});
  // These assignments come after construction and override whatever the constructor set for these
  // fields.
  model.connection_state = ConnectionState::kOffline;
  model.selected_status = Presence::kOnline;
  // Index 0 selects the first contact assigned below, Alice, whose conversation holds demo
  // messages 1 and 2.
  model.selected_contact = 0;
  // Written straight into the model: the demo state is fixed and needs none of the entry checks.
  model.contacts = {
      DemoContact(100001, "Alice", "Friends", Presence::kOnline, 1, true, false),
      DemoContact(100002, "Bob", "Friends", Presence::kAway, 0, false, true),
      DemoContact(100003, "Night Owl", "Work", Presence::kDoNotDisturb, 0, false, false),
      DemoContact(100004, "Offline Friend", "General", Presence::kOffline, 0, false, false),
  };
  // 2026-08-20 00:00:00, :01 and :02 UTC.
  model.messages = {
      DemoMessage("demo-server-1", "demo-client-1", 100001, kDemoOwnUin,
                  "Welcome to the portable Unix TUI prototype.", 1787184000000),
      DemoMessage("demo-server-2", "demo-client-2", kDemoOwnUin, 100001,
                  "This screen is demo data; nothing is sent to the network.", 1787184001000),
      DemoMessage("demo-server-3", "demo-client-3", 100002, kDemoOwnUin,
                  "The same model is compiled and tested on Windows first.", 1787184002000),
  };
  return model;
}

std::string RenderSnapshot(const AppModel& model, std::uint64_t message_limit) {
  std::string out;
  AppendLine(out, "ZELK2 TUI (development)");
  AppendLine(out, "MODE: DEMO - no network connection, credentials, or persistent storage");

  std::string line = "Account: ";
  line += SanitizeForTerminal(model.own_display_name);
  line += " (" + std::to_string(model.own_uin) + ")";
  line += " | selected status: ";
  line += PresenceName(model.selected_status);
  AppendLine(out, line);

  line = "Authority: ";
  line += SanitizeForTerminal(model.authority);
  line += " | access node: ";
  line += SanitizeForTerminal(model.access_node);
  line += " | route: ";
  line += SanitizeForTerminal(model.route);
  line += " | connection: ";
  line += ConnectionStateName(model.connection_state);
  AppendLine(out, line);

  AppendLine(out, "");
  AppendLine(out, "Contacts");
  // The index is compared with selected_contact, so kNoContactSelected or any index past the list
  // marks no line with "> ".
  for (std::size_t index = 0; index < model.contacts.size(); ++index) {
    const ContactEntry& contact = model.contacts[index];
    line = index == model.selected_contact ? "> " : "  ";
    line += "[";
    line += PresenceMark(contact.presence);
    line += "] ";
    line += SanitizeForTerminal(contact.display_name);
    line += " (" + std::to_string(contact.uin) + ")";
    line += " - ";
    line += PresenceName(contact.presence);
    if (contact.unread_count != 0) {
      line += " - unread " + std::to_string(contact.unread_count);
    }
    if (contact.birthday) {
      line += " - birthday";
    }
    if (contact.mobile) {
      line += " - mobile";
    }
    AppendLine(out, line);
  }

  const ContactEntry* selected = model.SelectedContact();
  // With no contact selected, the report ends after the contact list, without the conversation or
  // the key line.
  if (selected == nullptr) {
    return out;
  }
  const std::string peer_name = SanitizeForTerminal(selected->display_name);
  AppendLine(out, "");
  AppendLine(out, "Conversation with " + peer_name + " (" + std::to_string(selected->uin) + ")");

  const std::vector<ChatMessage> conversation = model.ConversationWith(selected->uin);
  // The minimum is taken in 64 bits before narrowing, so a huge limit is not cut down first. For
  // example, with limit 1 and Alice's two messages, shown is 1, and only the own message is
  // printed; limit 0 prints none.
  const std::size_t shown =
      static_cast<std::size_t>(std::min<std::uint64_t>(message_limit, conversation.size()));
  // Because shown never exceeds the size, the start index cannot wrap below zero; printing starts
  // at the oldest of the last shown messages.
  for (std::size_t index = conversation.size() - shown; index < conversation.size(); ++index) {
    const ChatMessage& message = conversation[index];
    const bool own = message.sender_uin == model.own_uin;
    // A line the account did not send is labelled with the selected peer's sanitized name.
    line = own ? std::string("You: ") : peer_name + ": ";
    line += SanitizeForTerminal(message.body);
    if (own) {
      line += " [";
      line += DeliveryStateName(message.delivery_state);
      line += "]";
    }
    AppendLine(out, line);
  }

  AppendLine(out, "");
  AppendLine(out, "Keys: arrows select | Enter opens/sends | Ctrl-S status | Ctrl-Q quit");
  return out;
}

}  // namespace zelk::tui
