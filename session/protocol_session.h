// The protocol engine of one session connection: it turns the client's requests into serialized
// Envelope frames and checks and applies every frame the service sends. Pure, single-threaded
// logic over byte strings: it never touches the network, the history or a lock. The session
// worker creates one per connection attempt and discards it when the attempt ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "model/records.h"
#include "proto/zelk_protocol.pb.h"

namespace zelk::tui {

// The kind of a client request that awaits the service's answer; the coordinator's queued
// operations carry the same kinds.
enum class OperationKind : std::int32_t {
  kProfileGet = 0,
  kProfileUpdate = 1,
  kDirectorySearch = 2,
  kContactRequest = 3,
  kAuthorizationDecision = 4,
};

// Largest frame in either direction, whatever the service negotiates.
inline constexpr std::size_t kMaxProtocolFrameBytes = 65536;
// Bounds of the pending tables of one connection.
inline constexpr std::size_t kMaxPendingMessageSends = 128;
inline constexpr std::size_t kMaxAwaitedOperations = 128;
inline constexpr std::size_t kMaxUnacknowledgedMessages = 128;

// The identity the client announces in its hello.
struct ProtocolSessionConfig {
  std::uint64_t uin = 0;
  std::string client_name;
  std::string client_version;
  std::string authority_server_id;
  std::string route_id;
};

// A request awaiting its answer. An authorization decision keeps the ID of the contact request it
// answers, so that the request leaves the model once the service accepted the decision; a profile
// request keeps whose profile it asked for (0: the own one).
struct AwaitedOperation {
  OperationKind kind = OperationKind::kProfileGet;
  std::string authorization_request_id;
  std::uint64_t profile_uin = 0;
};

// The kinds of request whose answers a connection still owes: what is lost when it ends, since
// nothing of a connection's requests outlives it.
struct AwaitedAnswers {
  bool own_profile = false;    // a request for the own profile
  bool other_profile = false;  // a request for another user's profile
  bool profile_save = false;   // a profile update not yet confirmed saved
  bool directory_search = false;
  bool contact_request = false;
  bool authorization_decision = false;

  bool Any() const {
    return own_profile || other_profile || profile_save || directory_search || contact_request ||
           authorization_decision;
  }
  // Adds the kinds other awaits.
  void Merge(const AwaitedAnswers& other);
};

// What one server frame asks the worker to do.
struct FrameResult {
  bool handled = false;  // applied, or an ignored payload: the worker reports an update
  bool fatal = false;    // the session must end with an error; text gives the sentence
  bool retry = false;    // the connection must be dropped and opened again; text may be empty
  std::string text;
  // Received messages, already in the model, to record in the history and then acknowledge.
  std::vector<ChatMessage> incoming_messages;
  // (client message ID, server message ID) of own messages the service accepted.
  std::vector<std::pair<std::string, std::string>> accepted_messages;
  std::vector<std::string> delivered_message_ids;
  std::vector<std::string> rejected_client_ids;
  // Authorization results to acknowledge as processed.
  std::vector<std::string> processed_authorization_ids;
  std::vector<std::string> status_texts;
};

// The bytes of the envelope, or an empty string when it cannot be serialized or exceeds
// kMaxProtocolFrameBytes (the fixed limit, not the negotiated one).
std::string EncodeEnvelope(const protocol::v1::Envelope& envelope);

// The client presence of a wire presence value 1..8; none for 0 and every other value.
std::optional<Presence> PresenceFromWire(int wire_status);

// The record of a received profile with the revision and privacy of the event around it. Nothing
// is checked here: the model checks the record when it stores it.
ProfileRecord ProfileFromWire(const protocol::v1::UserProfile& profile,
                              const protocol::v1::ProfileEvent& event);

// True when the hello names the route probe, idempotent message and technical node ID
// capabilities, in any order, repeats and other values allowed.
bool HasRequiredCapabilities(const protocol::v1::ServerHello& hello);

class ProtocolSession {
 public:
  // Keeps the model by reference (not owned); the identity is checked when the hello is encoded.
  ProtocolSession(AppModel& app_model, ProtocolSessionConfig config);

  // Encoders: each returns one serialized Envelope, or an empty string when it refuses (and then
  // changes nothing, except that a message that could not be encoded is left failed in the model).
  // The request encoders put one sentence into error on refusal and empty it on success.

