#include "model/app_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/display_text.h"
#include "model/profile_validation.h"
#include "model/validators.h"

namespace zelk::tui {
namespace {

inline constexpr std::size_t kMaxContactTextBytes = 256;
inline constexpr std::size_t kMaxRequestMessageBytes = 1024;
inline constexpr std::uint64_t kMaxNameCodePoints = 256;

bool IsValidBody(std::string_view body) {
  return !body.empty() && body.size() <= kMaxMessageBodyBytes && IsValidUtf8(body);
}

// The checks shared by messages from the server and from the history: both UINs valid, a body of
// 1..16384 bytes of UTF-8 and a positive time.
bool HasValidPartiesAndContent(const ChatMessage& message) {
  return IsValidUin(message.sender_uin) && IsValidUin(message.recipient_uin) &&
         IsValidBody(message.body) && message.unix_milliseconds > 0;
}

bool MobileAllowed(Presence presence) {
  return presence != Presence::kOffline && presence != Presence::kInvisible;
}

// Where a peer that is no contact is listed: one that wrote or was written to on this connection,
// or one the service's list no longer names.
constexpr std::string_view kUnknownPeerGroup = "Ungrouped";

// The row of a peer known only by its UIN: offline, nothing unread.
ContactEntry UnknownPeerRow(std::uint64_t peer_uin, std::string_view group) {
  ContactEntry contact;
  contact.uin = peer_uin;
  contact.display_name = "UIN " + std::to_string(peer_uin);
  contact.group = std::string(group);
  contact.presence = Presence::kOffline;
  return contact;
}

}  // namespace

AppModel::AppModel(std::uint64_t uin, std::string display_name, SessionRoute session_route) {
  if (!IsValidUin(uin)) {
    return;
  }
  own_uin = uin;
  own_display_name = std::move(display_name);
  authority = std::move(session_route.authority);
  access_node = std::move(session_route.access_node);
  route = std::move(session_route.route);
  connection_state = ConnectionState::kOffline;
  selected_status = Presence::kOnline;
  selected_contact = 0;
}

void AppModel::SetConnectionState(ConnectionState state) {
  connection_state = state;
  if (state == ConnectionState::kOnline) {
    return;
  }
  // Without a live session nobody's presence is known any more.
  for (ContactEntry& contact : contacts) {
    contact.presence = Presence::kOffline;
    contact.mobile = false;
  }
}

void AppModel::SetRoute(SessionRoute session_route) {
  authority = std::move(session_route.authority);
  access_node = std::move(session_route.access_node);
  route = std::move(session_route.route);
}

void AppModel::SetSelectedStatus(Presence presence) { selected_status = presence; }

void AppModel::CycleSelectedStatus() {
  switch (selected_status) {
    case Presence::kOnline: selected_status = Presence::kAway; break;
    case Presence::kAway: selected_status = Presence::kNotAvailable; break;
    case Presence::kNotAvailable: selected_status = Presence::kOccupied; break;
    case Presence::kOccupied: selected_status = Presence::kDoNotDisturb; break;
    case Presence::kDoNotDisturb: selected_status = Presence::kFreeForChat; break;
    case Presence::kFreeForChat: selected_status = Presence::kInvisible; break;
    case Presence::kInvisible: selected_status = Presence::kOffline; break;
    case Presence::kOffline:
    default: selected_status = Presence::kOnline; break;
  }
}

const ContactEntry* AppModel::SelectedContact() const {
  if (selected_contact >= contacts.size()) {
    return nullptr;
  }
  return &contacts[selected_contact];
}

bool AppModel::SelectContactAt(std::uint64_t index, bool clear_unread) {
  if (index >= contacts.size()) {
    return false;
  }
  selected_contact = index;
  if (clear_unread) {
    contacts[index].unread_count = 0;
  }
  return true;
}

bool AppModel::SelectContactByUin(std::uint64_t uin, bool clear_unread) {
  for (std::size_t index = 0; index < contacts.size(); ++index) {
    if (contacts[index].uin == uin) {
      return SelectContactAt(index, clear_unread);
    }
  }
  return false;
}

const ContactEntry* AppModel::FindContact(std::uint64_t uin) const {
  for (const ContactEntry& contact : contacts) {
    if (contact.uin == uin) {
      return &contact;
    }
  }
  return nullptr;
}

bool AppModel::HasContact(std::uint64_t uin) const { return FindContact(uin) != nullptr; }

bool AppModel::SetContactPresence(std::uint64_t uin, Presence presence, bool mobile) {
  for (ContactEntry& contact : contacts) {
    if (contact.uin == uin) {
      contact.presence = presence;
      contact.mobile = mobile && MobileAllowed(presence);
      return true;
    }
  }
  return false;
}

namespace {

// The unread count of each UIN in contacts (of its first row, as FindContact finds it).
std::unordered_map<std::uint64_t, std::uint64_t> UnreadCountsByUin(const std::vector<ContactEntry>& contacts) {
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  counts.reserve(contacts.size());
  for (const ContactEntry& contact : contacts) counts.emplace(contact.uin, contact.unread_count);
  return counts;
}

// The held contacts that the listed UINs leave out and that the account exchanged a message with,
// in the order the model holds them, at most room of them.
std::vector<std::uint64_t> UnlistedPeers(const AppModel& model, const std::unordered_set<std::uint64_t>& listed,
                                         std::size_t room) {
  std::vector<std::uint64_t> peers;
  if (room == 0) return peers;
  std::unordered_set<std::uint64_t> unlisted;
  for (const ContactEntry& contact : model.contacts) {
    if (listed.count(contact.uin) == 0 && IsValidUin(contact.uin) && contact.uin != model.own_uin) {
      unlisted.insert(contact.uin);
    }
  }
  // One pass over the messages finds those with a conversation, and ends once all are found; most
  // lists name every contact, and then the messages are not read at all.
  std::unordered_set<std::uint64_t> talked;
  for (auto message = model.messages.begin(); talked.size() < unlisted.size() && message != model.messages.end();
       ++message) {
    const std::uint64_t peer_uin = message->sender_uin == model.own_uin ? message->recipient_uin : message->sender_uin;
    if (unlisted.count(peer_uin) != 0 && model.InConversationWith(*message, peer_uin)) talked.insert(peer_uin);
  }
  for (const ContactEntry& contact : model.contacts) {
    if (peers.size() == room) break;
    if (talked.erase(contact.uin) != 0) peers.push_back(contact.uin);  // a UIN held twice is kept once
  }
  return peers;
}

}  // namespace

bool AppModel::ReplaceContacts(std::vector<ContactEntry> new_contacts) {
  if (new_contacts.size() > kMaxContacts) {
    return false;
  }
  const ContactEntry* selected = SelectedContact();
  const std::uint64_t selected_uin = selected != nullptr ? selected->uin : 0;

  const std::unordered_map<std::uint64_t, std::uint64_t> held_unread = UnreadCountsByUin(contacts);

  std::unordered_set<std::uint64_t> seen;
  seen.reserve(new_contacts.size());
  for (ContactEntry& entry : new_contacts) {
    if (!IsValidUin(entry.uin) || entry.uin == own_uin || !seen.insert(entry.uin).second) {
      return false;
    }
    if (entry.display_name.size() > kMaxContactTextBytes || !IsValidUtf8(entry.display_name) ||
        entry.group.size() > kMaxContactTextBytes || !IsValidUtf8(entry.group)) {
      return false;
    }
    // Normalising only touches the caller's list, so a refusal further on changes nothing here.
    if (!MobileAllowed(entry.presence)) {
      entry.mobile = false;
    }
    if (const auto held = held_unread.find(entry.uin); held != held_unread.end()) {
      entry.unread_count = held->second;
    }
  }

  // A conversation the list does not name stays reachable: its peer keeps a row after the
  // service's rows, as when it first wrote, for as long as the list leaves room.
  const std::vector<std::uint64_t> kept = UnlistedPeers(*this, seen, kMaxContacts - new_contacts.size());
  for (const std::uint64_t peer_uin : kept) {
    ContactEntry& row = new_contacts.emplace_back(UnknownPeerRow(peer_uin, kUnknownPeerGroup));
    row.unread_count = held_unread.at(peer_uin);
  }

  contacts = std::move(new_contacts);
  contact_list_synchronized = true;
  selected_contact = 0;
  if (selected_uin != 0) {
    for (std::size_t index = 0; index < contacts.size(); ++index) {
      if (contacts[index].uin == selected_uin) {
        selected_contact = index;
        break;
      }
    }
  }
  return true;
}

void AppModel::TakeUnreadCounts(const std::vector<ContactEntry>& replaced) {
  const std::unordered_map<std::uint64_t, std::uint64_t> counts = UnreadCountsByUin(replaced);
  for (ContactEntry& contact : contacts) {
    if (const auto found = counts.find(contact.uin); found != counts.end()) contact.unread_count = found->second;
  }
}

void AppModel::KeepAnswersOf(AppModel&& replaced) {
  if (replaced.own_uin != own_uin) return;
  directory_results = std::move(replaced.directory_results);
  directory_cursor = std::move(replaced.directory_cursor);
  if (replaced.own_profile) {
    own_profile = std::move(replaced.own_profile);
    own_display_name = std::move(replaced.own_display_name);
  }
  viewed_profile = std::move(replaced.viewed_profile);
  refused_profile_uin = replaced.refused_profile_uin;
  profile_refusal = std::move(replaced.profile_refusal);
}

bool AppModel::QueueOutgoing(std::string& client_message_id, std::string& body,
                             std::int64_t unix_milliseconds, std::string& error) {
  const ContactEntry* peer = SelectedContact();
  if (peer == nullptr) {
    error = "Select a contact first.";
    return false;
  }
  // A client message ID names one message in the whole model, whoever sent it: a peer's message
  // that carries it (a peer sees the IDs of the messages it receives) makes it used as well.
  messages.EnsureIndexed();
  if (client_message_id.empty() || IsClientMessageIdUsed(client_message_id)) {
    error = "The client message ID is missing or already used.";
    return false;
  }
  if (body.empty()) {
    error = "A message cannot be empty.";
    return false;
  }
  if (!IsValidUtf8(body)) {
    error = "A message must contain valid UTF-8.";
    return false;
  }
  if (body.size() > kMaxMessageBodyBytes) {
    error = "The message exceeds the 16 KiB protocol limit.";
    return false;
  }
  if (unix_milliseconds < 1) {
    error = "The message timestamp is invalid.";
    return false;
  }

  ChatMessage message;
  message.client_message_id = std::move(client_message_id);
  message.sender_uin = own_uin;
  message.recipient_uin = peer->uin;
  message.body = std::move(body);
  message.unix_milliseconds = unix_milliseconds;
  message.delivery_state = DeliveryState::kPending;
  messages.push_back(std::move(message));
  error.clear();
  return true;
}

bool AppModel::AssignServerId(std::string_view client_message_id, std::string_view server_message_id) {
  // An empty client ID would match own copies that arrived without one and already carry a
  // server ID, which must never be replaced.
  if (client_message_id.empty() || server_message_id.empty()) {
    return false;
  }
  messages.EnsureIndexed();
  if (FindMessageByServerId(server_message_id) != nullptr) {
    return false;
  }
  const std::size_t position = messages.FindClientId(client_message_id, [&](const ChatMessage& message) {
    return message.sender_uin == own_uin && message.delivery_state == DeliveryState::kPending;
  });
  if (position == MessageList::kNone) {
    return false;
  }
  messages.SetServerIdAndState(position, std::string(server_message_id), DeliveryState::kServerAccepted);
  return true;
}

bool AppModel::MarkDeliveredByServerId(std::string_view server_message_id) {
  messages.EnsureIndexed();
  const std::size_t position = messages.FindServerId(server_message_id, [&](const ChatMessage& message) {
    return message.sender_uin == own_uin && (message.delivery_state == DeliveryState::kPending ||
                                             message.delivery_state == DeliveryState::kServerAccepted);
  });
  if (position == MessageList::kNone) {
    return false;
  }
  messages.SetDeliveryState(position, DeliveryState::kDelivered);
  return true;
}

bool AppModel::MarkFailedByClientId(std::string_view client_message_id) {
  messages.EnsureIndexed();
  const std::size_t position = messages.FindClientId(client_message_id, [&](const ChatMessage& message) {
    return message.sender_uin == own_uin && message.delivery_state != DeliveryState::kDelivered;
  });
  if (position == MessageList::kNone) {
    return false;
  }
  messages.SetDeliveryState(position, DeliveryState::kFailed);
  return true;
}

const ChatMessage* AppModel::FindMessageByServerId(std::string_view server_message_id) const {
  const std::size_t position = messages.FindServerId(server_message_id, [](const ChatMessage&) { return true; });
  return position == MessageList::kNone ? nullptr : &messages[position];
}

bool AppModel::IsClientMessageIdUsed(std::string_view client_message_id) const {
  // Any message counts, own or not. Indexed unless this model is a copy not yet changed through
  // its operations (which build the index first).
  return messages.FindClientId(client_message_id, [](const ChatMessage&) { return true; }) != MessageList::kNone;
}

namespace {

// Appends a contact for a peer the model does not know yet; false when the list is full.
bool AppendUnknownPeer(std::vector<ContactEntry>& contacts, std::uint64_t peer_uin, std::string_view group) {
  if (contacts.size() >= kMaxContacts) {
    return false;
  }
  contacts.push_back(UnknownPeerRow(peer_uin, group));
  return true;
}

}  // namespace

bool AppModel::AddServerMessage(ChatMessage message) {
  messages.EnsureIndexed();
  if (message.server_message_id.empty() || FindMessageByServerId(message.server_message_id) != nullptr) {
    return false;
  }
  if (!HasValidPartiesAndContent(message)) {
    return false;
  }
  // The own account is never a contact of itself.
  if (message.sender_uin == own_uin && message.recipient_uin == own_uin) {
    return false;
  }

  if (message.sender_uin == own_uin) {
    // A copy of an own message: no unread change.
    if (!HasContact(message.recipient_uin) &&
        !AppendUnknownPeer(contacts, message.recipient_uin, kUnknownPeerGroup)) {
      return false;
    }
    messages.push_back(std::move(message));
    return true;
  }

  if (message.recipient_uin != own_uin) {
    return false;
  }
  const std::uint64_t peer_uin = message.sender_uin;
  if (!HasContact(peer_uin) && !AppendUnknownPeer(contacts, peer_uin, kUnknownPeerGroup)) {
    return false;
  }
  const ContactEntry* selected = SelectedContact();
  if (selected == nullptr || selected->uin != peer_uin) {
    for (ContactEntry& contact : contacts) {
      if (contact.uin == peer_uin) {
        ++contact.unread_count;
        break;
      }
    }
  }
  messages.push_back(std::move(message));
  return true;
}

bool AppModel::ImportStoredMessage(ChatMessage message) {
  if (message.client_message_id.empty() || !HasValidPartiesAndContent(message)) {
    return false;
  }
  const bool own_sent = message.sender_uin == own_uin;
  if (own_sent == (message.recipient_uin == own_uin)) {
    // Neither side is the own account, or both are.
    return false;
  }
  // The history keeps client IDs unique per sender only; the model across every message.
  messages.EnsureIndexed();
  if (IsClientMessageIdUsed(message.client_message_id)) {
    return false;
  }
  if (!message.server_message_id.empty() && FindMessageByServerId(message.server_message_id) != nullptr) {
    return false;
  }
  const std::uint64_t peer_uin = own_sent ? message.recipient_uin : message.sender_uin;
  if (!HasContact(peer_uin) && !AppendUnknownPeer(contacts, peer_uin, "History")) {
    return false;
  }
  messages.push_back(std::move(message));
  return true;
}

bool AppModel::InConversationWith(const ChatMessage& message, std::uint64_t peer_uin) const {
  return (message.sender_uin == own_uin && message.recipient_uin == peer_uin) ||
         (message.sender_uin == peer_uin && message.recipient_uin == own_uin);
}

std::vector<const ChatMessage*> AppModel::ConversationRefs(std::uint64_t peer_uin) const {
  std::vector<const ChatMessage*> conversation;
  bool in_order = true;
  for (const ChatMessage& message : messages) {
    if (!InConversationWith(message, peer_uin)) continue;
    in_order = in_order && (conversation.empty() || conversation.back()->unix_milliseconds <= message.unix_milliseconds);
    conversation.push_back(&message);
  }
  // Usually the messages already stand in time order; times from different clocks may not.
  if (!in_order) {
    std::stable_sort(conversation.begin(), conversation.end(), [](const ChatMessage* left, const ChatMessage* right) {
      return left->unix_milliseconds < right->unix_milliseconds;
    });
  }
  return conversation;
}

std::vector<ChatMessage> AppModel::ConversationWith(std::uint64_t peer_uin) const {
  // Order pointers, then copy each message once.
  const std::vector<const ChatMessage*> ordered = ConversationRefs(peer_uin);
  std::vector<ChatMessage> conversation;
  conversation.reserve(ordered.size());
  for (const ChatMessage* message : ordered) conversation.push_back(*message);
  return conversation;
}

bool AppModel::AddPendingRequest(PendingRequest request) {
  if (request.request_id.empty() || !IsValidUin(request.uin) || request.uin == own_uin ||
      !IsUtf8WithinCodePoints(request.display_name, kMaxNameCodePoints) ||
      request.message.size() > kMaxRequestMessageBytes || !IsValidUtf8(request.message) ||
      request.unix_milliseconds <= 0) {
    return false;
  }
  for (const PendingRequest& held : pending_requests) {
    if (held.request_id == request.request_id) {
      // A repeated delivery is fine; a different request under a held ID is not.
      return held.uin == request.uin && held.display_name == request.display_name &&
             held.message == request.message && held.unix_milliseconds == request.unix_milliseconds;
    }
  }
  if (pending_requests.size() >= kMaxPendingRequests) {
    return false;
  }
  pending_requests.push_back(std::move(request));
  std::stable_sort(pending_requests.begin(), pending_requests.end(),
                   [](const PendingRequest& left, const PendingRequest& right) {
                     return left.unix_milliseconds < right.unix_milliseconds;
                   });
  return true;
}

bool AppModel::RemovePendingRequest(std::string_view request_id) {
  auto found = std::find_if(pending_requests.begin(), pending_requests.end(),
                            [&](const PendingRequest& request) { return request.request_id == request_id; });
  if (found == pending_requests.end()) {
    return false;
  }
  pending_requests.erase(found);
  return true;
}

bool AppModel::ReplaceDirectoryResults(std::vector<DirectoryEntry> rows, std::string cursor) {
  if (rows.size() > kMaxDirectoryResults) {
    return false;
  }
  if (cursor.size() > kMaxDirectoryCursorBytes || !IsValidUtf8(cursor)) {
    return false;
  }
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(rows.size());
  for (const DirectoryEntry& row : rows) {
    if (!IsValidUin(row.uin) || !seen.insert(row.uin).second ||
        !IsUtf8WithinCodePoints(row.nickname, kMaxNameCodePoints) ||
        !IsUtf8WithinCodePoints(row.first_name, kMaxNameCodePoints) ||
        !IsUtf8WithinCodePoints(row.last_name, kMaxNameCodePoints) || !IsValidPublicEmail(row.public_email) ||
        (row.presence_visible && row.presence == Presence::kInvisible)) {
      return false;
    }
  }
  directory_results = std::move(rows);
  directory_cursor = std::move(cursor);
  return true;
}

bool AppModel::StoreProfile(ProfileRecord profile, bool own) {
  if (profile.revision == 0 || !IsValidUin(profile.uin) || (own && profile.uin != own_uin)) {
    return false;
  }
  std::string ignored;
  if (!ValidateProfile(profile, own ? own_uin : 0, true, ignored)) {
    return false;
  }
  if (own) {
    std::string name = DisplayNameOf(profile);
    if (!name.empty()) {
      own_display_name = std::move(name);
    }
    own_profile = std::move(profile);
  } else {
    ForgetProfileRefusal(profile.uin);
    viewed_profile = std::move(profile);
  }
  return true;
}

bool AppModel::RecordProfileRefusal(std::uint64_t uin, std::string sentence) {
  if (!IsValidUin(uin)) return false;
  refused_profile_uin = uin;
  profile_refusal = std::move(sentence);
  return true;
}

void AppModel::ForgetProfileRefusal(std::uint64_t uin) {
  if (uin == 0 || uin != refused_profile_uin) return;
  refused_profile_uin = 0;
  profile_refusal.clear();
}

bool AppModel::StoreSavedOwnProfile(ProfileRecord profile, std::uint64_t revision) {
  if (revision == 0) {
    return false;
  }
  profile.revision = revision;
  profile.uin = own_uin;
  return StoreProfile(std::move(profile), true);
}

}  // namespace zelk::tui
