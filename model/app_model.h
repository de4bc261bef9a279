// The whole client state of one account and the only operations that change it.
// A plain value type: copied as a snapshot between threads (the copies share the storage of the
// messages, see MessageList); never throws for bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/message_list.h"
#include "model/records.h"

namespace zelk::tui {

inline constexpr std::size_t kMaxContacts = 10240;
inline constexpr std::size_t kMaxPendingRequests = 1024;
inline constexpr std::size_t kMaxDirectoryResults = 50;
inline constexpr std::size_t kMaxMessageBodyBytes = 16384;
// A selected_contact that no list reaches, however many contacts are appended: no contact is
// selected, and every incoming message counts as unread.
inline constexpr std::uint64_t kNoContactSelected = static_cast<std::uint64_t>(-1);

class AppModel {
 public:
  AppModel() = default;
  // A valid UIN stores the name and the route; an invalid one gives the empty model.
  AppModel(std::uint64_t uin, std::string display_name, SessionRoute route);

  // Construction and simple state.
  void SetConnectionState(ConnectionState state);
  void SetRoute(SessionRoute route);
  void SetSelectedStatus(Presence presence);
  void CycleSelectedStatus();

  // Contacts and selection.
  const ContactEntry* SelectedContact() const;
  bool SelectContactAt(std::uint64_t index, bool clear_unread);
  bool SelectContactByUin(std::uint64_t uin, bool clear_unread);
  const ContactEntry* FindContact(std::uint64_t uin) const;
  bool HasContact(std::uint64_t uin) const;
  bool SetContactPresence(std::uint64_t uin, Presence presence, bool mobile);
  // The service's whole list replaces the contacts. A held contact it does not name stays listed
  // after it when the account exchanged a message with it (labelled by its UIN, offline), while
  // the list leaves room below kMaxContacts, so that no conversation becomes unreachable.
  bool ReplaceContacts(std::vector<ContactEntry> contacts);
  // Each contact that the replaced contacts also list takes its unread count from there, by UIN;
  // the others keep theirs. A model rebuilt from the history carries on what the user has not read.
  void TakeUnreadCounts(const std::vector<ContactEntry>& replaced);
  // Takes over what the service answered in the model this one replaces (the same account's, from
  // an earlier connection): the page of directory results with its cursor, the own profile with the
  // display name it gave, and the profile of another user or the refusal kept for it. So a
  // reconnect leaves on the screen what the user received. A model of another account gives nothing.
  void KeepAnswersOf(AppModel&& replaced);

  // Messages.
  bool QueueOutgoing(std::string& client_message_id, std::string& body, std::int64_t unix_milliseconds,
                     std::string& error);
  bool AssignServerId(std::string_view client_message_id, std::string_view server_message_id);
  bool MarkDeliveredByServerId(std::string_view server_message_id);
  bool MarkFailedByClientId(std::string_view client_message_id);
  const ChatMessage* FindMessageByServerId(std::string_view server_message_id) const;
  bool IsClientMessageIdUsed(std::string_view client_message_id) const;
  bool AddServerMessage(ChatMessage message);
  bool ImportStoredMessage(ChatMessage message);
  // What belongs to the conversation with a peer, for every view of it: a message from the own
  // UIN to the peer or from the peer to the own UIN.
  bool InConversationWith(const ChatMessage& message, std::uint64_t peer_uin) const;
  // That conversation oldest first, equal times in the order of messages, as pointers into
  // messages (valid while the model is unchanged); ConversationWith gives copies in the same order.
  std::vector<const ChatMessage*> ConversationRefs(std::uint64_t peer_uin) const;
  std::vector<ChatMessage> ConversationWith(std::uint64_t peer_uin) const;

  // Requests, directory, profiles.
  bool AddPendingRequest(PendingRequest request);
  bool RemovePendingRequest(std::string_view request_id);
  bool ReplaceDirectoryResults(std::vector<DirectoryEntry> rows, std::string cursor);
  bool StoreProfile(ProfileRecord profile, bool own);
  bool StoreSavedOwnProfile(ProfileRecord profile, std::uint64_t revision);
  // The service refused the profile of another user with this sentence: kept until that UIN is
  // asked for again or its profile arrives, so that a view waiting for it can say why it came
  // to nothing. False (and nothing kept) for an invalid UIN.
  bool RecordProfileRefusal(std::uint64_t uin, std::string sentence);
  void ForgetProfileRefusal(std::uint64_t uin);

  std::uint64_t own_uin = 0;
  std::string own_display_name;
  ConnectionState connection_state = ConnectionState::kOffline;
  Presence selected_status = Presence::kOffline;
  std::string authority;
  std::string access_node;
  std::string route;
  std::vector<ContactEntry> contacts;
  // Whether a whole contact list replaced the contacts (the service's, on this connection); until
  // then they are only the peers of the stored messages.
  bool contact_list_synchronized = false;
  MessageList messages;
  std::optional<ProfileRecord> own_profile;
  std::optional<ProfileRecord> viewed_profile;
  std::uint64_t refused_profile_uin = 0;  // 0: no refusal kept
  std::string profile_refusal;
  std::vector<DirectoryEntry> directory_results;
  std::string directory_cursor;
  std::vector<PendingRequest> pending_requests;
  std::uint64_t selected_contact = 0;
};

}  // namespace zelk::tui
