// The session worker: connection attempts one after another, each with a route check, a route
// probe, a fresh model rebuilt from the history and a hello; once connected, a turn loop that
// sends the presence slot, one queued operation and the outbox, receives and applies server
// frames, stores what they bring before acknowledging it, and keeps the connection alive with
// heartbeats; between attempts a growing, randomized wait.
#include "session/session_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/app_model.h"
#include "service/curl_session_connection.h"
#include "service/secret_helpers.h"
#include "service/session_connection.h"
#include "session/protocol_session.h"
#include "session/reconnect.h"
#include "session/session_coordinator.h"

namespace zelk::tui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSendTimeoutMs = 5000;
constexpr auto kReceiveSlice = std::chrono::milliseconds(250);
constexpr std::size_t kReceiveLimitBytes = 65536;
constexpr std::uint64_t kRestoreMessageLimit = 5000;
constexpr std::uint64_t kPendingBatch = 128;
constexpr std::int64_t kShortestLivenessMs = 5000;
constexpr std::int64_t kLongestLivenessMs = 15000;
constexpr std::string_view kClientName = "ZELK2 Unix TUI";

constexpr std::string_view kNoRoute = "No active default network route.";
constexpr std::string_view kConnectionLost = "The connection was lost.";
// Ends the fatal sentence of a history operation that failed without saying why.
constexpr std::string_view kHistoryFailed = "The history operation failed.";

std::int64_t UnixMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HistoryFailure(std::string_view prefix, const std::string& reason) {
  std::string text(prefix);
  text += reason.empty() ? kHistoryFailed : std::string_view(reason);
  return text;
}

// now + timeout, held at the clock's end when the sum would not fit, so that no configured timeout
// can wrap round into the past.
Clock::time_point DeadlineAfter(Clock::time_point now, std::chrono::milliseconds timeout) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return timeout >= room ? Clock::time_point::max() : now + timeout;
}

// Puts sentences after text; a text from below that does not end a sentence is ended first.
void AppendSentences(std::string& text, std::string_view sentences) {
  if (!text.empty()) {
    const char last = text.back();
    text += (last == '.' || last == '!' || last == '?') ? " " : ". ";
  }
  text += sentences;
}

}  // namespace

std::string LostAnswersNotice(const AwaitedAnswers& lost) {
  // One sentence pair per kind of request, in the order of the operation kinds: what was lost and
  // what brings it back.
  const std::pair<bool, std::string_view> sentences[] = {
      {lost.own_profile, "The answer to your profile request was lost. Reload your profile."},
      {lost.other_profile, "The answer to the profile request was lost. Open the profile again."},
      {lost.profile_save,
       "The answer to your profile save was lost. Reload your profile to see whether it was saved."},
      {lost.directory_search, "The answer to the directory search was lost. Search again."},
      {lost.contact_request, "The answer to your contact request was lost. Send it again."},
      {lost.authorization_decision,
       "The answer to your authorization decision was lost. Answer the request again if it is still listed."},
  };
  std::string notice;
  for (const auto& [awaited, sentence] : sentences) {
    if (!awaited) continue;
    if (!notice.empty()) notice += ' ';
    notice += sentence;
  }
  return notice;
}

std::chrono::milliseconds LivenessTimeout(std::int64_t configured_ms, std::uint32_t heartbeat_seconds) {
  if (configured_ms > 0) {
    return std::chrono::milliseconds(configured_ms);
  }
  const std::int64_t derived = static_cast<std::int64_t>(heartbeat_seconds / 2) * 1000;
  return std::chrono::milliseconds(std::clamp(derived, kShortestLivenessMs, kLongestLivenessMs));
}

bool RestoreHistoryMessage(AppModel& model, const ChatMessage& message) {
  if (model.ImportStoredMessage(message)) {
    return false;
  }
  // The history keeps client message IDs unique per sender, the model across every message: a
  // peer may send a message under the ID of an own one it received, and the history stores both.
  // Such a message stays out of the model; it would otherwise end every session from then on.
  const std::uint64_t sender_uin = message.sender_uin;
  const bool held_by_another_sender =
      model.IsClientMessageIdUsed(message.client_message_id) &&
      model.messages.FindClientId(message.client_message_id, [sender_uin](const ChatMessage& held) {
        return held.sender_uin == sender_uin;
      }) == MessageList::kNone;
  return !held_by_another_sender;
}

