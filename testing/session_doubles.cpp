/*
 * Implements the test doubles: a shared call log, a connection script with its connection and
 * provider, an in-memory history, and an event recorder. A test queues connection scripts on the
 * provider; each Connect pops one and wraps it in a ScriptedConnection, which forwards Send,
 * Receive and Close to the script while the test keeps the script to push inbound results and read
 * sent frames. Each class guards its state with its own mutex, and the classes with Wait methods
 * also keep a condition variable that is notified on change, so a test thread can block until a
 * predicate holds. Every double can write to one CallLog, which records the order of effects
 * across all of them.
 */
#include "testing/session_doubles.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "model/validators.h"

namespace zelk::tui {
namespace {

// substr clamps to the text's length, so a prefix longer than the text never matches, and an empty
// prefix matches every entry.
bool BeginsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A null log turns logging off; every double takes its log this way.
void LogTo(const std::shared_ptr<CallLog>& log, std::string entry) {
  if (log != nullptr) {
    log->Add(std::move(entry));
  }
}

// Compares only the time, so stable_sort keeps rows with equal times in insertion order.
bool OlderRow(const ChatMessage& left, const ChatMessage& right) {
  return left.unix_milliseconds < right.unix_milliseconds;
}

}  // namespace

// CallLog

void CallLog::Add(std::string entry) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Notified after the lock is released, so a woken WaitForPrefix can take the mutex at once.
  changed_.notify_all();
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep adding.
std::vector<std::string> CallLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CallLog::EntriesWithPrefix(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const std::string& entry : entries_) {
    if (BeginsWith(entry, prefix)) {
      found.push_back(entry);
    }
  }
  return found;
}

// The caller must hold mutex_; it runs inside the wait predicate of WaitForPrefix.
std::size_t CallLog::CountPrefixLocked(std::string_view prefix) const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const std::string& entry) {
    return BeginsWith(entry, prefix);
  }));
}

// The predicate runs under the lock at the start and after each Add. "connection.Send failed" also
// begins with "connection.Send", so a wait for prefix "connection.Send" and count 2 is met by one
// good send plus one failed send.
bool CallLog::WaitForPrefix(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return CountPrefixLocked(prefix) >= count; });
}

// ConnectionScript

ConnectionScript::ConnectionScript(std::shared_ptr<CallLog> log)
    : log_(std::move(log)), inbound_signal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// eventfd may have failed in the constructor and left -1, so only a valid descriptor is closed.
ConnectionScript::~ConnectionScript() {
  if (inbound_signal_ >= 0) {
    ::close(inbound_signal_);
  }
}

// Each write adds 1 to the eventfd counter, so several pushes before a Receive make it readable
// once, and a single read drains them all. The notify also wakes sends waiting in HoldSends and
// WaitForSentFrames callers.
void ConnectionScript::SignalInbound() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(inbound_signal_, &one, sizeof one);
  changed_.notify_all();
}

void ConnectionScript::PushMessage(std::string payload) {
  PushResult(ReceiveResult{ReceiveStatus::kMessage, std::move(payload), {}});
}

void ConnectionScript::PushClose() { PushResult(ReceiveResult{ReceiveStatus::kClosed, {}, {}}); }

void ConnectionScript::PushError(std::string error) {
  PushResult(ReceiveResult{ReceiveStatus::kError, {}, std::move(error)});
}

// The signal is raised after the result is queued, so a Receive that sees the signal readable
// always finds the result in the queue.
void ConnectionScript::PushResult(ReceiveResult result) {
  {
    std::lock_guard lock(mutex_);
    inbound_.push_back(std::move(result));
  }
  SignalInbound();
}

// Only Receives that start afterwards use it; each Receive fixes its deadline when it begins.
void ConnectionScript::SetReceiveWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  receive_wait_ = wait;
}

