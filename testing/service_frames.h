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

// A fixed time (November 2023) for frames whose time does not matter to a test.
inline constexpr std::int64_t kFixedFrameTimeMs = 1700000000000;

// The wall clock in milliseconds since the Unix epoch: the default time of the frames below.
std::int64_t UnixMillisecondsNow();

// A hello that satisfies every rule of the client for the account: heartbeat 30 s, frame limit
// 65536, message limit 16384, the client's default authority and route, the three capabilities
// the client requires, safety contract 1.1.
v1::ServerHello ServiceHello(std::uint64_t uin, std::string_view access_node = kStandInAccessNode);

// An Envelope of protocol version 1 with the request ID, ready for a payload.
v1::Envelope ServiceEnvelope(std::string_view request_id = {});
std::string Serialize(const v1::Envelope& envelope);

std::string HelloFrame(const v1::ServerHello& hello);
std::string AckFrame(std::string_view request_id, v1::AckKind kind, std::string_view target_id,
                     std::int64_t acknowledged_at_ms = UnixMillisecondsNow());
std::string ProtocolErrorFrame(std::string_view request_id, std::string_view code, std::string_view message,
                               bool retryable);
v1::MessageEvent MessageEvent(std::string_view message_id, std::string_view client_message_id,
                              std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string_view text,
                              std::int64_t sent_at_ms = kFixedFrameTimeMs);
std::string MessageFrame(const v1::MessageEvent& event);
std::string MessageEventFrame(std::string_view message_id, std::string_view client_message_id,
                              std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string_view text,
                              std::int64_t sent_at_ms);
std::string HeartbeatFrame(std::int64_t sent_at_ms);
// The status is an int so that tests can send values outside the enum.
std::string PresenceFrame(std::uint64_t uin, int status, bool mobile = false,
                          std::int64_t changed_at_ms = UnixMillisecondsNow());
std::string ContactListFrame(const std::vector<v1::Contact>& contacts,
                             const std::vector<v1::ContactGroup>& groups = {});
std::string RevokedFrame();
std::string AuthorizationEventFrame(std::string_view authorization_id, std::uint64_t requester_uin,
                                    std::string_view requester_name, std::string_view message,
                                    std::int64_t requested_at_ms = kFixedFrameTimeMs);
std::string AuthorizationResultFrame(std::string_view authorization_id, std::uint64_t contact_uin,
                                     std::string_view contact_name, bool accepted);
std::string ProfileEventFrame(std::string_view request_id, std::uint64_t uin, std::string_view nickname,
                              std::uint64_t revision, bool own);
std::string ProfileUpdateResultFrame(std::string_view request_id, std::uint64_t revision);
// The presence is an int so that tests can send values outside the enum.
v1::DirectoryResult DirectoryRow(std::uint64_t uin, std::string_view nickname, int presence, bool visible);
std::string DirectoryFrame(std::string_view request_id, const std::vector<v1::DirectoryResult>& rows,
                           std::string_view next_cursor = {});

v1::Contact MakeContact(std::uint64_t uin, std::string_view display_name,
                        v1::PresenceStatus presence = v1::PRESENCE_STATUS_ONLINE, std::string_view group_id = {});
v1::ContactGroup MakeGroup(std::string_view group_id, std::string_view name);

// A canonical UUID numbered n: distinct n give distinct IDs.
std::string NumberedUuid(std::uint64_t n);

// Parses a client frame; false when it is not an Envelope.
bool DecodeClientFrame(std::string_view bytes, v1::Envelope& envelope);

}  // namespace zelk::testing
