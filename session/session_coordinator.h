// The interface's only handle on a signed-in live session. It owns the session worker thread and
// the small state through which the screen thread talks to that worker: a presence slot with a
// changed flag, a bounded queue of profile, directory and contact operations, a running flag and a
// sequence counter. Outgoing chat messages are stored in the history as pending; the history's
// pending rows are the outbox the worker drains.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/app_model.h"
#include "model/records.h"
#include "service/service_endpoint.h"
#include "service/session_connection.h"
#include "session/protocol_session.h"
#include "session/reconnect.h"
#include "session/session_event.h"
#include "session/wake_signal.h"
#include "storage/session_history.h"

namespace zelk::tui {

// Most operations waiting in the coordinator's queue.
inline constexpr std::size_t kMaxQueuedOperations = 128;
// Longest client version the hello can carry.
inline constexpr std::size_t kMaxClientVersionBytes = 64;

// What the interface hands to a new coordinator; read-only once moved in, but for the session
// token, which is wiped when the session ends with an error. The defaults are the values the
// interface uses.
struct SessionCoordinatorConfig {
  ServiceEndpoint endpoint;
  std::uint64_t uin = 0;
  std::string display_name;
  std::string session_token;  // secret; wiped when the session ends with an error, and by the destructor
  std::string client_version;
  std::shared_ptr<SessionHistory> history;
  std::int64_t backoff_initial_ms = 1000;  // below 1 counts as 1
  std::int64_t backoff_max_ms = 30000;     // below the initial delay counts as the initial delay
  std::int64_t backoff_jitter_ms = 500;    // negative counts as 0
  std::shared_ptr<SessionConnectionProvider> connection_provider;  // null: the libcurl provider
  std::int64_t liveness_timeout_ms = 0;  // 0: derived from the negotiated heartbeat interval
  std::function<bool()> route_check;     // empty: HasDefaultRoute
  std::int64_t route_poll_interval_ms = 250;
};

// One queued request; each kind fills only its own fields.
struct PendingOperation {
  std::uint64_t sequence = 0;
  OperationKind kind = OperationKind::kProfileGet;
  std::uint64_t uin = 0;
  std::string text;
  bool accept = false;
  ProfileRecord profile;
  DirectoryQuery query = [] {
    DirectoryQuery fresh;
    fresh.page_size = 20;
    return fresh;
  }();
};

class SessionCoordinator {
 public:
  // Moves both in; starts nothing.
  SessionCoordinator(SessionCoordinatorConfig session_config, SessionEventSink event_sink);
  // Stops and joins the worker, then wipes the session token; queued operations are dropped.
  ~SessionCoordinator();

  SessionCoordinator(const SessionCoordinator&) = delete;
  SessionCoordinator& operator=(const SessionCoordinator&) = delete;

  // Starts the worker. Refused, with a sentence and nothing changed, while a worker thread exists
  // (running, or ended on its own and not yet joined) or when the configuration cannot make a
  // session.
  bool Start(std::string& error);
  bool Start();
  // Requests a stop and joins the worker outside the state lock. Harmless without a worker.
  void Stop();

  // The following are called on the screen thread; on failure the error holds one sentence, on
  // success it is emptied.

  // Stores the wanted presence (0..7); the worker sends it when it is next online.
  bool SetPresence(std::uint32_t presence, std::string& error);
  // Checks the message and stores it in the history as pending with a new client message ID
  // (given back through client_message_id, emptied on failure). Works whether or not the
  // session runs.
  bool SendMessage(std::uint64_t recipient_uin, std::string body, std::string& client_message_id,
                   std::string& error);
  // The conversation the screen shows (0: none, as behind another view). The worker keeps that
  // contact selected in its model, so that what it sends is not counted as unread, and clears the
  // unread count of every conversation shown since it last looked. Works whether or not the
  // session runs; the next connection starts from it.
  void ShowConversation(std::uint64_t peer_uin);
  // Requests queued for the worker; refused while the session is not running.
  bool RequestProfile(std::uint64_t profile_uin, std::string& error);  // 0: the own profile
  bool UpdateProfile(ProfileRecord profile, std::string& error);
  bool SearchDirectory(DirectoryQuery query, std::string& error);
  bool RequestContact(std::uint64_t contact_uin, std::string message, std::string& error);
  bool DecideAuthorization(std::string authorization_request_id, bool accept, std::string& error);

  // The following are used by the session worker thread only.

  // The configured route check, else HasDefaultRoute (on the kept route_tables); an exception
  // escaping it counts as a route.
  bool CheckRoute();
  // Hands the event to the sink when one is set. Called with no coordinator lock held.
  void EmitEvent(const SessionEvent& event);
  // Spends the reconnect delay in slices of at most route_poll_interval_ms. True when the next
  // attempt should start (the delay passed, or a route that was down came back); false when a
  // stop was requested. Notifications from the screen thread do not shorten it.
  bool WaitForReconnect(std::stop_token stop, std::uint64_t delay_ms, bool route_was_down);
  // Copies the front of the queue without removing it; false when the queue is empty.
  bool CopyFrontOperation(PendingOperation& operation);
  // Removes the front of the queue when it still carries the given sequence number.
  void PopFrontOperation(std::uint64_t sequence);
  // Gives the presence slot when it changed since it was last sent; false when it did not.
  bool TakePresenceChange(Presence& presence);
  // The presence was sent: the slot counts as unchanged unless it moved on meanwhile.
  void PresenceSubmitted(Presence presence);
  // Makes the current presence go out again (on every new connection).
  void MarkPresenceDirty();
  // Gives the conversation the screen shows and moves out every one it showed since the last call
  // (the one it shows among them); false, with nothing given, when nothing changed since.
  bool TakeShownConversations(std::uint64_t& shown, std::vector<std::uint64_t>& read);

 private:
  // The session worker's own state and turns (session/session_worker.cpp).
  class Worker;

  bool EnqueueOperation(PendingOperation operation, std::string& error);
  void RunWorker(std::stop_token stop);
  void ClearRunning();
  // The two ways the worker ends: both clear the running flag before the sink hears of it, so
  // that a sink reacting to the event cannot queue an operation that will never be sent.
  void EndAsStopped();
  // Also wipes the session token. snapshot: the worker's model when the error itself changed what
  // the interface must show (a message the service refused for good), else null.
  void EndWithError(std::string text, std::shared_ptr<const AppModel> snapshot = nullptr);

  SessionCoordinatorConfig config;
  SessionEventSink sink;
  std::mutex state_mutex;
  std::condition_variable_any wake_cv;
  // Readable once the screen thread handed the worker something (a stored message, a presence
  // change, an operation, a stop), so that a worker blocked on its connection turns at once. The
  // reconnect wait does not watch it.
  WakeSignal wake_signal;
  // The kernel's routing tables for CheckRoute; used by the worker thread only.
  RouteTables route_tables;
  // Guarded by state_mutex.
  std::jthread worker;
  bool running = false;
  Presence desired_presence = Presence::kOnline;
  bool presence_dirty = true;
  std::deque<PendingOperation> operation_queue;
  std::uint64_t next_sequence = 1;
  std::uint64_t shown_conversation = 0;
  std::vector<std::uint64_t> conversations_read;  // shown since the worker last looked, each once
  bool shown_conversation_changed = false;
};

}  // namespace zelk::tui