  // The first frame of a connection; needs no hello from the service. The token is wiped from the
  // message before it is released; the returned frame still carries it.
  std::string EncodeClientHello(std::string_view session_token);
  std::string EncodeHeartbeat(std::int64_t now_ms);
  std::string EncodePresenceUpdate(Presence presence, std::string_view request_id, std::int64_t now_ms);
  // UIN 0 asks for the own profile.
  std::string EncodeProfileGet(std::uint64_t profile_uin, std::string_view request_id, std::string& error);
  std::string EncodeProfileUpdate(ProfileRecord profile, std::string_view request_id, std::string& error);
  std::string EncodeDirectorySearch(const DirectoryQuery& query, std::string_view request_id,
                                    std::string& error);
  std::string EncodeContactRequest(std::uint64_t recipient_uin, std::string_view message,
                                   std::string_view request_id, std::string& error);
  std::string EncodeAuthorizationDecision(std::string_view authorization_request_id, bool accept,
                                          std::string_view request_id, std::string& error);
  // Appends the message to the model as pending for the selected contact, which must be the
  // recipient, and remembers it until the service accepts or refuses it.
  std::string EncodeMessageSend(std::uint64_t recipient_uin, std::string_view body,
                                std::string_view client_message_id, std::string_view request_id,
                                std::int64_t sent_at_ms, std::string& error);
  // Only for a received message still awaiting its acknowledgement; it then stops awaiting it.
  std::string EncodeDeliveredAck(std::string_view server_message_id, std::string_view request_id,
                                 std::int64_t now_ms);
  std::string EncodeProcessedAck(std::string_view target_id, std::string_view request_id,
                                 std::int64_t now_ms);

  // Checks one received frame against the protocol and the local bounds and applies what the
  // client uses. Never throws on bad input.
  FrameResult HandleServerFrame(const void* data, std::size_t length);

  // The kinds of request sent on this connection whose answers have not arrived: the operations
  // awaiting an answer, and a profile update until the service confirms it saved (its acceptance
  // alone does not say so).
  AwaitedAnswers Awaited() const;
  // A request whose frame did not go out awaits no answer: it is forgotten (the operation stays
  // queued and goes out again on the next connection).
  void ForgetUnsent(std::string_view request_id);

  AppModel& model;
  std::uint64_t uin = 0;
  std::string client_name;
  std::string client_version;
  std::string authority_server_id;
  std::string route_id;
  bool ready = false;  // set by an accepted ServerHello; never falls back
  std::uint32_t heartbeat_interval_seconds = 30;
  std::uint64_t max_frame_bytes = kMaxProtocolFrameBytes;
  std::uint64_t max_message_bytes = 16384;
  // request ID -> client message ID
  std::unordered_map<std::string, std::string> pending_messages;
  // request ID -> the operation awaiting its answer
  std::unordered_map<std::string, AwaitedOperation> pending_operations;
  // request ID -> the profile sent with a profile update
  std::unordered_map<std::string, ProfileRecord> pending_profile_updates;
  // server message IDs applied to the model and not yet acknowledged as delivered
  std::unordered_set<std::string> unacknowledged_message_ids;

 private:
  // False, with the error set, when the operations are at their limit or the request ID is taken.
  bool CanAddOperation(std::string_view request_id, std::string& error) const;
  std::string FinishOperation(const protocol::v1::Envelope& envelope, std::string_view request_id,
                              AwaitedOperation operation, std::string_view encode_failure,
                              std::string& error);

  void HandleServerHello(const protocol::v1::ServerHello& hello, FrameResult& result);
  void HandleProtocolError(const protocol::v1::Envelope& envelope, FrameResult& result);
  void HandleAcknowledgement(const protocol::v1::Envelope& envelope, FrameResult& result);
  void HandlePresenceUpdate(const protocol::v1::PresenceUpdate& update, FrameResult& result);
  void HandleMessageEvent(const protocol::v1::MessageEvent& event, FrameResult& result);
  void HandleAuthorizationEvent(const protocol::v1::ContactAuthorizationEvent& event,
                                FrameResult& result);
  void HandleContactList(const protocol::v1::ContactListEvent& event, FrameResult& result);
  void HandleAuthorizationResult(const protocol::v1::ContactAuthorizationResult& event,
                                 FrameResult& result);
  void HandleProfileEvent(const protocol::v1::Envelope& envelope, FrameResult& result);
  void HandleProfileUpdateResult(const protocol::v1::Envelope& envelope, FrameResult& result);
  void HandleDirectorySearchEvent(const protocol::v1::Envelope& envelope, FrameResult& result);
};

}  // namespace zelk::tui