// Nothing turns it back off for this script.
void ConnectionScript::NeverTimeOut() {
  std::lock_guard lock(mutex_);
  never_time_out_ = true;
}

// Replaces any remaining count; a count of 0 stops the failures.
void ConnectionScript::FailNextSends(std::size_t count, std::string error) {
  std::lock_guard lock(mutex_);
  failing_sends_ = count;
  send_error_ = std::move(error);
}

// Unlike Close, this neither counts a close nor raises the inbound signal, so a Receive already
// blocked in poll is not woken by it.
void ConnectionScript::SetOpen(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

std::vector<std::string> ConnectionScript::SentFrames() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// Rechecked whenever Send notifies, which happens after both successful and failed sends.
bool ConnectionScript::WaitForSentFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
}

bool ConnectionScript::WaitForSentFrames(const std::function<bool(const std::vector<std::string>&)>& done,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(sent_); });
}

std::size_t ConnectionScript::CloseCount() const {
  std::lock_guard lock(mutex_);
  return close_count_;
}

bool ConnectionScript::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionScript::HoldSends(bool hold) {
  {
    std::lock_guard lock(mutex_);
    sends_held_ = hold;
  }
  // Wakes any Send waiting on the hold.
  changed_.notify_all();
}

bool ConnectionScript::Send(std::string_view message, std::int64_t timeout_ms, std::string& error) {
  bool sent = false;
  {
    std::unique_lock lock(mutex_);
    // A negative timeout is clamped to 0, so the wait only checks the predicate once. If the hold
    // outlasts the timeout, the send goes on anyway.
    changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(timeout_ms, 0)),
                      [this] { return !sends_held_; });
    // Checked after the wait, so a script closed while a send was held makes that send fail.
    if (!open_ || message.empty() || timeout_ms <= 0) {
      error = "The WebSocket send request is invalid.";
    } else if (failing_sends_ > 0) {
      // Only valid sends use up the count. For example, after FailNextSends(2, "x") two valid
      // sends return false with "x", and the third is recorded.
      --failing_sends_;
      error = send_error_;
    } else {
      sent_.emplace_back(message);
      error.clear();
      sent = true;
    }
  }
  // Logged outside the script's lock; the log has its own mutex.
  LogTo(log_, sent ? "connection.Send" : "connection.Send failed");
  changed_.notify_all();
  return sent;
}