// The state of the worker thread. Lives on that thread only; reaches the screen thread through
// the coordinator's guarded members and the events.
class SessionCoordinator::Worker {
 public:
  Worker(SessionCoordinator& coordinator, std::stop_token stop)
      : owner_(coordinator),
        config_(coordinator.config),
        stop_(std::move(stop)),
        random_(std::random_device{}()),
        backoff_(config_.backoff_initial_ms, config_.backoff_max_ms, config_.backoff_jitter_ms),
        provider_(config_.connection_provider != nullptr ? config_.connection_provider
                                                          : MakeCurlSessionConnectionProvider()) {}

  void Run() {
    while (true) {
      const Flow flow = Attempt();
      if (flow == Flow::kFatal) {
        owner_.EndWithError(std::move(fatal_text_), std::move(fatal_snapshot_));
        if (online_phase_ && connection_ != nullptr) {
          connection_->Close();
        }
        ReleaseAttempt();
        provider_.reset();
        return;
      }
      if (flow == Flow::kLeave) {
        if (online_phase_ && connection_ != nullptr) {
          connection_->Close();
        }
        // The answers this connection still owed never come: no later connection knows its
        // requests. The user hears which, and what to do, now and again once the session is back.
        if (session_) lost_answers_.Merge(session_->Awaited());
        ReleaseAttempt();
        if (!stop_.stop_requested()) {
          std::string text = drop_text_.empty() ? std::string(kConnectionLost) : drop_text_;
          if (lost_answers_.Any()) AppendSentences(text, LostAnswersNotice(lost_answers_));
          owner_.EmitEvent(SessionEvent{SessionEventKind::kReconnecting, std::move(text), nullptr});
          const std::int64_t delay = backoff_.NextDelay(static_cast<std::uint32_t>(random_()));
          if (owner_.WaitForReconnect(stop_, static_cast<std::uint64_t>(delay), route_was_down_)) {
            continue;
          }
        }
      }
      // A stop was requested.
      if (online_phase_ && connection_ != nullptr) {
        connection_->Close();
      }
      ReleaseAttempt();
      owner_.EndAsStopped();
      provider_.reset();
      return;
    }
  }

 private:
  enum class Flow { kContinue, kLeave, kFatal, kStop };

  Flow Fatal(std::string text) {
    fatal_text_ = std::move(text);
    return Flow::kFatal;
  }

  Flow Leave(std::string_view text) {
    drop_text_ = text;
    return Flow::kLeave;
  }

  void ReleaseAttempt() {
    connection_.reset();
    session_.reset();
  }

  void Emit(SessionEventKind kind, std::string text) {
    unread_cleared_unsent_ = false;
    owner_.EmitEvent(SessionEvent{kind, std::move(text), std::make_shared<const AppModel>(model_)});
  }

  // The contact whose conversation the screen shows is the selected one, so that what it sends is
  // read as it arrives and everyone else's counts as unread; every conversation the screen showed
  // since the last look is read up to now. Done after each rebuild, at each turn and around each
  // frame, since the service's contact list moves the selection and a contact may be created for
  // the shown peer (a rebuilt model knows only the peers of stored messages).
  void FollowShownConversation() {
    std::vector<std::uint64_t> read;
    owner_.TakeShownConversations(shown_uin_, read);
    for (const std::uint64_t uin : read) MarkRead(uin);
    MarkRead(shown_uin_);
    if (!model_.SelectContactByUin(shown_uin_, false)) model_.selected_contact = kNoContactSelected;
  }

  void MarkRead(std::uint64_t uin) {
    const ContactEntry* contact = model_.FindContact(uin);
    if (contact == nullptr || contact->unread_count == 0) return;
    model_.SelectContactByUin(uin, true);
    unread_cleared_unsent_ = true;
  }

  bool Send(const std::string& frame) { return connection_->Send(frame, kSendTimeoutMs, drop_text_); }

