/*
 * Implements both sides of the coordinator's shared state. Screen-thread calls check their input,
 * store it under state_mutex (presence slot, operation queue, shown conversation) or in the
 * history, then wake the worker through both wake_cv and wake_signal. Worker-side helpers read and
 * consume that state under the same lock. Stop requests the stop, moves the thread out under the
 * lock and joins it after releasing the lock, since the worker's helpers take state_mutex
 * themselves.
 */
#include "session/session_coordinator.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "model/profile_validation.h"
#include "model/validators.h"
#include "service/secret_helpers.h"
#include "session/reconnect.h"

namespace zelk::tui {
namespace {

// SetPresence accepts 0 through this value and casts it straight to Presence.
constexpr std::uint32_t kHighestPresence = 7;
// Only an upper bound: an empty contact request text passes.
constexpr std::size_t kMaxContactRequestBytes = 1024;

constexpr std::string_view kNotRunning = "The live session is not running.";

// Wall-clock time, so the stored timestamp is comparable across runs, unlike steady_clock.
std::int64_t UnixMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SessionCoordinator::SessionCoordinator(SessionCoordinatorConfig session_config, SessionEventSink event_sink)
    : config(std::move(session_config)), sink(std::move(event_sink)) {}

SessionCoordinator::~SessionCoordinator() {
  // Joining first means the worker no longer reads the token when it is wiped.
  Stop();
  SecureClear(config.session_token);
}

bool SessionCoordinator::Start(std::string& error) {
  // The lock is held across the joinable check and the assignment of worker, so two concurrent
  // Starts, or a Start racing a Stop, cannot both see no thread.
  std::lock_guard lock(state_mutex);
  if (worker.joinable()) {
    error = "The live session was already started.";
    return false;
  }
  if (!IsValidUin(config.uin)) {
    error = "The session UIN is invalid.";
    return false;
  }
  if (config.display_name.empty()) {
    error = "The session display name is missing.";
    return false;
  }
  if (config.client_version.empty() || config.client_version.size() > kMaxClientVersionBytes) {
    error = "The client version must be between 1 and 64 bytes.";
    return false;
  }
  if (config.history == nullptr) {
    error = "The session history is not available.";
    return false;
  }
  if (config.liveness_timeout_ms < 0) {
    error = "The liveness timeout must not be negative.";
    return false;
  }
  if (config.route_poll_interval_ms <= 0) {
    error = "The route poll interval must be positive.";
    return false;
  }
  if (!IsOpaqueToken(config.session_token)) {
    error = "The session token is malformed.";
    return false;
  }
  // Set before the thread exists, so an operation queued right after Start returns is accepted,
  // and so any ClearRunning by a worker that ends at once is not overwritten afterwards; undone
  // when thread creation throws.
  running = true;
  try {
    worker = std::jthread([this](std::stop_token stop) { RunWorker(std::move(stop)); });
  } catch (const std::system_error&) {
    running = false;
    error = "The session worker could not be started.";
    return false;
  }
  error.clear();
  return true;
}

bool SessionCoordinator::Start() {
  std::string ignored;
  return Start(ignored);
}

void SessionCoordinator::Stop() {
  // Receives the thread so that it is joined outside state_mutex; joining under the lock could
  // block forever on a worker waiting for that lock in one of its helpers.
  std::jthread stopping;
  {
    std::lock_guard lock(state_mutex);
    if (!worker.joinable()) {
      return;
    }
    worker.request_stop();
    // Afterwards worker is not joinable, so a second Stop returns early and Start may be called
    // again.
    stopping = std::move(worker);
  }
  // wake_cv's wait_until also wakes on the stop token; wake_signal turns a worker blocked on its
  // connection.
  wake_cv.notify_all();
  wake_signal.Notify();
  stopping.join();
}

bool SessionCoordinator::SetPresence(std::uint32_t presence, std::string& error) {
  if (presence > kHighestPresence) {
    error = "The requested presence is invalid.";
    return false;
  }
  {
    std::lock_guard lock(state_mutex);
    desired_presence = static_cast<Presence>(presence);
    // The flag stays set until PresenceSubmitted sees this same value go out.
    presence_dirty = true;
  }
  wake_cv.notify_all();
  wake_signal.Notify();
  error.clear();
  return true;
}

void SessionCoordinator::ShowConversation(std::uint64_t peer_uin) {
  {
    std::lock_guard lock(state_mutex);
    // Showing the same conversation again sets no flag and sends no wake.
    if (peer_uin == shown_conversation) return;
    shown_conversation = peer_uin;
    shown_conversation_changed = true;
    // 0 (no conversation) is never recorded, and the find keeps each UIN in the list once.
    if (peer_uin != 0 &&
        std::find(conversations_read.begin(), conversations_read.end(), peer_uin) == conversations_read.end()) {
      conversations_read.push_back(peer_uin);
    }
  }
  // Turns a worker that waits on its connection; the reconnect wait does not watch this, and the
  // next connection starts from the slot anyway.
  wake_signal.Notify();
}

bool SessionCoordinator::SendMessage(std::uint64_t recipient_uin, std::string body,
                                     std::string& client_message_id, std::string& error) {
  client_message_id.clear();
  // Messages to oneself are refused along with invalid UINs.
  if (!IsValidUin(recipient_uin) || recipient_uin == config.uin) {
    error = "The recipient UIN is invalid.";
    return false;
  }
  if (body.empty() || body.size() > kMaxMessageBodyBytes || !IsValidUtf8(body)) {
    error = "The message must be valid UTF-8 between 1 byte and 16 KiB.";
    return false;
  }
  client_message_id = GenerateUuidV4();
  // An empty ID is how generation failure is reported.
  if (client_message_id.empty()) {
    error = "A cryptographically random message ID could not be generated.";
    return false;
  }
  ChatMessage message;
  message.client_message_id = client_message_id;
  message.sender_uin = config.uin;
  message.recipient_uin = recipient_uin;
  message.body = std::move(body);
  message.unix_milliseconds = UnixMillisecondsNow();
  message.delivery_state = DeliveryState::kPending;

  // The history serializes its own operations; no coordinator lock is held here. A refusal
  // without a sentence must not leave the caller's earlier text standing.
  error.clear();
  bool inserted = false;
  // RecordOutgoing can succeed without inserting when the ID already exists; only a real insert
  // wakes the worker.
  if (config.history != nullptr && config.history->RecordOutgoing(message, inserted, error) && inserted) {
    wake_cv.notify_all();
    wake_signal.Notify();
    error.clear();
    return true;
  }
  // Checked again because SendMessage works without Start, which is where a null history would
  // otherwise be refused.
  if (config.history == nullptr) {
    error = "The session history is not available.";
  } else if (error.empty()) {
    error = "The outgoing message ID already exists.";
  }
  client_message_id.clear();
  return false;
}

bool SessionCoordinator::EnqueueOperation(PendingOperation operation, std::string& error) {
  {
    std::lock_guard lock(state_mutex);
    if (!running) {
      error = kNotRunning;
      return false;
    }
    // Bounds the queue at kMaxQueuedOperations; the 129th pending request is refused.
    if (operation_queue.size() >= kMaxQueuedOperations) {
      error = "Too many profile or directory operations are queued.";
      return false;
    }
    operation.sequence = next_sequence++;
    // A zero sequence is never queued, so a queued operation never carries the default sequence of
    // an unqueued PendingOperation.
    if (operation.sequence == 0) {
      error = "The local operation sequence was exhausted.";
      return false;
    }
    operation_queue.push_back(std::move(operation));
  }
  wake_cv.notify_all();
  wake_signal.Notify();
  error.clear();
  return true;
}

bool SessionCoordinator::RequestProfile(std::uint64_t profile_uin, std::string& error) {
  // 0 asks for the own profile, so it skips the UIN check.
  if (profile_uin != 0 && !IsValidUin(profile_uin)) {
    error = "The profile UIN is invalid.";
    return false;
  }
  PendingOperation operation;
  operation.kind = OperationKind::kProfileGet;
  operation.uin = profile_uin;
  return EnqueueOperation(std::move(operation), error);
}

bool SessionCoordinator::UpdateProfile(ProfileRecord profile, std::string& error) {
  if (!ValidateProfile(profile, config.uin, /*require_loaded_revision=*/true, error)) {
    return false;
  }
  PendingOperation operation;
  operation.kind = OperationKind::kProfileUpdate;
  operation.profile = std::move(profile);
  return EnqueueOperation(std::move(operation), error);
}

bool SessionCoordinator::SearchDirectory(DirectoryQuery query, std::string& error) {
  if (!ValidateDirectorySearch(query, error)) {
    return false;
  }
  PendingOperation operation;
  operation.kind = OperationKind::kDirectorySearch;
  operation.query = std::move(query);
  return EnqueueOperation(std::move(operation), error);
}

bool SessionCoordinator::RequestContact(std::uint64_t contact_uin, std::string message, std::string& error) {
  if (!IsValidUin(contact_uin) || contact_uin == config.uin || message.size() > kMaxContactRequestBytes ||
      !IsValidUtf8(message)) {
    error = "The contact request is invalid.";
    return false;
  }
  PendingOperation operation;
  operation.kind = OperationKind::kContactRequest;
  operation.uin = contact_uin;
  operation.text = std::move(message);
  return EnqueueOperation(std::move(operation), error);
}

bool SessionCoordinator::DecideAuthorization(std::string authorization_request_id, bool accept,
                                             std::string& error) {
  if (!IsCanonicalUuid(authorization_request_id)) {
    error = "The contact authorization request is invalid.";
    return false;
  }
  PendingOperation operation;
  operation.kind = OperationKind::kAuthorizationDecision;
  operation.text = std::move(authorization_request_id);
  operation.accept = accept;
  return EnqueueOperation(std::move(operation), error);
}

bool SessionCoordinator::CheckRoute() {
  try {
    // An empty route_check falls back to the kept route_tables.
    return config.route_check ? config.route_check() : route_tables.HasDefaultRoute();
  } catch (...) {
    // A check that cannot decide must not keep the session offline.
    return true;
  }
}

void SessionCoordinator::EmitEvent(const SessionEvent& event) {
  if (sink) {
    sink(event);
  }
}

bool SessionCoordinator::CopyFrontOperation(PendingOperation& operation) {
  std::lock_guard lock(state_mutex);
  if (operation_queue.empty()) {
    return false;
  }
  // A copy, so the operation stays at the front until PopFrontOperation removes it; nothing is
  // lost between the copy and the pop.
  operation = operation_queue.front();
  return true;
}

void SessionCoordinator::PopFrontOperation(std::uint64_t sequence) {
  std::lock_guard lock(state_mutex);
  // The sequence match removes only the operation the worker copied; a mismatch or empty queue
  // leaves the queue as it is.
  if (!operation_queue.empty() && operation_queue.front().sequence == sequence) {
    operation_queue.pop_front();
  }
}

bool SessionCoordinator::TakePresenceChange(Presence& presence) {
  std::lock_guard lock(state_mutex);
  // Does not clear the flag; only PresenceSubmitted does, once the sent value is confirmed.
  if (!presence_dirty) {
    return false;
  }
  presence = desired_presence;
  return true;
}

void SessionCoordinator::PresenceSubmitted(Presence presence) {
  std::lock_guard lock(state_mutex);
  // If SetPresence moved the slot on while the old value was being sent (say online sent, away now
  // wanted), the flag stays set and the newer value goes out next.
  if (desired_presence == presence) {
    presence_dirty = false;
  }
}

void SessionCoordinator::MarkPresenceDirty() {
  std::lock_guard lock(state_mutex);
  presence_dirty = true;
}

bool SessionCoordinator::TakeShownConversations(std::uint64_t& shown, std::vector<std::uint64_t>& read) {
  std::lock_guard lock(state_mutex);
  if (!shown_conversation_changed) return false;
  // The flag is cleared and the read list moved out, leaving it empty for the next round of shown
  // conversations.
  shown_conversation_changed = false;
  shown = shown_conversation;
  read = std::exchange(conversations_read, {});
  return true;
}

void SessionCoordinator::ClearRunning() {
  std::lock_guard lock(state_mutex);
  running = false;
}

void SessionCoordinator::EndAsStopped() {
  // The running flag is cleared before the event, so a sink reacting to it sees new operations
  // refused.
  ClearRunning();
  EmitEvent(SessionEvent{SessionEventKind::kStopped, "The session stopped.", nullptr});
}

void SessionCoordinator::EndWithError(std::string text, std::shared_ptr<const AppModel> snapshot) {
  // No hello follows: this coordinator is not started again (the interface makes a new one), so
  // the token's use has ended, whether the service refused it or the session failed otherwise. The
  // screen thread reads it only in Start, which waits for this thread's join.
  SecureClear(config.session_token);
  ClearRunning();
  EmitEvent(SessionEvent{SessionEventKind::kError, std::move(text), std::move(snapshot)});
}

}  // namespace zelk::tui