ReceiveResult ConnectionScript::Receive(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) {
  std::unique_lock lock(mutex_);
  // Checked before any wait. This is how a Receive that follows the kTimedOut returned for a
  // closed script reports the close.
  if (!open_ || max_bytes == 0 || timeout_ms <= 0) {
    return ReceiveResult{ReceiveStatus::kError, {}, "The WebSocket receive request is invalid."};
  }
  // The wait is the shorter of receive_wait_ and the caller's timeout: the default 20 ms with a
  // 5000 ms timeout waits 20 ms, and a 5 ms timeout waits 5 ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::min(receive_wait_, std::chrono::milliseconds(timeout_ms));
  // Blocks on the inbound signal and the wake descriptor together, like a connection blocking on
  // its socket; the signal is drained before each look at the queue, so no push is missed.
  while (inbound_.empty()) {
    // Copied under the lock because the lock is dropped before poll.
    const bool never_time_out = never_time_out_;
    lock.unlock();
    std::uint64_t count = 0;
    // The nonblocking read sets the eventfd counter back to zero; with nothing signalled it fails
    // with EAGAIN, which is ignored.
    [[maybe_unused]] const ssize_t drained = ::read(inbound_signal_, &count, sizeof count);
    lock.lock();
    // A push made before this check is found here; a push made after it makes the signal readable
    // again, so poll returns.
    if (!inbound_.empty()) {
      break;
    }
    if (!open_) {
      return ReceiveResult{ReceiveStatus::kTimedOut, {}, {}};  // the next call reports the closed connection
    }
    lock.unlock();
    // ceil turns a remaining 0.3 ms into 1 ms rather than 0, so the last part of the wait is still
    // polled.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!never_time_out && left.count() <= 0) {
      return ReceiveResult{ReceiveStatus::kTimedOut, {}, {}};
    }
    std::array<pollfd, 2> watched{pollfd{inbound_signal_, POLLIN, 0}, pollfd{wake_descriptor, POLLIN, 0}};
    // With no wake descriptor only the first entry is passed to poll; -1 makes poll wait without
    // limit.
    const int ready = ::poll(watched.data(), wake_descriptor >= 0 ? 2 : 1,
                             never_time_out ? -1 : static_cast<int>(left.count()));
    // A readable wake descriptor ends the call even when a result arrived at the same moment; that
    // result stays queued for the next call. The descriptor is not read here. A poll error falls
    // through and the loop runs again.
    if (ready > 0 && wake_descriptor >= 0 && (watched[1].revents & POLLIN) != 0) {
      return ReceiveResult{ReceiveStatus::kTimedOut, {}, {}};
    }
    lock.lock();
  }
  // Results come out in push order, so a PushClose after messages is seen after them.
  ReceiveResult result = std::move(inbound_.front());
  inbound_.pop_front();
  lock.unlock();
  // The oversized frame is removed from the queue and reported as kError. For example, a
  // 70000-byte payload with max_bytes 65536 is dropped.
  if (result.status == ReceiveStatus::kMessage && result.payload.size() > max_bytes) {
    result = ReceiveResult{ReceiveStatus::kError, {}, "The WebSocket frame exceeds the negotiated limit."};
  }
  // Logged only when a queued result is returned, not for time-outs or invalid requests.
  LogTo(log_, "connection.Receive");
  return result;
}

// Each call counts a close. The signal wakes a blocked Receive, which then sees open_ false and
// returns kTimedOut.
void ConnectionScript::Close() {
  {
    std::lock_guard lock(mutex_);
    ++close_count_;
    open_ = false;
  }
  LogTo(log_, "connection.Close");
  SignalInbound();
}

// ScriptedConnection

ScriptedConnection::ScriptedConnection(std::shared_ptr<ConnectionScript> script) : script_(std::move(script)) {}

ScriptedConnection::~ScriptedConnection() {
  // Skipped when this connection already closed the script, so destroying it after Close does not
  // count a second close.
  if (!closed_ && script_->IsOpen()) {
    script_->Close();
  }
}

bool ScriptedConnection::IsOpen() { return !closed_ && script_->IsOpen(); }

bool ScriptedConnection::Send(std::string_view message, std::int64_t timeout_ms, std::string& error) {
  if (closed_) {
    error = "The WebSocket send request is invalid.";
    return false;
  }
  return script_->Send(message, timeout_ms, error);
}

ReceiveResult ScriptedConnection::Receive(std::size_t max_bytes, std::int64_t timeout_ms) {
  // -1 means that no wake descriptor is watched.
  return ReceiveOrWake(max_bytes, timeout_ms, -1);
}

ReceiveResult ScriptedConnection::ReceiveOrWake(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) {
  if (closed_) {
    return ReceiveResult{ReceiveStatus::kError, {}, "The WebSocket receive request is invalid."};
  }
  return script_->Receive(max_bytes, timeout_ms, wake_descriptor);
}

void ScriptedConnection::Close() {
  // closed_ makes Close take effect once per connection, however often it is called.
  if (!closed_) {
    closed_ = true;
    script_->Close();
  }
}

// ScriptedConnectionProvider