  // The working model anew from the newest stored messages, with the unread counts and the
  // service's answers of the model it replaces, and the shown conversation selected.
  Flow RebuildModel() {
    // The worker lets go of the replaced model's messages before the history's are loaded.
    AppModel replaced = std::exchange(
        model_, AppModel(config_.uin, config_.display_name,
                         SessionRoute{std::string(kDefaultAuthorityHost), std::string(), std::string(kDefaultRouteId)}));
    replaced.messages = MessageList();
    // A load refused without a sentence leaves this text standing; a successful one empties it.
    std::string restore_error(kHistoryFailed);
    const std::vector<ChatMessage> stored = config_.history->LoadRecent(kRestoreMessageLimit, restore_error);
    if (!restore_error.empty()) {
      return Fatal("Protected history recovery failed: " + restore_error);
    }
    for (const ChatMessage& message : stored) {
      if (RestoreHistoryMessage(model_, message)) {
        return Fatal("Protected history contains an invalid message.");
      }
    }
    // The history keeps no read state, but a reconnect must not make unread messages look read,
    // nor take from the screen what the service answered before the drop.
    model_.TakeUnreadCounts(replaced.contacts);
    model_.KeepAnswersOf(std::move(replaced));
    FollowShownConversation();
    return Flow::kContinue;
  }

  // One connection attempt, up to the moment it leaves the connection, ends the worker or sees a
  // stop request.
  Flow Attempt() {
    online_phase_ = false;
    if (stop_.stop_requested()) {
      return Flow::kStop;
    }
    if (has_been_online_) {
      owner_.EmitEvent(SessionEvent{SessionEventKind::kReconnecting, "Reconnecting to the service.", nullptr});
    } else {
      owner_.EmitEvent(SessionEvent{SessionEventKind::kConnecting, "Connecting to the service.", nullptr});
    }

    drop_text_.clear();
    const bool route_ok = owner_.CheckRoute();
    route_was_down_ = !route_ok;
    RouteProbeResult probe;
    if (route_ok) {
      probe = provider_->ProbeRoute(config_.endpoint);
    } else {
      probe.error = kNoRoute;
    }
    if (probe.ok) {
      connection_ = provider_->Connect(config_.endpoint, drop_text_);
    } else {
      drop_text_ = probe.error;
    }

    // The model is rebuilt whether or not a connection opened, so that every attempt starts from
    // what the history holds.
    session_.reset();
    if (const Flow rebuilt = RebuildModel(); rebuilt != Flow::kContinue) {
      return rebuilt;
    }

    session_.emplace(model_, ProtocolSessionConfig{config_.uin, std::string(kClientName), config_.client_version,
                                                   std::string(kDefaultAuthorityHost),
                                                   std::string(kDefaultRouteId)});
    std::string hello = session_->EncodeClientHello(config_.session_token);
    const bool sent = connection_ != nullptr && connection_->IsOpen() && !hello.empty() && Send(hello);
    SecureClear(hello);
    if (!sent) {
      return Flow::kLeave;
    }
    return Online();
  }

  Flow Online() {
    online_phase_ = true;
    submitted_client_ids_.clear();
    owner_.MarkPresenceDirty();  // every new connection announces the current presence
    awaiting_heartbeat_answer_ = false;
    message_submitted_ = false;
    online_announced_ = false;
    next_heartbeat_at_ = Clock::time_point::max();
    liveness_deadline_ = Clock::time_point::max();
    // A receive cut short because the screen thread handed over work goes on with what is left of
    // its slice after the turn, so that the idle and heartbeat rules see whole slices as before.
    bool resume_slice = false;
    Clock::time_point slice_end;

    while (true) {
      if (stop_.stop_requested()) {
        return Flow::kStop;
      }
      if (!owner_.CheckRoute()) {
        route_was_down_ = true;
        return Leave(kNoRoute);
      }
      FollowShownConversation();
      if (unread_cleared_unsent_ && online_announced_) {
        // The screen hears of a count it showed read; the status line keeps what it says.
        Emit(SessionEventKind::kUpdated, std::string());
      }
      if (session_->ready && !awaiting_heartbeat_answer_) {
        for (Flow (Worker::*step)() : {&Worker::PresenceStep, &Worker::OperationStep, &Worker::PendingMessageStep}) {
          if (const Flow flow = (this->*step)(); flow != Flow::kContinue) {
            return flow;
          }
        }
      }
      const Clock::time_point now = Clock::now();
      if (!resume_slice) {
        slice_end = now + kReceiveSlice;
      }
      const auto left = std::max<std::int64_t>(
          1, std::chrono::ceil<std::chrono::milliseconds>(slice_end - now).count());
      const ReceiveResult received =
          connection_->ReceiveOrWake(kReceiveLimitBytes, left, owner_.wake_signal.Descriptor());
      // Drained after the receive and before the next turn's steps: whatever is handed over from
      // here on leaves the descriptor readable again, so no hand-over is missed.
      const bool woken = owner_.wake_signal.Drain();
      resume_slice = received.status == ReceiveStatus::kTimedOut && woken && Clock::now() < slice_end;
      if (resume_slice) {
        continue;
      }
      if (const Flow flow = HandleReceived(received); flow != Flow::kContinue) {
        return flow;
      }
    }
  }

