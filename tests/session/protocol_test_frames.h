// Server frames for the protocol session tests and the seeds of its fuzz target, built with the
// generated wire classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "proto/zelk_protocol.pb.h"
#include "session/protocol_session.h"

namespace zelk::tui::testframes {

namespace v1 = zelk::protocol::v1;

inline constexpr std::uint64_t kOwnUin = 100001;
inline constexpr std::uint64_t kAliceUin = 100002;
inline constexpr std::uint64_t kBobUin = 100003;
inline constexpr std::uint64_t kStrangerUin = 100009;
inline constexpr std::string_view kAccessNode = "node-7";
inline constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";

// Fixed canonical IDs: request IDs the tests and the fuzz target share.
inline constexpr std::string_view kRequestA = "0a1b2c3d-0000-4000-8000-00000000000a";
inline constexpr std::string_view kRequestB = "0a1b2c3d-0000-4000-8000-00000000000b";
inline constexpr std::string_view kRequestC = "0a1b2c3d-0000-4000-8000-00000000000c";
inline constexpr std::string_view kRequestD = "0a1b2c3d-0000-4000-8000-00000000000d";
inline constexpr std::string_view kClientIdA = "c11e0700-0000-4000-8000-0000000000a1";
inline constexpr std::string_view kClientIdB = "c11e0700-0000-4000-8000-0000000000b2";
inline constexpr std::string_view kAuthorizationId = "a0700000-0000-4000-8000-000000000001";

// A canonical UUID numbered n (distinct n give distinct IDs).
inline std::string NumberedUuid(std::uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "00000000-0000-4000-8000-000000000000";
  for (std::size_t position = id.size(); n != 0 && position-- > 24;) {
    id[position] = kHex[n & 0xF];
    n >>= 4;
  }
  return id;
}

inline ProtocolSessionConfig SessionConfig() {
  return ProtocolSessionConfig{kOwnUin, "ZELK2 Unix TUI", std::string(kProductVersion),
                               std::string(kDefaultAuthorityHost), std::string(kDefaultRouteId)};
}

inline v1::Envelope Envelope(std::string_view request_id = {}) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_request_id(std::string(request_id));
  return envelope;
}

inline std::string Bytes(const v1::Envelope& envelope) { return envelope.SerializeAsString(); }

// A hello that satisfies every rule of the client.
inline v1::ServerHello GoodHello() {
  v1::ServerHello hello;
  hello.set_uin(kOwnUin);
  hello.set_heartbeat_interval_seconds(30);
  hello.set_max_frame_bytes(65536);
  hello.set_max_message_bytes(16384);
  hello.set_authority_server_id(std::string(kDefaultAuthorityHost));
  hello.set_access_node_id(std::string(kAccessNode));
  hello.set_selected_route_id(std::string(kDefaultRouteId));
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1);
  hello.add_capabilities(v1::PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1);
  hello.set_safety_contract_version(1);
  hello.set_safety_contract_revision(1);
  return hello;
}

inline std::string HelloFrame(const v1::ServerHello& hello = GoodHello()) {
  v1::Envelope envelope = Envelope();
  *envelope.mutable_server_hello() = hello;
  return Bytes(envelope);
}

inline v1::MessageEvent MessageEvent(std::string_view message_id, std::string_view client_id,
                                     std::uint64_t sender, std::uint64_t recipient, std::string_view text,
                                     std::int64_t sent_at_ms = 1700000000000) {
  v1::MessageEvent event;
  event.set_message_id(std::string(message_id));
  event.set_client_message_id(std::string(client_id));
  event.set_sender_uin(sender);
  event.set_recipient_uin(recipient);
  event.set_text(std::string(text));
  event.set_sent_at_ms(sent_at_ms);
  return event;
}

inline std::string MessageFrame(const v1::MessageEvent& event) {
  v1::Envelope envelope = Envelope();
  *envelope.mutable_message_event() = event;
  return Bytes(envelope);
}

// An incoming message from Alice to the own account.
inline std::string IncomingFrame(std::string_view message_id, std::string_view text = "hello") {
  return MessageFrame(MessageEvent(message_id, kClientIdB, kAliceUin, kOwnUin, text));
}

inline std::string AckFrame(std::string_view request_id, v1::AckKind kind, std::string_view target_id) {
  v1::Envelope envelope = Envelope(request_id);
  v1::Acknowledgement* ack = envelope.mutable_acknowledgement();
  ack->set_kind(kind);
  ack->set_target_id(std::string(target_id));
  ack->set_acknowledged_at_ms(1700000000001);
  return Bytes(envelope);
}

inline std::string ErrorFrame(std::string_view request_id, std::string_view code, std::string_view message,
                              bool retryable) {
  v1::Envelope envelope = Envelope(request_id);
  v1::ProtocolError* error = envelope.mutable_protocol_error();
  error->set_code(std::string(code));
  error->set_message(std::string(message));
  error->set_retryable(retryable);
  return Bytes(envelope);
}