ScriptedConnectionProvider::ScriptedConnectionProvider(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

// Each ProbeRoute takes one queued result, oldest first.
void ScriptedConnectionProvider::QueueProbe(RouteProbeResult result) {
  std::lock_guard lock(mutex_);
  probes_.push_back(std::move(result));
}

std::shared_ptr<ConnectionScript> ScriptedConnectionProvider::QueueConnection() {
  // Built before the lock is taken; the script shares the provider's log.
  auto script = std::make_shared<ConnectionScript>(log_);
  std::lock_guard lock(mutex_);
  connects_.emplace_back(script, std::string());
  return script;
}

void ScriptedConnectionProvider::QueueConnectFailure(std::string error) {
  std::lock_guard lock(mutex_);
  connects_.emplace_back(nullptr, std::move(error));
}

RouteProbeResult ScriptedConnectionProvider::ProbeRoute(const ServiceEndpoint& /*endpoint*/) {
  // The answer for an empty queue: ok, status 200.
  RouteProbeResult result{true, 200, {}};
  {
    std::lock_guard lock(mutex_);
    if (!probes_.empty()) {
      result = std::move(probes_.front());
      probes_.pop_front();
    }
  }
  LogTo(log_, result.ok ? "provider.ProbeRoute" : "provider.ProbeRoute failed");
  return result;
}

std::unique_ptr<SessionConnection> ScriptedConnectionProvider::Connect(const ServiceEndpoint& /*endpoint*/,
                                                                      std::string& error) {
  std::shared_ptr<ConnectionScript> script;
  {
    std::lock_guard lock(mutex_);
    if (connects_.empty()) {
      error = "No scripted connection is available.";
    } else {
      // An entry queued by QueueConnectFailure has a null script and carries the refusal sentence
      // into error.
      script = std::move(connects_.front().first);
      error = std::move(connects_.front().second);
      connects_.pop_front();
    }
  }
  // Reached both for a queued refusal and for an empty queue.
  if (script == nullptr) {
    LogTo(log_, "provider.Connect failed");
    return nullptr;
  }
  error.clear();
  LogTo(log_, "provider.Connect");
  return std::make_unique<ScriptedConnection>(std::move(script));
}

// MemoryHistory

MemoryHistory::MemoryHistory(std::uint64_t own_uin, std::shared_ptr<CallLog> log)
    : own_uin_(own_uin), log_(std::move(log)) {}

void MemoryHistory::FailOperation(HistoryOperation operation, std::string error) {
  std::lock_guard lock(mutex_);
  // Replaces any sentence set earlier for the same operation.
  failures_[operation] = std::move(error);
}

void MemoryHistory::ClearFailure(HistoryOperation operation) {
  std::lock_guard lock(mutex_);
  failures_.erase(operation);
}

// Skips validation and duplicate checks, so a test can place rows that the Record methods would
// refuse, such as pending outgoing rows for LoadPendingOutgoing.
void MemoryHistory::Seed(ChatMessage message) {
  std::lock_guard lock(mutex_);
  rows_.push_back(std::move(message));
}

std::vector<ChatMessage> MemoryHistory::Rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

bool MemoryHistory::InjectedFailureLocked(HistoryOperation operation, std::string& error) const {
  const auto found = failures_.find(operation);
  if (found == failures_.end()) {
    return false;
  }
  // A failure set with an empty sentence still fails, but leaves the caller's error as it was.
  if (!found->second.empty()) {
    error = found->second;
  }
  return true;
}

bool MemoryHistory::RecordIncoming(const ChatMessage& message, bool& inserted, std::string& error) {
  // Logged before the lock and before the failure check, so refused and failed calls appear in the
  // log too.
  LogTo(log_, "history.RecordIncoming " + message.server_message_id);
  inserted = false;
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kRecordIncoming, error)) {
    return false;
  }
  // The message must come from another valid UIN to own_uin_, have a body of 1 to 16384 bytes of
  // valid UTF-8, and have a positive time.
  if (message.server_message_id.empty() || !IsCanonicalUuid(message.client_message_id) ||
      !IsValidUin(message.sender_uin) || message.sender_uin == own_uin_ || message.recipient_uin != own_uin_ ||
      message.body.empty() || message.body.size() > 16384 || !IsValidUtf8(message.body) ||
      message.unix_milliseconds <= 0) {
    error = "The incoming history message is invalid.";
    return false;
  }
  // Duplicates are found by server ID. Identical content succeeds with inserted false;
  // delivery_state is not compared.
  for (const ChatMessage& row : rows_) {
    if (row.server_message_id == message.server_message_id) {
      if (row.client_message_id != message.client_message_id || row.sender_uin != message.sender_uin ||
          row.recipient_uin != message.recipient_uin || row.body != message.body ||
          row.unix_milliseconds != message.unix_milliseconds) {
        error = "A server message ID was reused for different content.";
        return false;
      }
      error.clear();
      return true;
    }
  }
  ChatMessage row = message;
  // Stored as delivered, whatever state the message carried.
  row.delivery_state = DeliveryState::kDelivered;
  rows_.push_back(std::move(row));
  inserted = true;
  error.clear();
  return true;
}

