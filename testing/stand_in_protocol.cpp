#include "testing/stand_in_protocol.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <utility>

#include "testing/stand_in_service.h"
#include "testing/stand_in_websocket.h"

namespace zelk::testing {
namespace {

constexpr std::uint64_t kLowestUin = 100000;
// Both bounds are inclusive in ValidUin: 100000 and 150000000 pass, 99999 does not.
constexpr std::uint64_t kHighestUin = 150000000;
// Compared with the byte size of the text, so a text of exactly 16384 bytes is accepted.
constexpr std::size_t kMessageLimit = 16384;
// The normal-closure status code of the WebSocket close handshake.
constexpr std::uint16_t kNormalClose = 1000;

bool ValidUin(std::uint64_t uin) { return uin >= kLowestUin && uin <= kHighestUin; }

// Accepts only the 36-character 8-4-4-4-12 hex layout, with hex digits in either case. Version and
// variant digits are not checked.
bool CanonicalUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Changes only ASCII A-Z; every other byte, including UTF-8 sequences, passes through unchanged.
// The directory search uses it on both sides to get a case-insensitive substring match.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The profile text a directory criterion compares with; fields without one never match.
std::optional<std::string> DirectoryField(const v1::UserProfile& profile, int field) {
  switch (field) {
    case v1::PROFILE_FIELD_PUBLIC_EMAIL:
      return profile.public_email();
    case v1::PROFILE_FIELD_NICKNAME:
      return profile.nickname();
    case v1::PROFILE_FIELD_FIRST_NAME:
      return profile.first_name();
    case v1::PROFILE_FIELD_LAST_NAME:
      return profile.last_name();
    case v1::PROFILE_FIELD_HOME_CITY:
      return profile.home_city();
    case v1::PROFILE_FIELD_HOME_COUNTRY:
      return profile.home_country();
    default:
      return std::nullopt;
  }
}

// A frame no Envelope parser accepts: a request ID whose length runs past the end.
const std::string kNotAnEnvelope("\x12\x10short", 7);

}  // namespace

// ---- The scripted service ----

namespace {

// One WebSocket as the protocol sees it.
struct Link {
  // Held weakly, so a Link never keeps a peer alive; once the peer is released, Send and Drop do
  // nothing to it.
  std::weak_ptr<WebSocketPeer> peer;
  // The peer's index in the service's WebSocket list, which IsLive uses to ask whether that socket
  // has ended.
  std::size_t index = 0;
  std::uint64_t uin = 0;  // set by a good hello
  bool gone = false;      // closed or dropped by either side
};

struct StoredProfile {
  v1::UserProfile profile;
  // Starts at the value given to SetProfile, or 0 for a profile created by an update; each
  // accepted update adds one.
  std::uint64_t revision = 0;
  std::vector<v1::ProfileFieldPrivacy> privacy;
};

// A contact request. `decided` is set once by the recipient's decision; until then every hello of
// the recipient receives the request again.
struct Authorization {
  std::string id;
  std::uint64_t requester = 0;
  std::uint64_t recipient = 0;
  std::string message;
  std::int64_t requested_at_ms = 0;
  bool decided = false;
};

// Frames produced while handling one client frame.
struct Output {
  // The connection to send to. The bytes may be filled in after the Output is queued, to keep an
  // acknowledgement ahead of the frames its handling produces.
  std::shared_ptr<Link> link;
  std::string bytes;
};

}  // namespace

// Holds all protocol state. Its helpers expect the caller to hold `mutex`; only OnMessage takes
// the lock itself.
struct StandInProtocol::State {
  explicit State(StandInService& owner) : service(owner) {}

  // ---- Called with the mutex held ----

  bool IsLive(const Link& link) const {
    // A link counts as live only if nothing has marked it gone, its peer still exists, and the
    // service does not report its socket as ended when asked with a zero wait.
    return !link.gone && !link.peer.expired() &&
           !service.WebSockets().WaitForEnd(link.index, std::chrono::milliseconds(0));
  }

  std::vector<std::shared_ptr<Link>> LiveLinksOf(std::uint64_t uin) const {
    std::vector<std::shared_ptr<Link>> found;
    for (const auto& link : links) {
      if (link->uin == uin && IsLive(*link)) found.push_back(link);
    }
    return found;
  }

  // Frames for a gone link, or one whose peer no longer exists, are discarded without any error.
  static void Send(const Link& link, std::string bytes) {
    if (link.gone) return;
    if (auto peer = link.peer.lock()) peer->SendBinary(std::move(bytes));
  }

  static void Drop(Link& link) {
    if (auto peer = link.peer.lock()) peer->Drop();
    // Marked gone even when the peer has already been released, so later sends skip this link.
    link.gone = true;
  }

