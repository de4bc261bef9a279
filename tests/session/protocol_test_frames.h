// The accounts, IDs and standard frames of the protocol session tests and the seeds of its fuzz
// target; the frames themselves are built by the shared service-frame helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "proto/zelk_protocol.pb.h"
#include "session/protocol_session.h"
#include "testing/service_frames.h"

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

using zelk::testing::AckFrame;
using zelk::testing::AuthorizationEventFrame;
using zelk::testing::AuthorizationResultFrame;
using zelk::testing::ContactListFrame;
using zelk::testing::DirectoryFrame;
using zelk::testing::DirectoryRow;
using zelk::testing::HeartbeatFrame;
using zelk::testing::HelloFrame;
using zelk::testing::MakeContact;
using zelk::testing::MakeGroup;
using zelk::testing::MessageEvent;
using zelk::testing::MessageFrame;
using zelk::testing::NumberedUuid;
using zelk::testing::PresenceFrame;
using zelk::testing::ProfileEventFrame;
using zelk::testing::ProfileUpdateResultFrame;
using zelk::testing::ProtocolErrorFrame;
using zelk::testing::RevokedFrame;
using zelk::testing::Serialize;
using zelk::testing::ServiceEnvelope;

inline ProtocolSessionConfig SessionConfig() {
  return ProtocolSessionConfig{kOwnUin, "ZELK2 Unix TUI", std::string(kProductVersion),
                               std::string(kDefaultAuthorityHost), std::string(kDefaultRouteId)};
}

// A hello that satisfies every rule of the client for the own account.
inline v1::ServerHello GoodHello() { return zelk::testing::ServiceHello(kOwnUin, kAccessNode); }

inline std::string HelloFrame() { return HelloFrame(GoodHello()); }

// An incoming message from Alice to the own account.
inline std::string IncomingFrame(std::string_view message_id, std::string_view text = "hello") {
  return MessageFrame(MessageEvent(message_id, kClientIdB, kAliceUin, kOwnUin, text));
}

// Alice (online, group "Friends") and Bob (away, no group).
inline std::string StandardContactsFrame() {
  return ContactListFrame({MakeContact(kAliceUin, "Alice", v1::PRESENCE_STATUS_ONLINE, "g1"),
                           MakeContact(kBobUin, "Bob", v1::PRESENCE_STATUS_AWAY)},
                          {MakeGroup("g1", "Friends")});
}

}  // namespace zelk::tui::testframes