bool MemoryHistory::RecordOutgoing(const ChatMessage& message, bool& inserted, std::string& error) {
  LogTo(log_, "history.RecordOutgoing " + message.client_message_id);
  inserted = false;
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kRecordOutgoing, error)) {
    return false;
  }
  // An outgoing row must come from own_uin_, have no server ID yet, and be pending.
  if (!message.server_message_id.empty() || !IsCanonicalUuid(message.client_message_id) ||
      message.sender_uin != own_uin_ || !IsValidUin(message.recipient_uin) || message.recipient_uin == own_uin_ ||
      message.body.empty() || message.body.size() > 16384 || !IsValidUtf8(message.body) ||
      message.unix_milliseconds <= 0 || message.delivery_state != DeliveryState::kPending) {
    error = "The outgoing history message is invalid.";
    return false;
  }
  // Duplicates are found by client ID among own rows: a retry with the same recipient, body and
  // time succeeds with inserted false.
  for (const ChatMessage& row : rows_) {
    if (row.sender_uin == own_uin_ && row.client_message_id == message.client_message_id) {
      if (row.recipient_uin != message.recipient_uin || row.body != message.body ||
          row.unix_milliseconds != message.unix_milliseconds) {
        error = "A client message ID was reused for different content.";
        return false;
      }
      error.clear();
      return true;
    }
  }
  rows_.push_back(message);
  inserted = true;
  error.clear();
  return true;
}

bool MemoryHistory::MarkServerAccepted(const std::string& client_message_id, const std::string& server_message_id,
                                       std::string& error) {
  LogTo(log_, "history.MarkServerAccepted " + client_message_id + " " + server_message_id);
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kMarkServerAccepted, error)) {
    return false;
  }
  // Refused without setting error.
  if (!IsCanonicalUuid(client_message_id) || server_message_id.empty()) {
    return false;
  }
  // Every matching pending row is updated, and the call succeeds even when none matches; rows that
  // are already accepted or delivered stay as they are.
  for (ChatMessage& row : rows_) {
    if (row.sender_uin == own_uin_ && row.client_message_id == client_message_id &&
        row.delivery_state == DeliveryState::kPending) {
      row.server_message_id = server_message_id;
      row.delivery_state = DeliveryState::kServerAccepted;
    }
  }
  error.clear();
  return true;
}

bool MemoryHistory::MarkDelivered(const std::string& server_message_id, std::string& error) {
  LogTo(log_, "history.MarkDelivered " + server_message_id);
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kMarkDelivered, error)) {
    return false;
  }
  if (server_message_id.empty()) {
    return false;
  }
  for (ChatMessage& row : rows_) {
    // Marks every own row with the server ID as delivered, whatever its state, and succeeds even
    // when none matches.
    if (row.sender_uin == own_uin_ && row.server_message_id == server_message_id) {
      row.delivery_state = DeliveryState::kDelivered;
    }
  }
  error.clear();
  return true;
}