  Flow PresenceStep() {
    Presence presence = Presence::kOffline;
    if (!owner_.TakePresenceChange(presence)) {
      return Flow::kContinue;
    }
    const std::string frame = session_->EncodePresenceUpdate(presence, GenerateUuidV4(), UnixMillisecondsNow());
    if (frame.empty() || !Send(frame)) {
      return Flow::kLeave;
    }
    // A change made while this frame was on its way stays marked and goes out next turn.
    owner_.PresenceSubmitted(presence);
    model_.SetSelectedStatus(presence);
    Emit(SessionEventKind::kUpdated, "Presence was submitted to the service.");
    return Flow::kContinue;
  }

  Flow OperationStep() {
    PendingOperation operation;
    if (!owner_.CopyFrontOperation(operation)) {
      return Flow::kContinue;
    }
    const std::string request_id = GenerateUuidV4();
    if (request_id.empty()) {
      return Fatal("A secure operation ID could not be generated.");
    }
    drop_text_.clear();
    std::string frame;
    std::string status;
    switch (operation.kind) {
      case OperationKind::kProfileGet:
        frame = session_->EncodeProfileGet(operation.uin, request_id, drop_text_);
        status = operation.uin != 0 ? "Loading the selected profile." : "Loading your profile.";
        break;
      case OperationKind::kProfileUpdate:
        frame = session_->EncodeProfileUpdate(operation.profile, request_id, drop_text_);
        status = "Saving your profile.";
        break;
      case OperationKind::kDirectorySearch:
        frame = session_->EncodeDirectorySearch(operation.query, request_id, drop_text_);
        status = "Searching the Global Directory.";
        break;
      case OperationKind::kContactRequest:
        frame = session_->EncodeContactRequest(operation.uin, operation.text, request_id, drop_text_);
        status = "Sending the contact request.";
        break;
      case OperationKind::kAuthorizationDecision:
        frame = session_->EncodeAuthorizationDecision(operation.text, operation.accept, request_id, drop_text_);
        status = operation.accept ? "Authorizing the contact request." : "Declining the contact request.";
        break;
    }
    if (frame.empty()) {
      // Refused locally: it would be refused again, so it leaves the queue; the connection stays.
      owner_.PopFrontOperation(operation.sequence);
      Emit(SessionEventKind::kUpdated,
           drop_text_.empty() ? std::string("The queued operation was rejected locally.") : drop_text_);
      drop_text_.clear();
      return Flow::kContinue;
    }
    if (!Send(frame)) {
      session_->ForgetUnsent(request_id);
      return Flow::kLeave;  // still queued: it goes out again on the next connection
    }
    owner_.PopFrontOperation(operation.sequence);
    Emit(SessionEventKind::kUpdated, std::move(status));
    return Flow::kContinue;
  }

  Flow PendingMessageStep() {
    // A load refused without a sentence leaves this text standing; a successful one empties it.
    drop_text_ = kHistoryFailed;
    const std::vector<ChatMessage> rows = config_.history->LoadPendingOutgoing(kPendingBatch, drop_text_);
    if (!drop_text_.empty()) {
      return Fatal("Pending message recovery failed: " + drop_text_);
    }
    for (const ChatMessage& row : rows) {
      if (submitted_client_ids_.count(row.client_message_id) != 0) {
        continue;
      }
      if (session_->pending_messages.size() >= kMaxPendingMessageSends) {
        // The rest waits until the service has accepted some of those on their way.
        return Flow::kContinue;
      }
      // The encoder appends the message to the selected contact; the selection is put back
      // afterwards, so that sending from the outbox never decides whose messages count as unread.
      const std::uint64_t selection = model_.selected_contact;
      if (!model_.SelectContactByUin(row.recipient_uin, false)) {
        continue;  // waits until the recipient is a contact of the model
      }
      const std::string request_id = GenerateUuidV4();
      const std::string frame = session_->EncodeMessageSend(row.recipient_uin, row.body, row.client_message_id,
                                                            request_id, row.unix_milliseconds, drop_text_);
      model_.selected_contact = selection;
      if (frame.empty()) {
        if (request_id.empty()) {
          return Flow::kLeave;  // no fault of the message: it stays pending for the next connection
        }
        if (const Flow flow = RejectRow(row); flow != Flow::kContinue) {
          return flow;
        }
        continue;
      }
      if (!Send(frame)) {
        return Flow::kLeave;
      }
      submitted_client_ids_.insert(row.client_message_id);
      message_submitted_ = true;
      next_heartbeat_at_ = std::min(next_heartbeat_at_, Clock::now());
      Emit(SessionEventKind::kUpdated, "A persisted message was submitted to the service.");
    }
    return Flow::kContinue;
  }

