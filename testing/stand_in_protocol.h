// The session protocol of the stand-in chat service, used only by the tests. It plugs into the
// stand-in's /v1/session WebSocket and answers the client's Envelopes the way the service would:
// a ServerHello for a known session token, heartbeat answers, acceptance and delivery
// acknowledgements, messages between accounts (stored once per sender and client message ID, so
// a resent message is accepted again under the same server message ID and delivered once),
// contact lists, presence, profiles, directory pages, contact requests and their results, and a
// revoked session. Tests script it per connection step: rules for the client's frames (drop the
// connection before or after answering, stay silent, answer twice, answer with a protocol error
// or with bytes that are no Envelope), and pushes of any frame at any time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/zelk_protocol.pb.h"
#include "testing/service_frames.h"

namespace zelk::testing {

// ---- The scripted service ----

// What the service does instead of its normal answer to one client frame.
enum class Misbehaviour {
  kIgnore,               // no effect and no answer; the connection stays
  kDropUnprocessed,      // the connection ends at once (no close frame); the frame has no effect
  kDropAfterProcessing,  // the frame takes effect, its answers are withheld, the connection ends
  kDropAfterAnswer,      // normal answers, then the connection ends
  kCloseNormally,        // a close frame (1000) instead of an answer; the frame has no effect
  kAnswerTwice,          // every answer to the client goes out twice
  kProtocolError,        // a ProtocolError for the frame's request ID instead of an answer
  kInvalidFrame,         // bytes that are no Envelope instead of an answer
};

// A rule for the client's frames of one payload case.
struct FrameRule {
  v1::Envelope::PayloadCase payload = v1::Envelope::PAYLOAD_NOT_SET;  // PAYLOAD_NOT_SET: every frame
  Misbehaviour what = Misbehaviour::kIgnore;
  int times = 1;  // how many matching frames it applies to; below 0 for every one
  // For kProtocolError.
  std::string code = "stand_in_error";
  std::string message = {};
  bool retryable = false;
};

// One message as the service stored it.
struct ServiceMessage {
  std::string message_id;
  std::string client_message_id;
  std::uint64_t sender_uin = 0;
  std::uint64_t recipient_uin = 0;
  std::string text;
  std::int64_t sent_at_ms = 0;
  std::size_t accept_count = 0;    // acceptances sent to the sender (resends included)
  std::size_t delivery_count = 0;  // MessageEvents sent to the recipient
  bool delivered = false;          // the recipient acknowledged it
};

// One client frame as the service received it.
struct ClientFrame {
  std::size_t connection = 0;  // the stand-in WebSocket's index
  std::uint64_t uin = 0;       // the account of the connection, 0 before a good hello
  v1::Envelope envelope;
};

class StandInService;

class StandInProtocol {
 public:
  // Serves every WebSocket the service accepts from now on. Session tokens are those the
  // service's account API issued, and those added with AddSession.
  explicit StandInProtocol(StandInService& service);
  ~StandInProtocol();
  StandInProtocol(const StandInProtocol&) = delete;
  StandInProtocol& operator=(const StandInProtocol&) = delete;

  // ---- Accounts and their data ----
  void AddSession(std::string token, std::uint64_t uin);
  // The contact list sent after each hello of the account (an empty one until this is called).
  void SetContacts(std::uint64_t uin, std::vector<v1::Contact> contacts);
  void SetProfile(std::uint64_t uin, v1::UserProfile profile, std::uint64_t revision);
  // Changes every hello before it goes out (to break the client's safety rules, say).
  void EditHello(std::function<void(v1::ServerHello&)> edit);

  // ---- Script ----
  void AddRule(FrameRule rule);
  // While silent nothing is answered at all, the hello included; connections stay open.
  void SetSilent(bool silent);

  // ---- Pushes, from the test thread ----
  // A message from another account, stored and delivered like a sent one: at once when the
  // recipient is online, else after its next hello. Returns the server message ID.
  std::string DeliverMessage(std::uint64_t sender_uin, std::uint64_t recipient_uin, std::string text);
  // Sends the stored message's event to the recipient's connections again.
  void Redeliver(std::string_view message_id);
  // A contact request from one account to another, stored and handed to the recipient at once
  // when it is online, and again after each of its hellos until the recipient answers it.
  // Returns the request ID.
  std::string RequestAuthorization(std::uint64_t requester_uin, std::uint64_t recipient_uin, std::string message);
  // The recipient acknowledges the stored message as its own client would: the sender is told it
  // was delivered. False for an unknown or already delivered message.
  bool ConfirmDelivery(std::string_view message_id);
  // From now on messages to this account are confirmed as delivered right after their acceptance,
  // for recipients that have no client of their own.
  void ConfirmDeliveriesFor(std::uint64_t recipient_uin);
  // Client frames of this payload case are logged but take effect only when released, in arrival
  // order (also those of connections that ended meanwhile). Returns how many were released.
  void HoldFrames(v1::Envelope::PayloadCase payload);
  std::size_t ReleaseFrames(v1::Envelope::PayloadCase payload);
  // Raw bytes as one binary message to every open connection of the account.
  void Push(std::uint64_t uin, std::string frame);
  void DropConnections(std::uint64_t uin);
  // SessionRevokedEvent, then a close frame, to every open connection of the account.
  void RevokeSession(std::uint64_t uin);

  // ---- What happened ----
  std::vector<ClientFrame> Received() const;
  std::vector<ClientFrame> ReceivedOf(v1::Envelope::PayloadCase payload) const;
  // Waits until count frames of the payload case have arrived; false on timeout.
  bool WaitForReceived(v1::Envelope::PayloadCase payload, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  std::vector<ServiceMessage> Messages() const;
  std::optional<ServiceMessage> FindMessage(std::string_view message_id) const;
  // Waits until the recipient acknowledged that many messages in all; false on timeout.
  bool WaitForDeliveredCount(std::size_t count, std::chrono::milliseconds timeout) const;
  // Good hellos answered so far.
  std::size_t Hellos() const;
  bool WaitForHellos(std::size_t count, std::chrono::milliseconds timeout) const;
  // The presence each account last set.
  std::optional<v1::PresenceStatus> PresenceOf(std::uint64_t uin) const;
  // Authorization requests answered with EVENT_PROCESSED, in order.
  std::vector<std::string> ProcessedAuthorizations() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelk::testing