  // To every live connection of the account; kept for its next hello when it has none.
  void ToAccount(std::uint64_t uin, const std::string& bytes, std::vector<Output>& out, bool keep_when_offline) {
    const auto live = LiveLinksOf(uin);
    for (const auto& link : live) out.push_back({link, bytes});
    // Held only when the account has no live link at all; one live connection is enough for the
    // frame to go out now and not be stored. HandleHello replays stored frames in the order they
    // were held.
    if (live.empty() && keep_when_offline) held_for_hello[uin].push_back(bytes);
  }

  std::string DisplayNameOf(std::uint64_t uin) const {
    // Falls back to text such as "UIN 123456" when the account has no profile or an empty
    // nickname.
    if (auto found = profiles.find(uin); found != profiles.end() && !found->second.profile.nickname().empty()) {
      return found->second.profile.nickname();
    }
    return "UIN " + std::to_string(uin);
  }

  std::optional<std::uint64_t> TokenOwner(const std::string& token) const {
    // Tokens added with AddSession are checked first, so one added here wins over the service's
    // own owner for the same token.
    if (auto found = sessions.find(token); found != sessions.end()) return found->second;
    return service.SessionTokenOwner(token);
  }

  std::optional<FrameRule> TakeRule(v1::Envelope::PayloadCase payload) {
    // Rules are tried in the order they were added. A rule whose payload is PAYLOAD_NOT_SET
    // matches every frame type.
    for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
      if (rule->payload != v1::Envelope::PAYLOAD_NOT_SET && rule->payload != payload) continue;
      FrameRule taken = *rule;
      // The copy is taken before the erase, which invalidates the iterator. A positive `times`
      // counts down, so times 2 applies to two frames and is then removed; zero or less keeps the
      // rule forever.
      if (rule->times > 0 && --rule->times == 0) rules.erase(rule);
      return taken;
    }
    return std::nullopt;
  }

  // Linear search over all stored messages. The pointer refers into the vector, so it is valid
  // only until the next message is stored.
  ServiceMessage* FindStored(std::string_view message_id) {
    for (ServiceMessage& message : messages) {
      if (message.message_id == message_id) return &message;
    }
    return nullptr;
  }

  // Stores a message and hands it to the recipient's live connections.
  ServiceMessage& StoreAndDeliver(ServiceMessage message, std::vector<Output>& out) {
    // IDs run msg-1, msg-2, … and the counter is never reset, so IDs stay unique for the life of
    // the State.
    message.message_id = "msg-" + std::to_string(next_message++);
    messages.push_back(std::move(message));
    ServiceMessage& stored = messages.back();
    for (const auto& link : LiveLinksOf(stored.recipient_uin)) {
      out.push_back({link, EventOf(stored)});
      // Counts each send. Two live connections of the recipient give 2. `delivered` stays false
      // until the recipient acknowledges or a test confirms.
      ++stored.delivery_count;
    }
    return stored;
  }

  static std::string EventOf(const ServiceMessage& message) {
    return MessageEventFrame(message.message_id, message.client_message_id, message.sender_uin,
                             message.recipient_uin, message.text, message.sent_at_ms);
  }

  void SendContactList(std::uint64_t uin, std::vector<Output>& out) {
    if (auto found = contacts.find(uin); found != contacts.end()) {
      // Goes only to connections that are open now; nothing is held for an offline account, and an
      // account without a list entry gets nothing.
      ToAccount(uin, ContactListFrame(found->second), out, false);
    }
  }

  void AddContact(std::uint64_t owner_uin, std::uint64_t contact_uin) {
    // operator[] creates an empty list for an owner not seen before.
    std::vector<v1::Contact>& list = contacts[owner_uin];
    const bool known = std::any_of(list.begin(), list.end(),
                                   [&](const v1::Contact& contact) { return contact.uin() == contact_uin; });
    if (!known) {
      // Presence comes from the contact's live connections at this moment, not from the `presence`
      // map.
      const bool online = !LiveLinksOf(contact_uin).empty();
      list.push_back(MakeContact(contact_uin, DisplayNameOf(contact_uin),
                                 online ? v1::PRESENCE_STATUS_ONLINE : v1::PRESENCE_STATUS_OFFLINE));
    }
  }

  // ---- Handling one client frame (mutex held) ----

