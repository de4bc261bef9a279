// Stand-ins for the network and the history of a live session, and a recorder of the events a
// session reports. Used only by the tests. Every stand-in is safe to use from the test thread and
// the session worker at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "service/session_connection.h"
#include "session/session_event.h"
#include "storage/session_history.h"

namespace zelk::tui {

// One ordered record of what the stand-ins were asked to do, shared by the connection, the
// provider, the history and the event recorder, so that a test can check the order of effects
// across them (for example that a message was stored before it was acknowledged).
class CallLog {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  // Entries that begin with the prefix, in order.
  std::vector<std::string> EntriesWithPrefix(std::string_view prefix) const;
  // Waits until at least count entries begin with the prefix; false at the time-out.
  bool WaitForPrefix(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::size_t CountPrefixLocked(std::string_view prefix) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// The script and the record of one connection. The test keeps it while the session owns the
// connection built on it, so frames can be fed in and sent frames read back at any time.
class ConnectionScript {
 public:
  explicit ConnectionScript(std::shared_ptr<CallLog> log);
  ~ConnectionScript();
  ConnectionScript(const ConnectionScript&) = delete;
  ConnectionScript& operator=(const ConnectionScript&) = delete;

  // Inbound: each Receive takes the oldest queued result.
  void PushMessage(std::string payload);
  void PushClose();
  void PushError(std::string error);
  void PushResult(ReceiveResult result);
  // The longest a Receive blocks on an empty queue before it reports kTimedOut (never longer than
  // the timeout it is given). Short by default so that the session's turns run quickly.
  void SetReceiveWait(std::chrono::milliseconds wait);
  // From now on a Receive on an empty queue never times out: it returns only for a pushed result,
  // a close, or a readable wake descriptor (ReceiveOrWake), whatever its timeout.
  void NeverTimeOut();

  // Outbound: the next count sends fail with the error (and send nothing).
  void FailNextSends(std::size_t count, std::string error);
  // Outbound: while held, a send waits until the sends are let go (or its own time-out passes),
  // then goes on as usual.
  void HoldSends(bool hold);
  void SetOpen(bool open);

  std::vector<std::string> SentFrames() const;
  bool WaitForSentFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until done holds for the frames sent so far (checked under the script's lock each time
  // a frame is sent); false at the time-out.
  bool WaitForSentFrames(const std::function<bool(const std::vector<std::string>&)>& done,
                         std::chrono::milliseconds timeout) const;
  std::size_t CloseCount() const;
  bool IsOpen() const;

  // Used by the connection.
  bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error);
  // A wake descriptor of -1 is not watched.
  ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor = -1);
  void Close();

 private:
  // Readable from a push or a close until the next Receive looks at the queue.
  void SignalInbound();

  std::shared_ptr<CallLog> log_;
  int inbound_signal_ = -1;
  bool never_time_out_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ReceiveResult> inbound_;
  std::chrono::milliseconds receive_wait_{20};
  std::size_t failing_sends_ = 0;
  bool sends_held_ = false;
  std::string send_error_;
  bool open_ = true;
  std::vector<std::string> sent_;
  std::size_t close_count_ = 0;
};

// A connection that plays a script; destroying it closes it like a real one.
class ScriptedConnection final : public SessionConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<ConnectionScript> script);
  ~ScriptedConnection() override;

  bool IsOpen() override;
  bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error) override;
  ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms) override;
  void Close() override;
  ReceiveResult ReceiveOrWake(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) override;

 private:
  std::shared_ptr<ConnectionScript> script_;
  bool closed_ = false;
};

// A provider that answers probes and connects from queues. An empty probe queue answers a good
// probe; an empty connect queue refuses with "No scripted connection is available.".
class ScriptedConnectionProvider final : public SessionConnectionProvider {
 public:
  explicit ScriptedConnectionProvider(std::shared_ptr<CallLog> log);

  void QueueProbe(RouteProbeResult result);
  // The next Connect hands out a connection that plays the returned script.
  std::shared_ptr<ConnectionScript> QueueConnection();
  void QueueConnectFailure(std::string error);

  RouteProbeResult ProbeRoute(const ServiceEndpoint& endpoint) override;
  std::unique_ptr<SessionConnection> Connect(const ServiceEndpoint& endpoint, std::string& error) override;

 private:
  std::shared_ptr<CallLog> log_;
  std::mutex mutex_;
  std::deque<RouteProbeResult> probes_;
  // A null script stands for a refused connect carrying its error.
  std::deque<std::pair<std::shared_ptr<ConnectionScript>, std::string>> connects_;
};

enum class HistoryOperation {
  kRecordIncoming,
  kRecordOutgoing,
  kMarkServerAccepted,
  kMarkDelivered,
  kMarkRejected,
  kLoadPendingOutgoing,
  kLoadRecent,
};

// An in-memory history with the duplicate and state rules of the real store, and failures that a
// test can switch on per operation.
class MemoryHistory final : public SessionHistory {
 public:
  MemoryHistory(std::uint64_t own_uin, std::shared_ptr<CallLog> log);

  // Until cleared, the operation fails with the sentence; an empty sentence makes it fail and
  // leave the caller's error as it was (as the real store's refusals without a sentence do).
  void FailOperation(HistoryOperation operation, std::string error);
  void ClearFailure(HistoryOperation operation);
  // Puts a row in directly, unchecked.
  void Seed(ChatMessage message);
  std::vector<ChatMessage> Rows() const;

  bool RecordIncoming(const ChatMessage& message, bool& inserted, std::string& error) override;
  bool RecordOutgoing(const ChatMessage& message, bool& inserted, std::string& error) override;
  bool MarkServerAccepted(const std::string& client_message_id, const std::string& server_message_id,
                          std::string& error) override;
  bool MarkDelivered(const std::string& server_message_id, std::string& error) override;
  bool MarkRejected(const std::string& client_message_id, std::string& error) override;
  std::vector<ChatMessage> LoadPendingOutgoing(std::uint64_t limit, std::string& error) override;
  std::vector<ChatMessage> LoadRecent(std::uint64_t limit, std::string& error) override;

 private:
  // True when the operation is set to fail; then error holds its sentence (if it has one).
  bool InjectedFailureLocked(HistoryOperation operation, std::string& error) const;

  const std::uint64_t own_uin_;
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::map<HistoryOperation, std::string> failures_;
  std::vector<ChatMessage> rows_;  // in insertion order
};

// Collects the events a coordinator reports, and lets a test wait for one.
class EventRecorder {
 public:
  // With a log, every event is also added to it as "event <kind number> <text>".
  explicit EventRecorder(std::shared_ptr<CallLog> log = nullptr);

  // A sink that records into this recorder, which must outlive every use of the sink.
  SessionEventSink Sink();
  // Runs on the worker inside the sink, after the event was recorded. Set it before the session
  // starts.
  void SetReaction(std::function<void(const SessionEvent&)> reaction);

  std::vector<SessionEvent> Events() const;
  // Waits until an event of the kind with exactly the text has been recorded.
  bool WaitFor(SessionEventKind kind, std::string_view text, std::chrono::milliseconds timeout) const;
  // Waits until count events of the kind have been recorded, whatever their texts.
  bool WaitForCount(SessionEventKind kind, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Record(const SessionEvent& event);

  std::shared_ptr<CallLog> log_;
  std::function<void(const SessionEvent&)> reaction_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SessionEvent> events_;
};

// A 43-character session token of the right form.
inline constexpr std::string_view kTestSessionToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";

}  // namespace zelk::tui