inline v1::Contact Contact(std::uint64_t uin, std::string_view name, v1::PresenceStatus presence,
                           std::string_view group_id = {}) {
  v1::Contact contact;
  contact.set_uin(uin);
  contact.set_display_name(std::string(name));
  contact.set_presence(presence);
  contact.set_group_id(std::string(group_id));
  return contact;
}

inline v1::ContactGroup Group(std::string_view id, std::string_view name) {
  v1::ContactGroup group;
  group.set_group_id(std::string(id));
  group.set_name(std::string(name));
  return group;
}

inline std::string ContactListFrame(const std::vector<v1::Contact>& contacts,
                                    const std::vector<v1::ContactGroup>& groups = {}) {
  v1::Envelope envelope = Envelope();
  v1::ContactListEvent* list = envelope.mutable_contact_list_event();
  for (const v1::Contact& contact : contacts) *list->add_contacts() = contact;
  for (const v1::ContactGroup& group : groups) *list->add_groups() = group;
  return Bytes(envelope);
}

// Alice (online, group "Friends") and Bob (away, no group).
inline std::string StandardContactsFrame() {
  return ContactListFrame({Contact(kAliceUin, "Alice", v1::PRESENCE_STATUS_ONLINE, "g1"),
                           Contact(kBobUin, "Bob", v1::PRESENCE_STATUS_AWAY)},
                          {Group("g1", "Friends")});
}

inline std::string PresenceFrame(std::uint64_t uin, int status, bool mobile) {
  v1::Envelope envelope = Envelope();
  v1::PresenceUpdate* update = envelope.mutable_presence_update();
  update->set_uin(uin);
  update->set_status(static_cast<v1::PresenceStatus>(status));
  update->set_mobile(mobile);
  return Bytes(envelope);
}

inline std::string AuthorizationEventFrame(std::string_view request_id, std::uint64_t requester,
                                           std::string_view name, std::string_view message,
                                           std::int64_t at_ms = 1700000000000) {
  v1::Envelope envelope = Envelope();
  v1::ContactAuthorizationEvent* event = envelope.mutable_contact_authorization_event();
  event->set_authorization_request_id(std::string(request_id));
  event->set_requester_uin(requester);
  event->set_requester_display_name(std::string(name));
  event->set_message(std::string(message));
  event->set_requested_at_ms(at_ms);
  return Bytes(envelope);
}

inline std::string AuthorizationResultFrame(std::string_view request_id, std::uint64_t contact,
                                            std::string_view name, bool accepted) {
  v1::Envelope envelope = Envelope();
  v1::ContactAuthorizationResult* result = envelope.mutable_contact_authorization_result();
  result->set_authorization_request_id(std::string(request_id));
  result->set_contact_uin(contact);
  result->set_contact_display_name(std::string(name));
  result->set_accepted(accepted);
  return Bytes(envelope);
}

inline std::string ProfileEventFrame(std::string_view request_id, std::uint64_t uin, std::string_view nickname,
                                     std::uint64_t revision, bool own) {
  v1::Envelope envelope = Envelope(request_id);
  v1::ProfileEvent* event = envelope.mutable_profile_event();
  event->mutable_profile()->set_uin(uin);
  event->mutable_profile()->set_nickname(std::string(nickname));
  event->set_revision(revision);
  event->set_own_profile(own);
  return Bytes(envelope);
}

inline std::string ProfileUpdateResultFrame(std::string_view request_id, std::uint64_t revision) {
  v1::Envelope envelope = Envelope(request_id);
  envelope.mutable_profile_update_result()->set_revision(revision);
  return Bytes(envelope);
}

inline v1::DirectoryResult DirectoryRow(std::uint64_t uin, std::string_view nickname, int presence,
                                        bool visible) {
  v1::DirectoryResult row;
  row.set_uin(uin);
  row.set_nickname(std::string(nickname));
  row.set_presence(static_cast<v1::PresenceStatus>(presence));
  row.set_presence_visible(visible);
  return row;
}

inline std::string DirectoryFrame(std::string_view request_id, const std::vector<v1::DirectoryResult>& rows,
                                  std::string_view next_cursor = {}) {
  v1::Envelope envelope = Envelope(request_id);
  v1::DirectorySearchEvent* event = envelope.mutable_directory_search_event();
  for (const v1::DirectoryResult& row : rows) *event->add_results() = row;
  event->set_next_cursor(std::string(next_cursor));
  return Bytes(envelope);
}

inline std::string RevokedFrame() {
  v1::Envelope envelope = Envelope();
  envelope.mutable_session_revoked_event()->set_session_id("s-1");
  return Bytes(envelope);
}

}  // namespace zelk::tui::testframes