  void Handle(const std::shared_ptr<Link>& link, const v1::Envelope& envelope, std::vector<Output>& out) {
    const std::string& request_id = envelope.request_id();
    auto reply = [&](std::string bytes) { out.push_back({link, std::move(bytes)}); };
    auto refuse = [&](std::string_view code, std::string_view message) {
      // Errors raised during handling are always marked not retryable.
      reply(ProtocolErrorFrame(request_id, code, message, false));
    };

    if (envelope.payload_case() == v1::Envelope::kClientHello) {
      HandleHello(link, envelope.client_hello(), out);
      return;
    }
    if (link->uin == 0) {
      refuse("hello_required", "The session must begin with a hello.");
      // The close happens in Process after every queued frame is sent, so the client still
      // receives the error first.
      pending_close.push_back(link);
      return;
    }
    const std::uint64_t uin = link->uin;
    switch (envelope.payload_case()) {
      case v1::Envelope::kHeartbeat:
        // Carries only the server's current time and no request ID.
        reply(HeartbeatFrame(UnixMillisecondsNow()));
        break;
      case v1::Envelope::kPresenceUpdate: {
        const v1::PresenceStatus status = envelope.presence_update().status();
        // The presence is recorded and acknowledged with the request ID as its own target. It is
        // then forwarded, live only, to every other account whose contact list includes this one.
        presence[uin] = status;
        reply(AckFrame(request_id, v1::ACK_KIND_SERVER_ACCEPTED, request_id));
        for (const auto& [owner_uin, list] : contacts) {
          const bool listed = std::any_of(list.begin(), list.end(),
                                          [&](const v1::Contact& contact) { return contact.uin() == uin; });
          if (listed && owner_uin != uin) ToAccount(owner_uin, PresenceFrame(uin, status), out, false);
        }
        break;
      }
      case v1::Envelope::kMessageSend:
        HandleMessageSend(link, envelope, out);
        break;
      case v1::Envelope::kAcknowledgement:
        HandleAcknowledgement(uin, envelope.acknowledgement(), out);
        break;
      case v1::Envelope::kContactListRequest:
        // operator[] gives an account without a list an empty one, not an error.
        reply(ContactListFrame(contacts[uin]));
        break;
      case v1::Envelope::kProfileGetRequest: {
        // A requested UIN of 0 means the caller's own profile.
        const std::uint64_t wanted = envelope.profile_get_request().uin() == 0 ? uin : envelope.profile_get_request().uin();
        auto found = profiles.find(wanted);
        if (found == profiles.end()) {
          refuse("not_found", "The profile was not found.");
          break;
        }
        v1::Envelope answer = ServiceEnvelope(request_id);
        v1::ProfileEvent* event = answer.mutable_profile_event();
        *event->mutable_profile() = found->second.profile;
        for (const auto& privacy : found->second.privacy) *event->add_privacy() = privacy;
        event->set_revision(found->second.revision);
        event->set_own_profile(wanted == uin);
        reply(Serialize(answer));
        break;
      }
      case v1::Envelope::kProfileUpdateRequest: {
        const v1::ProfileUpdateRequest& update = envelope.profile_update_request();
        // operator[] creates a profile at revision 0 if none exists, so an account's first update
        // must carry revision 0. With a stored revision of 3, an update sent with 3 is accepted
        // and answered with 4, while one sent with 2 gets revision_conflict.
        StoredProfile& stored = profiles[uin];
        if (update.profile().uin() != uin || update.revision() != stored.revision) {
          refuse("revision_conflict", "The profile was changed elsewhere.");
          break;
        }
        stored.profile = update.profile();
        stored.privacy.assign(update.privacy().begin(), update.privacy().end());
        ++stored.revision;
        v1::Envelope answer = ServiceEnvelope(request_id);
        answer.mutable_profile_update_result()->set_revision(stored.revision);
        reply(Serialize(answer));
        break;
      }
      case v1::Envelope::kDirectorySearchRequest:
        reply(DirectoryPage(request_id, envelope.directory_search_request()));
        break;
      case v1::Envelope::kContactAuthorizationSend: {
        const v1::ContactAuthorizationSend& send = envelope.contact_authorization_send();
        // The recipient must be in the UIN range and must not be the sender.
        if (!ValidUin(send.recipient_uin()) || send.recipient_uin() == uin) {
          refuse("invalid_request", "The contact request is invalid.");
          break;
        }
        const std::size_t answer_at = out.size();
        // A placeholder keeps the sender's acknowledgement ahead of the recipient's event in
        // `out`, even though the authorization ID only exists after RequestAuthorization returns.
        out.push_back({link, std::string()});
        const std::string id = RequestAuthorization(uin, send.recipient_uin(), send.message(), out);
        out[answer_at].bytes = AckFrame(request_id, v1::ACK_KIND_SERVER_ACCEPTED, id);
        break;
      }
      case v1::Envelope::kContactAuthorizationDecision: {
        const v1::ContactAuthorizationDecision& decision = envelope.contact_authorization_decision();
        // Only the recipient can decide, and only once; a second decision on the same ID gets
        // not_found.
        auto found = std::find_if(authorizations.begin(), authorizations.end(), [&](const Authorization& request) {
          return request.id == decision.authorization_request_id() && request.recipient == uin && !request.decided;
        });
        if (found == authorizations.end()) {
          refuse("not_found", "The contact request was not found.");
          break;
        }
        found->decided = true;
        reply(AckFrame(request_id, v1::ACK_KIND_SERVER_ACCEPTED, found->id));
        if (decision.accept()) {
          AddContact(found->requester, uin);
          AddContact(uin, found->requester);
          SendContactList(uin, out);
          SendContactList(found->requester, out);
        }
        // The requester hears both acceptance and refusal, and the result is held for its next
        // hello when it is offline.
        ToAccount(found->requester, AuthorizationResultFrame(found->id, uin, DisplayNameOf(uin), decision.accept()),
                  out, true);
        break;
      }
      default:
        break;  // the service has nothing to say to the rest
    }
  }