bool MemoryHistory::MarkRejected(const std::string& client_message_id, std::string& error) {
  LogTo(log_, "history.MarkRejected " + client_message_id);
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kMarkRejected, error)) {
    return false;
  }
  if (!IsCanonicalUuid(client_message_id)) {
    return false;
  }
  // Unlike the other Mark methods, only the first pending match changes, and finding none is a
  // failure with a sentence.
  for (ChatMessage& row : rows_) {
    if (row.sender_uin == own_uin_ && row.client_message_id == client_message_id &&
        row.delivery_state == DeliveryState::kPending) {
      row.delivery_state = DeliveryState::kFailed;
      error.clear();
      return true;
    }
  }
  error = "The rejected outgoing message was not pending.";
  return false;
}

std::vector<ChatMessage> MemoryHistory::LoadPendingOutgoing(std::uint64_t limit, std::string& error) {
  LogTo(log_, "history.LoadPendingOutgoing");
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kLoadPendingOutgoing, error)) {
    return {};
  }
  std::vector<ChatMessage> pending;
  for (const ChatMessage& row : rows_) {
    if (row.sender_uin == own_uin_ && row.delivery_state == DeliveryState::kPending) {
      pending.push_back(row);
    }
  }
  std::stable_sort(pending.begin(), pending.end(), OlderRow);
  // The oldest pending rows are kept, up to min(limit, 1000): 1200 pending rows with limit 5000
  // give the 1000 oldest.
  pending.resize(std::min<std::uint64_t>(pending.size(), std::min<std::uint64_t>(limit, 1000)));
  error.clear();
  return pending;
}

std::vector<ChatMessage> MemoryHistory::LoadRecent(std::uint64_t limit, std::string& error) {
  LogTo(log_, "history.LoadRecent");
  std::lock_guard lock(mutex_);
  if (InjectedFailureLocked(HistoryOperation::kLoadRecent, error)) {
    return {};
  }
  std::vector<ChatMessage> settled;
  for (const ChatMessage& row : rows_) {
    if (row.delivery_state != DeliveryState::kPending) {
      settled.push_back(row);
    }
  }
  std::stable_sort(settled.begin(), settled.end(), OlderRow);
  const std::uint64_t keep = std::min<std::uint64_t>(settled.size(), std::min<std::uint64_t>(limit, 10000));
  // Drops the oldest rows and keeps the newest, still oldest first: 12 settled rows with limit 10
  // return the last 10. keep never exceeds the size, so the iterator stays valid.
  settled.erase(settled.begin(), settled.end() - static_cast<std::ptrdiff_t>(keep));
  error.clear();
  return settled;
}

// EventRecorder

EventRecorder::EventRecorder(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

SessionEventSink EventRecorder::Sink() {
  // Captures this without owning it, which is why the recorder must outlive the sink.
  return [this](const SessionEvent& event) { Record(event); };
}

void EventRecorder::SetReaction(std::function<void(const SessionEvent&)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

void EventRecorder::Record(const SessionEvent& event) {
  std::function<void(const SessionEvent&)> reaction;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    // The reaction is copied under the lock and called after it is released, so a reaction may
    // call Events without deadlocking. Waiters are notified before it runs.
    reaction = reaction_;
  }
  LogTo(log_, "event " + std::to_string(static_cast<int>(event.kind)) + " " + event.text);
  changed_.notify_all();
  if (reaction) {
    reaction(event);
  }
}

std::vector<SessionEvent> EventRecorder::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool EventRecorder::WaitFor(SessionEventKind kind, std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate scans every recorded event, so an event recorded before the call satisfies it at
  // once.
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SessionEvent& event) { return event.kind == kind && event.text == text; });
  });
}

bool EventRecorder::WaitForCount(SessionEventKind kind, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const SessionEvent& event) {
             return event.kind == kind;
           })) >= count;
  });
}

}  // namespace zelk::tui
