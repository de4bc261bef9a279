/*
 * Builds the protocol frames a test service sends to the client, and decodes the frames the client
 * sends back. Every frame starts from ServiceEnvelope, which stamps protocol version 1 and a
 * request ID. One payload of that envelope is then filled, and the result is turned into wire
 * bytes by Serialize. The record builders (ServiceHello, MessageEvent, MakeContact, MakeGroup,
 * DirectoryRow) return unserialized messages, so a test can alter a field before wrapping the
 * record with HelloFrame, MessageFrame, ContactListFrame or DirectoryFrame. NumberedUuid supplies
 * predictable, distinct IDs in UUID form.
 */
#include "testing/service_frames.h"

#include <chrono>

#include "model/records.h"

namespace zelk::testing {

// Wall-clock milliseconds since the Unix epoch, truncated by duration_cast. It follows changes to
// the system clock, so it suits timestamps in frames rather than measuring intervals.
std::int64_t UnixMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- Server frames ----

v1::ServerHello ServiceHello(std::uint64_t uin, std::string_view access_node) {
  // A hello with fixed limits: a 30-second heartbeat, frames up to 65536 bytes and messages up to
  // 16384 bytes. It advertises three capabilities and safety contract version 1, revision 1.
  v1::ServerHello hello;
  hello.set_uin(uin);
  hello.set_heartbeat_interval_seconds(30);
  hello.set_max_frame_bytes(65536);
  hello.set_max_message_bytes(16384);
  // The authority and the route are the client's own defaults from tui, so a hello built here
  // names the same ones unless a test overrides them.
  hello.set_authority_server_id(std::string(tui::kDefaultAuthorityHost));
  hello.set_access_node_id(std::string(access_node));
  hello.set_selected_route_id(std::string(tui::kDefaultRouteId));
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1);
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1);
  hello.set_safety_contract_version(1);
  hello.set_safety_contract_revision(1);
  return hello;
}

v1::Envelope ServiceEnvelope(std::string_view request_id) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_request_id(std::string(request_id));
  return envelope;
}

std::string Serialize(const v1::Envelope& envelope) { return envelope.SerializeAsString(); }

std::string HelloFrame(const v1::ServerHello& hello) {
  // The hello is copied into the envelope, so changing `hello` afterwards does not alter the
  // returned frame.
  v1::Envelope envelope = ServiceEnvelope();
  *envelope.mutable_server_hello() = hello;
  return Serialize(envelope);
}

// Kind, target ID and time are taken as given and not checked, so a test can acknowledge an ID the
// client never sent.
std::string AckFrame(std::string_view request_id, v1::AckKind kind, std::string_view target_id,
                     std::int64_t acknowledged_at_ms) {
  v1::Envelope envelope = ServiceEnvelope(request_id);
  v1::Acknowledgement* ack = envelope.mutable_acknowledgement();
  ack->set_kind(kind);
  ack->set_target_id(std::string(target_id));
  ack->set_acknowledged_at_ms(acknowledged_at_ms);
  return Serialize(envelope);
}

std::string ProtocolErrorFrame(std::string_view request_id, std::string_view code, std::string_view message,
                               bool retryable) {
  v1::Envelope envelope = ServiceEnvelope(request_id);
  v1::ProtocolError* error = envelope.mutable_protocol_error();
  error->set_code(std::string(code));
  error->set_message(std::string(message));
  error->set_retryable(retryable);
  return Serialize(envelope);
}

// Only the event record; MessageEventFrame wraps it in one call, while building it here lets a
// test edit fields before calling MessageFrame.
v1::MessageEvent MessageEvent(std::string_view message_id, std::string_view client_message_id,
                              std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string_view text,
                              std::int64_t sent_at_ms) {
  v1::MessageEvent event;
  event.set_message_id(std::string(message_id));
  event.set_client_message_id(std::string(client_message_id));
  event.set_sender_uin(sender_uin);
  event.set_recipient_uin(recipient_uin);
  event.set_text(std::string(text));
  event.set_sent_at_ms(sent_at_ms);
  return event;
}

std::string MessageFrame(const v1::MessageEvent& event) {
  v1::Envelope envelope = ServiceEnvelope();
  *envelope.mutable_message_event() = event;
  return Serialize(envelope);
}

std::string MessageEventFrame(std::string_view message_id, std::string_view client_message_id,
                              std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string_view text,
                              std::int64_t sent_at_ms) {
  return MessageFrame(MessageEvent(message_id, client_message_id, sender_uin, recipient_uin, text, sent_at_ms));
}

std::string HeartbeatFrame(std::int64_t sent_at_ms) {
  v1::Envelope envelope = ServiceEnvelope();
  envelope.mutable_heartbeat()->set_sent_at_ms(sent_at_ms);
  return Serialize(envelope);
}

// `status` is cast to PresenceStatus without any check, so a test can also send numbers the enum
// does not name.
std::string PresenceFrame(std::uint64_t uin, int status, bool mobile, std::int64_t changed_at_ms) {
  v1::Envelope envelope = ServiceEnvelope();
  v1::PresenceUpdate* update = envelope.mutable_presence_update();
  update->set_uin(uin);
  update->set_status(static_cast<v1::PresenceStatus>(status));
  update->set_mobile(mobile);
  update->set_changed_at_ms(changed_at_ms);
  return Serialize(envelope);
}