  void HandleHello(const std::shared_ptr<Link>& link, const v1::ClientHello& hello, std::vector<Output>& out) {
    // A second hello on a link that has already begun is refused and the link is closed.
    if (link->uin != 0) {
      out.push_back({link, ProtocolErrorFrame({}, "duplicate_hello", "The session already began.", false)});
      pending_close.push_back(link);
      return;
    }
    const std::optional<std::uint64_t> owner = TokenOwner(hello.session_token());
    if (!owner) {
      out.push_back({link, ProtocolErrorFrame({}, "unauthenticated", "The session token is not valid.", false)});
      pending_close.push_back(link);
      return;
    }
    link->uin = *owner;
    // Counts only successful hellos, across all connections.
    ++hellos;
    v1::ServerHello answer = ServiceHello(*owner);
    answer.set_authority_server_id(hello.authority_server_id());
    answer.set_selected_route_id(hello.route_id());
    // Applied after the route and authority echoes, so a test edit can override them.
    if (hello_edit) hello_edit(answer);
    out.push_back({link, HelloFrame(answer)});
    // Every connection learns the whole contact list, an empty one too: until then the client
    // knows only the peers of its stored messages.
    out.push_back({link, ContactListFrame(contacts[*owner])});
    for (ServiceMessage& message : messages) {
      // Every message without a delivery confirmation is sent again on each hello, and each resend
      // raises delivery_count.
      if (message.recipient_uin == *owner && !message.delivered) {
        out.push_back({link, EventOf(message)});
        ++message.delivery_count;
      }
    }
    for (const Authorization& request : authorizations) {
      if (request.recipient == *owner && !request.decided) out.push_back({link, EventOf(request)});
    }
    // The held frames are moved out and the entry erased; the operator[] here would otherwise
    // leave an empty entry behind.
    for (std::string& bytes : held_for_hello[*owner]) out.push_back({link, std::move(bytes)});
    held_for_hello.erase(*owner);
  }

  void HandleMessageSend(const std::shared_ptr<Link>& link, const v1::Envelope& envelope, std::vector<Output>& out) {
    const v1::MessageSend& send = envelope.message_send();
    const std::uint64_t uin = link->uin;
    auto refuse = [&](std::string_view code, std::string_view text) {
      out.push_back({link, ProtocolErrorFrame(envelope.request_id(), code, text, false)});
    };
    // A message is refused if it has a non-canonical client ID, a recipient outside the range or
    // equal to the sender, empty text, text over 16384 bytes, or a send time of zero or less.
    if (!CanonicalUuid(send.client_message_id()) || !ValidUin(send.recipient_uin()) || send.recipient_uin() == uin ||
        send.text().empty() || send.text().size() > kMessageLimit || send.sent_at_ms() <= 0) {
      refuse("invalid_message", "The message is invalid.");
      return;
    }
    for (ServiceMessage& message : messages) {
      // Duplicates are found by sender plus client message ID, so the same ID used by two
      // different senders makes two separate messages.
      if (message.sender_uin == uin && message.client_message_id == send.client_message_id()) {
        if (message.recipient_uin != send.recipient_uin() || message.text != send.text()) {
          refuse("client_message_id_reused", "The client message ID was used for another message.");
          return;
        }
        // Sent again (after a lost answer): accepted again under the same ID, delivered once; a
        // delivery the sender may have missed is confirmed again.
        ++message.accept_count;
        out.push_back({link, AckFrame(envelope.request_id(), v1::ACK_KIND_SERVER_ACCEPTED, message.message_id)});
        if (message.delivered) {
          out.push_back({link, AckFrame({}, v1::ACK_KIND_RECIPIENT_DELIVERED, message.message_id)});
        }
        // Wakes waiters because accept_count changed, even though no new message was stored.
        changed.notify_all();
        return;
      }
    }
    ServiceMessage fresh;
    fresh.client_message_id = send.client_message_id();
    fresh.sender_uin = uin;
    fresh.recipient_uin = send.recipient_uin();
    fresh.text = send.text();
    fresh.sent_at_ms = send.sent_at_ms();
    fresh.accept_count = 1;
    // The acceptance goes first, as the service confirms before it forwards.
    const std::size_t answer_at = out.size();
    out.push_back({link, std::string()});
    ServiceMessage& stored = StoreAndDeliver(std::move(fresh), out);
    out[answer_at].bytes = AckFrame(envelope.request_id(), v1::ACK_KIND_SERVER_ACCEPTED, stored.message_id);
    // For recipients registered with ConfirmDeliveriesFor, the sender gets RECIPIENT_DELIVERED
    // right after the forward, with no wait for the client.
    if (confirming_recipients.count(stored.recipient_uin) != 0) ConfirmDelivered(stored, out);
  }

