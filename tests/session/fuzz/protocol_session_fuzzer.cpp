// libFuzzer target: server frames fed to a ready protocol session, handled the way the session
// worker handles them, with the session's and the model's invariants checked after every frame.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "model/app_model.h"
#include "model/records.h"
#include "proto/protobuf_runtime.h"
#include "session/protocol_session.h"
#include "tests/session/fuzz/fuzz_session_setup.h"

namespace {

using zelk::tui::AppModel;
using zelk::tui::FrameResult;
using zelk::tui::ProtocolSession;

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
void Require(bool condition) {
  if (!condition) std::abort();
}

// After every frame: contacts stay within their cap, each has a valid UIN that is not the user's
// own and appears once, and none is mobile while offline or invisible. Messages have a non-empty
// bounded body and a positive time, and any server message ID they carry is unique. Directory
// results and pending requests stay within their caps.
void CheckModel(const AppModel& model) {
  Require(model.contacts.size() <= zelk::tui::kMaxContacts);
  std::set<std::uint64_t> uins;
  for (const zelk::tui::ContactEntry& contact : model.contacts) {
    Require(zelk::tui::IsValidUin(contact.uin) && contact.uin != model.own_uin);
    Require(uins.insert(contact.uin).second);
    if (contact.presence == zelk::tui::Presence::kOffline || contact.presence == zelk::tui::Presence::kInvisible) {
      Require(!contact.mobile);
    }
  }
  std::set<std::string> server_ids;
  for (const zelk::tui::ChatMessage& message : model.messages) {
    Require(!message.body.empty() && message.body.size() <= zelk::tui::kMaxMessageBodyBytes);
    Require(message.unix_milliseconds > 0);
    // Together with the next check, exactly one of sender and recipient is the user's own UIN.
    Require(message.sender_uin == model.own_uin || message.recipient_uin == model.own_uin);
    Require(!(message.sender_uin == model.own_uin && message.recipient_uin == model.own_uin));
    if (!message.server_message_id.empty()) Require(server_ids.insert(message.server_message_id).second);
  }
  Require(model.directory_results.size() <= zelk::tui::kMaxDirectoryResults);
  Require(model.pending_requests.size() <= zelk::tui::kMaxPendingRequests);
  // Pending requests must be ordered by time with ties allowed: stamps 5, 5, 9 pass, while 5, 9, 7
  // abort.
  for (std::size_t i = 1; i < model.pending_requests.size(); ++i) {
    Require(model.pending_requests[i - 1].unix_milliseconds <= model.pending_requests[i].unix_milliseconds);
  }
}

// A frame result may not be both fatal and retryable, or fatal and handled. It carries at most one
// status text and one incoming message, and the session's queues stay within their caps.
void CheckResult(const FrameResult& result, ProtocolSession& session, std::uint64_t& next_request) {
  Require(!(result.fatal && result.retry));
  Require(!(result.fatal && result.handled));
  Require(result.status_texts.size() <= 1);
  Require(result.incoming_messages.size() <= 1);
  Require(session.pending_messages.size() <= zelk::tui::kMaxPendingMessageSends);
  Require(session.pending_operations.size() <= zelk::tui::kMaxAwaitedOperations);
  Require(session.unacknowledged_message_ids.size() <= zelk::tui::kMaxUnacknowledgedMessages);
  CheckModel(session.model);
  // After a fatal or retry result the worker drops the session, so no acknowledgements are
  // encoded.
  if (result.fatal || result.retry) return;
  // What the worker does next: acknowledge processed results and stored messages.
  for (const std::string& id : result.processed_authorization_ids) {
    // Pre-increment gives each ack a new numbered ID; the first ack of an input uses 2 because
    // next_request starts at 1.
    Require(!session.EncodeProcessedAck(id, zelk::tui::testframes::NumberedUuid(++next_request), 1).empty());
  }
  for (const zelk::tui::ChatMessage& message : result.incoming_messages) {
    // Each reported incoming message must already be stored in the model with the same body before
    // its delivery ack is encoded.
    const zelk::tui::ChatMessage* stored = session.model.FindMessageByServerId(message.server_message_id);
    Require(stored != nullptr && stored->body == message.body);
    Require(!session
                 .EncodeDeliveredAck(message.server_message_id,
                                     zelk::tui::testframes::NumberedUuid(++next_request), 1)
                 .empty());
  }
}

}  // namespace

// Runs once before any input; protobuf logging is silenced for the whole run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  zelk::tui::SilenceProtobufLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk::tui::testframes;
  AppModel model(kOwnUin, "Me",
                 zelk::tui::SessionRoute{std::string(zelk::tui::kDefaultAuthorityHost), "", "primary"});
  ProtocolSession session(model, SessionConfig());
  // The setup does not depend on the input, so a failure here would abort every input alike.
  Require(zelk::tui::fuzzing::PrepareSession(model, session));
  std::uint64_t next_request = 1;
  // An empty input yields no frames and exercises only the setup.
  for (const std::string_view frame : zelk::tui::fuzzing::SplitFrames(data, size)) {
    const FrameResult result = session.HandleServerFrame(frame.data(), frame.size());
    CheckResult(result, session, next_request);
    // The worker ends or drops the connection, and with it this session.
    if (result.fatal || result.retry) break;
  }
  return 0;
}