  // A stored message its encoder refuses would be refused on every connection: it fails for good
  // instead of holding up the outbox, and the connection stays.
  Flow RejectRow(const ChatMessage& row) {
    const std::string refusal = std::move(drop_text_);
    drop_text_.clear();
    if (!config_.history->MarkRejected(row.client_message_id, drop_text_)) {
      return Fatal(HistoryFailure("Outgoing rejection persistence failed: ", drop_text_));
    }
    if (!model_.MarkFailedByClientId(row.client_message_id)) {
      ChatMessage failed = row;
      failed.delivery_state = DeliveryState::kFailed;
      model_.ImportStoredMessage(std::move(failed));
    }
    Emit(SessionEventKind::kUpdated, refusal.empty() ? std::string("The message could not be encoded.") : refusal);
    return Flow::kContinue;
  }

  Flow HandleReceived(const ReceiveResult& received) {
    switch (received.status) {
      case ReceiveStatus::kTimedOut:
        return HandleIdle();
      case ReceiveStatus::kMessage:
        return HandleFrame(received.payload);
      case ReceiveStatus::kClosed:
      case ReceiveStatus::kError:
        break;
    }
    return Leave(received.error.empty() ? std::string_view("The WebSocket session closed.")
                                        : std::string_view(received.error));
  }

  Flow HandleIdle() {
    if (lost_answers_.Any() && session_->ready && online_announced_) {
      // The session is back and the frames that came with its hello are handled: the answers the
      // last connection lost are what the status line says, until something else happens.
      Emit(SessionEventKind::kUpdated, LostAnswersNotice(lost_answers_));
      lost_answers_ = AwaitedAnswers{};
    }
    const Clock::time_point now = Clock::now();
    if (awaiting_heartbeat_answer_) {
      if (now >= liveness_deadline_) {
        return Leave("The service did not answer the heartbeat before the liveness deadline.");
      }
      return Flow::kContinue;
    }
    if (!session_->ready || now < next_heartbeat_at_) {
      return Flow::kContinue;
    }
    const std::string frame = session_->EncodeHeartbeat(UnixMillisecondsNow());
    if (frame.empty() || !Send(frame)) {
      return Flow::kLeave;
    }
    liveness_deadline_ =
        DeadlineAfter(Clock::now(), LivenessTimeout(config_.liveness_timeout_ms, session_->heartbeat_interval_seconds));
    message_submitted_ = false;
    awaiting_heartbeat_answer_ = true;
    return Flow::kContinue;
  }