  // Stores a contact request and hands it to the recipient's open connections. The client never
  // acknowledges a request it received, so every hello of the recipient gets each one it has not
  // answered yet again.
  std::string RequestAuthorization(std::uint64_t requester, std::uint64_t recipient, std::string message,
                                   std::vector<Output>& out) {
    // IDs are numbered from a sequence, so the n-th request gets 0xA0000 + n, and IDs stay unique
    // because requests are never removed.
    authorizations.push_back(Authorization{NumberedUuid(0xA0000 + authorizations.size() + 1), requester, recipient,
                                           std::move(message), UnixMillisecondsNow(), false});
    // Not held for an offline recipient, since HandleHello already replays every undecided
    // request.
    ToAccount(recipient, EventOf(authorizations.back()), out, false);
    return authorizations.back().id;
  }

  std::string EventOf(const Authorization& request) const {
    return AuthorizationEventFrame(request.id, request.requester, DisplayNameOf(request.requester), request.message,
                                   request.requested_at_ms);
  }

  // The recipient has the message: the sender hears so, now or after its next hello.
  void ConfirmDelivered(ServiceMessage& message, std::vector<Output>& out) {
    // Set before the acknowledgement is queued, so a second confirmation finds the message
    // delivered and stops.
    message.delivered = true;
    ToAccount(message.sender_uin, AckFrame({}, v1::ACK_KIND_RECIPIENT_DELIVERED, message.message_id), out, true);
  }

  void HandleAcknowledgement(std::uint64_t uin, const v1::Acknowledgement& ack, std::vector<Output>& out) {
    if (ack.kind() == v1::ACK_KIND_RECIPIENT_DELIVERED) {
      ServiceMessage* message = FindStored(ack.target_id());
      // Only the message's own recipient can confirm it, and only once; unknown IDs are ignored
      // without an answer.
      if (message == nullptr || message->recipient_uin != uin || message->delivered) return;
      ConfirmDelivered(*message, out);
    } else if (ack.kind() == v1::ACK_KIND_EVENT_PROCESSED) {
      // Any target ID is logged unchecked, duplicates included.
      processed.push_back(ack.target_id());
    }
  }

  std::string DirectoryPage(const std::string& request_id, const v1::DirectorySearchRequest& search) {
    std::vector<std::uint64_t> matches;
    // std::map iterates in ascending UIN order, which keeps page offsets stable between requests.
    for (const auto& [uin, stored] : profiles) {
      if (search.uin() != 0 && search.uin() != uin) continue;
      bool all = true;
      for (const v1::DirectoryCriterion& criterion : search.criteria()) {
        const std::optional<std::string> value = DirectoryField(stored.profile, criterion.field());
        // Every criterion must match. An empty criterion value matches any field that has a value,
        // but a field DirectoryField does not map never matches.
        if (!value || LowerAscii(*value).find(LowerAscii(criterion.value())) == std::string::npos) all = false;
      }
      const bool online = !LiveLinksOf(uin).empty();
      if (all && (!search.online_only() || online)) matches.push_back(uin);
    }
    std::size_t offset = 0;
    // The cursor is a decimal offset that an earlier page handed out.
    if (!search.cursor().empty()) offset = static_cast<std::size_t>(std::stoul(search.cursor()));
    const std::size_t page = search.page_size() == 0 ? 20 : search.page_size();
    v1::Envelope answer = ServiceEnvelope(request_id);
    v1::DirectorySearchEvent* event = answer.mutable_directory_search_event();
    // With 45 matches and the default page of 20, no cursor returns rows 0–19 with next cursor
    // "20". Cursor "40" returns rows 40–44 and sets no next cursor.
    for (std::size_t i = offset; i < matches.size() && i < offset + page; ++i) {
      const v1::UserProfile& profile = profiles[matches[i]].profile;
      v1::DirectoryResult* row = event->add_results();
      row->set_uin(matches[i]);
      row->set_nickname(profile.nickname());
      row->set_first_name(profile.first_name());
      row->set_last_name(profile.last_name());
      row->set_public_email(profile.public_email());
      row->set_presence(LiveLinksOf(matches[i]).empty() ? v1::PRESENCE_STATUS_OFFLINE : v1::PRESENCE_STATUS_ONLINE);
      // Always visible, whatever privacy settings are stored for the profile.
      row->set_presence_visible(true);
    }
    if (offset + page < matches.size()) event->set_next_cursor(std::to_string(offset + page));
    return Serialize(answer);
  }