// Contacts and groups are copied in the order given. With both vectors empty, the envelope still
// carries a contact list event, because mutable_contact_list_event marks the payload as set.
std::string ContactListFrame(const std::vector<v1::Contact>& contacts, const std::vector<v1::ContactGroup>& groups) {
  v1::Envelope envelope = ServiceEnvelope();
  v1::ContactListEvent* list = envelope.mutable_contact_list_event();
  for (const v1::Contact& contact : contacts) *list->add_contacts() = contact;
  for (const v1::ContactGroup& group : groups) *list->add_groups() = group;
  return Serialize(envelope);
}

std::string RevokedFrame() {
  v1::Envelope envelope = ServiceEnvelope();
  // Only current_session is set; no other field of the revocation event is filled.
  envelope.mutable_session_revoked_event()->set_current_session(true);
  return Serialize(envelope);
}

std::string AuthorizationEventFrame(std::string_view authorization_id, std::uint64_t requester_uin,
                                    std::string_view requester_name, std::string_view message,
                                    std::int64_t requested_at_ms) {
  v1::Envelope envelope = ServiceEnvelope();
  v1::ContactAuthorizationEvent* event = envelope.mutable_contact_authorization_event();
  event->set_authorization_request_id(std::string(authorization_id));
  event->set_requester_uin(requester_uin);
  event->set_requester_display_name(std::string(requester_name));
  event->set_message(std::string(message));
  event->set_requested_at_ms(requested_at_ms);
  return Serialize(envelope);
}

std::string AuthorizationResultFrame(std::string_view authorization_id, std::uint64_t contact_uin,
                                     std::string_view contact_name, bool accepted) {
  v1::Envelope envelope = ServiceEnvelope();
  v1::ContactAuthorizationResult* result = envelope.mutable_contact_authorization_result();
  result->set_authorization_request_id(std::string(authorization_id));
  result->set_contact_uin(contact_uin);
  result->set_contact_display_name(std::string(contact_name));
  result->set_accepted(accepted);
  return Serialize(envelope);
}

std::string ProfileEventFrame(std::string_view request_id, std::uint64_t uin, std::string_view nickname,
                              std::uint64_t revision, bool own) {
  // The request ID lets the frame answer a client's profile request. `own` marks whether the
  // profile is the account's own.
  v1::Envelope envelope = ServiceEnvelope(request_id);
  v1::ProfileEvent* event = envelope.mutable_profile_event();
  event->mutable_profile()->set_uin(uin);
  event->mutable_profile()->set_nickname(std::string(nickname));
  event->set_revision(revision);
  event->set_own_profile(own);
  return Serialize(envelope);
}

std::string ProfileUpdateResultFrame(std::string_view request_id, std::uint64_t revision) {
  v1::Envelope envelope = ServiceEnvelope(request_id);
  envelope.mutable_profile_update_result()->set_revision(revision);
  return Serialize(envelope);
}

// Like PresenceFrame, `presence` is cast from an int without a check. `visible` is stored
// separately from the status itself.
v1::DirectoryResult DirectoryRow(std::uint64_t uin, std::string_view nickname, int presence, bool visible) {
  v1::DirectoryResult row;
  row.set_uin(uin);
  row.set_nickname(std::string(nickname));
  row.set_presence(static_cast<v1::PresenceStatus>(presence));
  row.set_presence_visible(visible);
  return row;
}

std::string DirectoryFrame(std::string_view request_id, const std::vector<v1::DirectoryResult>& rows,
                           std::string_view next_cursor) {
  v1::Envelope envelope = ServiceEnvelope(request_id);
  v1::DirectorySearchEvent* event = envelope.mutable_directory_search_event();
  // Rows keep their order, and the cursor is copied as given, including an empty one.
  for (const v1::DirectoryResult& row : rows) *event->add_results() = row;
  event->set_next_cursor(std::string(next_cursor));
  return Serialize(envelope);
}

v1::Contact MakeContact(std::uint64_t uin, std::string_view display_name, v1::PresenceStatus presence,
                        std::string_view group_id) {
  v1::Contact contact;
  contact.set_uin(uin);
  contact.set_display_name(std::string(display_name));
  contact.set_presence(presence);
  contact.set_group_id(std::string(group_id));
  return contact;
}

v1::ContactGroup MakeGroup(std::string_view group_id, std::string_view name) {
  v1::ContactGroup group;
  group.set_group_id(std::string(group_id));
  group.set_name(std::string(name));
  return group;
}

std::string NumberedUuid(std::uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The version digit 4 and the variant digit 8 stay fixed; only the last twelve hexadecimal
  // digits, positions 24 to 35, carry `n`.
  std::string id = "00000000-0000-4000-8000-000000000000";
  // The post-decrement tests the old position, so positions 35 down to 24 are written, lowest
  // nibble last. For n = 300 (0x12c), id[35] = 'c', id[34] = '2' and id[33] = '1', giving
  // 00000000-0000-4000-8000-00000000012c. Bits above the low 48 are dropped, so n and n + 2^48
  // yield the same ID. n = 0 leaves the template unchanged.
  for (std::size_t position = id.size(); n != 0 && position-- > 24;) {
    id[position] = kHex[n & 0xF];
    n >>= 4;
  }
  return id;
}

// ParseFromArray clears `envelope` before parsing, so nothing from an earlier decode survives.
// False means the bytes are not a valid Envelope.
bool DecodeClientFrame(std::string_view bytes, v1::Envelope& envelope) {
  return envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace zelk::testing