  Flow HandleFrame(const std::string& payload) {
    // What arrives counts against the conversation the screen shows now.
    FollowShownConversation();
    const FrameResult result = session_->HandleServerFrame(payload.data(), payload.size());
    FollowShownConversation();
    for (const std::string& client_message_id : result.rejected_client_ids) {
      drop_text_.clear();
      if (!config_.history->MarkRejected(client_message_id, drop_text_)) {
        return Fatal(HistoryFailure("Outgoing rejection persistence failed: ", drop_text_));
      }
    }
    if (result.fatal) {
      if (!result.rejected_client_ids.empty()) {
        // No later snapshot would bring the refused messages as failed: the error event carries
        // the model, in the state the error leaves it in.
        model_.SetConnectionState(ConnectionState::kError);
        fatal_snapshot_ = std::make_shared<const AppModel>(model_);
      }
      return Fatal(result.text.empty() ? std::string("The service ended the session.") : result.text);
    }
    if (result.retry) {
      return Leave(result.text.empty() ? std::string_view("The service requested a retry.")
                                       : std::string_view(result.text));
    }
    for (const std::string& authorization_id : result.processed_authorization_ids) {
      const std::string frame = session_->EncodeProcessedAck(authorization_id, GenerateUuidV4(), UnixMillisecondsNow());
      if (frame.empty()) {
        return Fatal("A contact authorization result could not be acknowledged.");
      }
      if (!Send(frame)) {
        return Flow::kLeave;
      }
    }
    const auto heartbeat_interval = std::chrono::seconds(session_->heartbeat_interval_seconds);
    if (session_->ready) {
      liveness_deadline_ = Clock::time_point::max();
      if (!message_submitted_) {
        next_heartbeat_at_ = Clock::now() + heartbeat_interval;
      }
    }
    for (const auto& [client_message_id, server_message_id] : result.accepted_messages) {
      drop_text_.clear();
      if (!config_.history->MarkServerAccepted(client_message_id, server_message_id, drop_text_)) {
        return Fatal(HistoryFailure("Outgoing acceptance persistence failed: ", drop_text_));
      }
    }
    for (const std::string& server_message_id : result.delivered_message_ids) {
      drop_text_.clear();
      if (!config_.history->MarkDelivered(server_message_id, drop_text_)) {
        return Fatal(HistoryFailure("Outgoing delivery persistence failed: ", drop_text_));
      }
    }
    if (!session_->ready) {
      return Flow::kContinue;
    }
    if (!online_announced_) {
      next_heartbeat_at_ = Clock::now() + heartbeat_interval;
      Emit(SessionEventKind::kOnline, "The session is online.");
      has_been_online_ = true;
      backoff_.Reset();
    } else if (!result.incoming_messages.empty()) {
      // Each message is durable before the service hears that it was delivered.
      for (const ChatMessage& message : result.incoming_messages) {
        bool inserted = false;
        drop_text_.clear();
        if (!config_.history->RecordIncoming(message, inserted, drop_text_)) {
          return Fatal(HistoryFailure("Incoming persistence failed: ", drop_text_));
        }
        const std::string frame =
            session_->EncodeDeliveredAck(message.server_message_id, GenerateUuidV4(), UnixMillisecondsNow());
        if (frame.empty() || !Send(frame)) {
          return Flow::kLeave;
        }
      }
      Emit(SessionEventKind::kIncomingPersisted, "Incoming messages were persisted before acknowledgement.");
    } else if (result.handled) {
      Emit(SessionEventKind::kUpdated,
           result.status_texts.empty() ? std::string("Session state updated.") : result.status_texts.back());
    }
    online_announced_ = true;
    awaiting_heartbeat_answer_ = false;  // any frame handled while ready answers the heartbeat
    return Flow::kContinue;
  }

  SessionCoordinator& owner_;
  const SessionCoordinatorConfig& config_;
  std::stop_token stop_;
  std::mt19937 random_;
  ReconnectBackoff backoff_;
  std::shared_ptr<SessionConnectionProvider> provider_;
  bool has_been_online_ = false;
  // The conversation the screen shows (0: none), through every reconnect.
  std::uint64_t shown_uin_ = 0;
  // A count read on the screen that no snapshot has carried yet.
  bool unread_cleared_unsent_ = false;
  // The answers that connections which ended still owed, until a session that is back says so.
  AwaitedAnswers lost_answers_;

  // One connection attempt.
  std::string drop_text_;
  std::string fatal_text_;
  std::shared_ptr<const AppModel> fatal_snapshot_;  // for the error event; null for most errors
  bool route_was_down_ = false;
  AppModel model_;
  std::optional<ProtocolSession> session_;
  std::unique_ptr<SessionConnection> connection_;
  bool online_phase_ = false;

  // One connection, from its hello on.
  std::unordered_set<std::string> submitted_client_ids_;
  bool awaiting_heartbeat_answer_ = false;
  Clock::time_point next_heartbeat_at_ = Clock::time_point::max();
  Clock::time_point liveness_deadline_ = Clock::time_point::max();
  bool message_submitted_ = false;
  bool online_announced_ = false;
};

void SessionCoordinator::RunWorker(std::stop_token stop) {
  {
    Worker session_worker(*this, std::move(stop));
    session_worker.Run();
  }
  // The hellos this thread encoded and sent carried the session token through the protocol
  // runtime and libcurl, whose frames are left behind on this stack.
  WipeUnusedStack();
}

}  // namespace zelk::tui