  // ---- Entry points from the WebSocket side ----

  void OnMessage(const std::shared_ptr<Link>& link, WebSocketOpcode type, const std::string& bytes) {
    std::lock_guard lock(mutex);
    v1::Envelope envelope;
    // A text frame or an undecodable one is answered and closed here, and is not logged in
    // `received`.
    if (type != WebSocketOpcode::kBinary || !DecodeClientFrame(bytes, envelope)) {
      State::Send(*link, ProtocolErrorFrame({}, "invalid_frame", "The frame is not a protocol v1 Envelope.", false));
      if (auto peer = link->peer.lock()) peer->Close(kNormalClose);
      return;
    }
    // Logged with the link's UIN as it stands now, so a hello itself is logged with UIN 0.
    received.push_back({link->index, link->uin, envelope});
    changed.notify_all();
    // In silent mode frames are logged but nothing is answered, including hellos, so the link
    // never gets a UIN.
    if (silent) return;
    if (held_payloads.count(envelope.payload_case()) != 0) {
      // Held frames consume no rule until ReleaseFrames processes them.
      held_frames.push_back({link, std::move(envelope)});
      return;
    }
    Process(link, envelope);
  }

  // A logged client frame takes effect: the script's rule for it, or the service's answers.
  void Process(const std::shared_ptr<Link>& link, const v1::Envelope& envelope) {
    const std::optional<FrameRule> rule = TakeRule(envelope.payload_case());
    // Without a rule, `what` falls back to kAnswerTwice, but every use of it below also checks
    // `rule`, so the frame is handled normally.
    const Misbehaviour what = rule ? rule->what : Misbehaviour::kAnswerTwice;
    if (rule) {
      switch (what) {
        case Misbehaviour::kIgnore:
          return;
        case Misbehaviour::kDropUnprocessed:
          return Drop(*link);
        case Misbehaviour::kCloseNormally:
          if (auto peer = link->peer.lock()) peer->Close(kNormalClose);
          link->gone = true;
          return;
        case Misbehaviour::kProtocolError:
          return Send(*link, ProtocolErrorFrame(envelope.request_id(), rule->code, rule->message, rule->retryable));
        case Misbehaviour::kInvalidFrame:
          return Send(*link, kNotAnEnvelope);
        // kAnswerTwice, kDropAfterProcessing, kDropAfterAnswer and any other behaviour fall
        // through to normal handling.
        default:
          break;
      }
    }
    std::vector<Output> out;
    Handle(link, envelope, out);
    for (Output& output : out) {
      const bool to_sender = output.link == link;
      // Only the sender's frames are suppressed; other accounts still get theirs, and the state
      // has already changed.
      if (to_sender && rule && what == Misbehaviour::kDropAfterProcessing) continue;
      // Each frame to the sender goes out twice, the copy first.
      if (to_sender && rule && what == Misbehaviour::kAnswerTwice) Send(*output.link, output.bytes);
      Send(*output.link, std::move(output.bytes));
    }
    if (rule && (what == Misbehaviour::kDropAfterProcessing || what == Misbehaviour::kDropAfterAnswer)) {
      Drop(*link);
    }
    // Closes queued by Handle run only after every output has been sent.
    for (const auto& closing : pending_close) {
      if (auto peer = closing->peer.lock()) peer->Close(kNormalClose);
      closing->gone = true;
    }
    pending_close.clear();
    changed.notify_all();
  }

  StandInService& service;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::uint64_t> sessions;
  std::map<std::uint64_t, std::vector<v1::Contact>> contacts;
  std::map<std::uint64_t, StoredProfile> profiles;
  // Called on each successful hello; an empty function skips the edit.
  std::function<void(v1::ServerHello&)> hello_edit;
  std::vector<FrameRule> rules;
  bool silent = false;
  // Links are never removed, so this grows by one per connection; gone ones are filtered out by
  // IsLive.
  std::vector<std::shared_ptr<Link>> links;
  std::vector<std::shared_ptr<Link>> pending_close;
  // Every decoded client frame in arrival order, including those ignored by silent mode, holds or
  // rules.
  std::vector<ClientFrame> received;
  std::vector<ServiceMessage> messages;
  std::map<std::uint64_t, v1::PresenceStatus> presence;
  std::vector<std::string> processed;
  std::vector<Authorization> authorizations;
  std::map<std::uint64_t, std::vector<std::string>> held_for_hello;
  // Recipients whose deliveries are confirmed as soon as a client sends to them; nothing removes
  // an entry.
  std::set<std::uint64_t> confirming_recipients;
  struct HeldFrame {
    std::shared_ptr<Link> link;
    v1::Envelope envelope;
  };
  std::set<v1::Envelope::PayloadCase> held_payloads;
  std::vector<HeldFrame> held_frames;
  std::size_t hellos = 0;
  std::uint64_t next_message = 1;
  // A separate counter for messages injected with DeliverMessage, so their client IDs come from
  // their own sequence.
  std::uint64_t next_pushed_client_id = 1;
};

