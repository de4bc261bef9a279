// The service's side of the session wire: the frames the chat service sends, built with the
// generated protocol classes, and the decoding of the client's frames. Used only by the tests: by
// the stand-in service's protocol layer and by tests that drive a session over in-process doubles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/zelk_protocol.pb.h"

namespace zelk::testing {

namespace v1 = zelk::protocol::v1;

// ---- Server frames ----

// The access node every stand-in hello names.
inline constexpr std::string_view kStandInAccessNode = "stand-in-node-1";

// A hello that satisfies every rule of the client for the account: heartbeat 30 s, frame limit
// 65536, message limit 16384, the client's default authority and route, the three capabilities
// the client requires, safety contract 1.1.
v1::ServerHello ServiceHello(std::uint64_t uin);

// An Envelope of protocol version 1 with the request ID, ready for a payload.
v1::Envelope ServiceEnvelope(std::string_view request_id = {});
std::string Serialize(const v1::Envelope& envelope);

std::string HelloFrame(const v1::ServerHello& hello);
std::string AckFrame(std::string_view request_id, v1::AckKind kind, std::string_view target_id);
std::string ProtocolErrorFrame(std::string_view request_id, std::string_view code, std::string_view message,
                               bool retryable);
std::string MessageEventFrame(std::string_view message_id, std::string_view client_message_id,
                              std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string_view text,
                              std::int64_t sent_at_ms);
std::string HeartbeatFrame(std::int64_t sent_at_ms);
std::string PresenceFrame(std::uint64_t uin, v1::PresenceStatus status);
std::string ContactListFrame(const std::vector<v1::Contact>& contacts,
                             const std::vector<v1::ContactGroup>& groups = {});
std::string RevokedFrame();
std::string AuthorizationEventFrame(std::string_view authorization_id, std::uint64_t requester_uin,
                                    std::string_view requester_name, std::string_view message,
                                    std::int64_t requested_at_ms);
std::string AuthorizationResultFrame(std::string_view authorization_id, std::uint64_t contact_uin,
                                     std::string_view contact_name, bool accepted);

v1::Contact MakeContact(std::uint64_t uin, std::string_view display_name,
                        v1::PresenceStatus presence = v1::PRESENCE_STATUS_ONLINE);

// A canonical UUID numbered n: distinct n give distinct IDs.
std::string NumberedUuid(std::uint64_t n);

// Parses a client frame; false when it is not an Envelope.
bool DecodeClientFrame(std::string_view bytes, v1::Envelope& envelope);

}  // namespace zelk::testing