namespace {

// One handler per WebSocket, made by the factory set in the constructor. All handlers share one
// State.
class ProtocolHandler final : public WebSocketHandler {
 public:
  explicit ProtocolHandler(std::shared_ptr<StandInProtocol::State> state) : state_(std::move(state)) {}

  void OnOpen(WebSocketPeer& peer) override {
    // The Link is created when the socket opens and is kept in `links` for the State's lifetime.
    link_ = std::make_shared<Link>();
    link_->peer = peer.weak_from_this();
    link_->index = peer.Index();
    std::lock_guard lock(state_->mutex);
    state_->links.push_back(link_);
  }

  void OnMessage(WebSocketPeer& /*peer*/, WebSocketOpcode type, const std::string& message) override {
    state_->OnMessage(link_, type, message);
  }

  void OnClose(WebSocketPeer& /*peer*/, std::optional<std::uint16_t> /*status*/) override {
    std::lock_guard lock(state_->mutex);
    // Only marks the link gone; it stays in `links` and in any held frames.
    link_->gone = true;
  }

 private:
  std::shared_ptr<StandInProtocol::State> state_;
  std::shared_ptr<Link> link_;
};

}  // namespace

StandInProtocol::StandInProtocol(StandInService& service) : state_(std::make_shared<State>(service)) {
  // The factory captures its own shared_ptr to the State, so handlers keep the State alive as long
  // as they hold it.
  service.WebSockets().SetHandlerFactory(
      [state = state_]() -> std::unique_ptr<WebSocketHandler> { return std::make_unique<ProtocolHandler>(state); });
}

StandInProtocol::~StandInProtocol() = default;

void StandInProtocol::AddSession(std::string token, std::uint64_t uin) {
  std::lock_guard lock(state_->mutex);
  // A later AddSession with the same token replaces its owner. The mapping affects only hellos
  // that come after it.
  state_->sessions[std::move(token)] = uin;
}

void StandInProtocol::SetContacts(std::uint64_t uin, std::vector<v1::Contact> contacts) {
  std::lock_guard lock(state_->mutex);
  // Replaces the list without sending anything to open connections.
  state_->contacts[uin] = std::move(contacts);
}

void StandInProtocol::SetProfile(std::uint64_t uin, v1::UserProfile profile, std::uint64_t revision) {
  std::lock_guard lock(state_->mutex);
  // The profile's UIN is forced to the key, and stored privacy is reset to none.
  profile.set_uin(uin);
  state_->profiles[uin] = StoredProfile{std::move(profile), revision, {}};
}

void StandInProtocol::EditHello(std::function<void(v1::ServerHello&)> edit) {
  std::lock_guard lock(state_->mutex);
  state_->hello_edit = std::move(edit);
}

void StandInProtocol::AddRule(FrameRule rule) {
  std::lock_guard lock(state_->mutex);
  // Appended, so a rule added earlier for the same frame type is applied first.
  state_->rules.push_back(std::move(rule));
}

void StandInProtocol::SetSilent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

// Injects a message as if the sender had sent it. It is not auto-confirmed even for recipients
// registered with ConfirmDeliveriesFor. Returns the msg-N ID.
std::string StandInProtocol::DeliverMessage(std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string text) {
  std::lock_guard lock(state_->mutex);
  ServiceMessage message;
  message.client_message_id = NumberedUuid(0xC00000 + state_->next_pushed_client_id++);
  message.sender_uin = sender_uin;
  message.recipient_uin = recipient_uin;
  message.text = std::move(text);
  message.sent_at_ms = UnixMillisecondsNow();
  std::vector<Output> out;
  const std::string id = state_->StoreAndDeliver(std::move(message), out).message_id;
  for (Output& output : out) State::Send(*output.link, std::move(output.bytes));
  state_->changed.notify_all();
  return id;
}

std::string StandInProtocol::RequestAuthorization(std::uint64_t requester_uin, std::uint64_t recipient_uin,
                                                  std::string message) {
  std::lock_guard lock(state_->mutex);
  std::vector<Output> out;
  std::string id = state_->RequestAuthorization(requester_uin, recipient_uin, std::move(message), out);
  for (Output& output : out) State::Send(*output.link, std::move(output.bytes));
  state_->changed.notify_all();
  return id;
}

// Returns false for an unknown ID or a message already confirmed; otherwise the sender is told
// now, or on its next hello.
bool StandInProtocol::ConfirmDelivery(std::string_view message_id) {
  std::lock_guard lock(state_->mutex);
  ServiceMessage* message = state_->FindStored(message_id);
  if (message == nullptr || message->delivered) return false;
  std::vector<Output> out;
  state_->ConfirmDelivered(*message, out);
  for (Output& output : out) State::Send(*output.link, std::move(output.bytes));
  state_->changed.notify_all();
  return true;
}

void StandInProtocol::ConfirmDeliveriesFor(std::uint64_t recipient_uin) {
  std::lock_guard lock(state_->mutex);
  state_->confirming_recipients.insert(recipient_uin);
}

void StandInProtocol::HoldFrames(v1::Envelope::PayloadCase payload) {
  std::lock_guard lock(state_->mutex);
  state_->held_payloads.insert(payload);
}

// Stops holding first, then processes the held frames of this kind in arrival order, applying
// rules now. Frames whose link has since gone are still handled, but sends to that link are
// skipped.
std::size_t StandInProtocol::ReleaseFrames(v1::Envelope::PayloadCase payload) {
  std::lock_guard lock(state_->mutex);
  state_->held_payloads.erase(payload);
  std::vector<State::HeldFrame> released;
  std::erase_if(state_->held_frames, [&](State::HeldFrame& frame) {
    if (frame.envelope.payload_case() != payload) return false;
    released.push_back(std::move(frame));
    return true;
  });
  for (const State::HeldFrame& frame : released) state_->Process(frame.link, frame.envelope);
  return released.size();
}

// Sends only to live connections and does not change `delivered`; an unknown ID does nothing.
void StandInProtocol::Redeliver(std::string_view message_id) {
  std::lock_guard lock(state_->mutex);
  ServiceMessage* message = state_->FindStored(message_id);
  if (message == nullptr) return;
  for (const auto& link : state_->LiveLinksOf(message->recipient_uin)) {
    State::Send(*link, State::EventOf(*message));
    ++message->delivery_count;
  }
}

// Sends the raw bytes to live connections only; nothing is held for offline accounts.
void StandInProtocol::Push(std::uint64_t uin, std::string frame) {
  std::lock_guard lock(state_->mutex);
  for (const auto& link : state_->LiveLinksOf(uin)) State::Send(*link, frame);
}

void StandInProtocol::DropConnections(std::uint64_t uin) {
  std::lock_guard lock(state_->mutex);
  for (const auto& link : state_->LiveLinksOf(uin)) State::Drop(*link);
}

// Each live connection gets the revoked frame before it closes. The token mapping is left in
// place.
void StandInProtocol::RevokeSession(std::uint64_t uin) {
  std::lock_guard lock(state_->mutex);
  for (const auto& link : state_->LiveLinksOf(uin)) {
    State::Send(*link, RevokedFrame());
    if (auto peer = link->peer.lock()) peer->Close(kNormalClose);
    link->gone = true;
  }
}

std::vector<ClientFrame> StandInProtocol::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ClientFrame> StandInProtocol::ReceivedOf(v1::Envelope::PayloadCase payload) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ClientFrame> found;
  for (const ClientFrame& frame : state_->received) {
    if (frame.envelope.payload_case() == payload) found.push_back(frame);
  }
  return found;
}

// Counts frames of this kind across all connections, hellos included. It is woken by each logged
// frame and returns false on timeout.
bool StandInProtocol::WaitForReceived(v1::Envelope::PayloadCase payload, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(state_->received.begin(), state_->received.end(),
                                                  [&](const ClientFrame& frame) {
                                                    return frame.envelope.payload_case() == payload;
                                                  })) >= count;
  });
}

std::vector<ServiceMessage> StandInProtocol::Messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

std::optional<ServiceMessage> StandInProtocol::FindMessage(std::string_view message_id) const {
  std::lock_guard lock(state_->mutex);
  for (const ServiceMessage& message : state_->messages) {
    if (message.message_id == message_id) return message;
  }
  return std::nullopt;
}

// Counts messages marked delivered, whoever confirmed them.
bool StandInProtocol::WaitForDeliveredCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(state_->messages.begin(), state_->messages.end(),
                                                  [](const ServiceMessage& message) { return message.delivered; })) >=
           count;
  });
}

std::size_t StandInProtocol::Hellos() const {
  std::lock_guard lock(state_->mutex);
  return state_->hellos;
}

bool StandInProtocol::WaitForHellos(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->hellos >= count; });
}

// Empty until the account has sent a presence update.
std::optional<v1::PresenceStatus> StandInProtocol::PresenceOf(std::uint64_t uin) const {
  std::lock_guard lock(state_->mutex);
  if (auto found = state_->presence.find(uin); found != state_->presence.end()) return found->second;
  return std::nullopt;
}

// Returns every EVENT_PROCESSED target the clients have sent, in order, whatever event it names.
std::vector<std::string> StandInProtocol::ProcessedAuthorizations() const {
  std::lock_guard lock(state_->mutex);
  return state_->processed;
}

}  // namespace zelk::testing
