// The message history as the live session sees it: every outgoing message is stored as pending
// before it is sent, every incoming message before it is acknowledged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"

namespace zelk::tui {

// Abstract, without data. The order of the virtual operations is fixed (it is the order of the
// virtual table). Errors: false or an empty list, with one sentence in `error` (some refusals of
// the mark and load operations leave `error` as it was; see HistoryStore).
class SessionHistory {
 public:
  virtual ~SessionHistory() = default;

  // Stores a message received from the server, once per server message ID. `inserted` tells
  // whether a new row was written (false for a repeated delivery of the same content).
  virtual bool RecordIncoming(const ChatMessage& message, bool& inserted, std::string& error) = 0;
  // Stores an own pending message, once per client message ID.
  virtual bool RecordOutgoing(const ChatMessage& message, bool& inserted, std::string& error) = 0;
  // Pending -> server accepted, setting the server message ID.
  virtual bool MarkServerAccepted(const std::string& client_message_id,
                                  const std::string& server_message_id, std::string& error) = 0;
  // Any own row carrying the server message ID -> delivered.
  virtual bool MarkDelivered(const std::string& server_message_id, std::string& error) = 0;
  // Pending -> failed.
  virtual bool MarkRejected(const std::string& client_message_id, std::string& error) = 0;
  // The own pending messages, oldest first.
  virtual std::vector<ChatMessage> LoadPendingOutgoing(std::uint64_t limit, std::string& error) = 0;
  // The newest messages that are no longer pending, of both directions, oldest first.
  virtual std::vector<ChatMessage> LoadRecent(std::uint64_t limit, std::string& error) = 0;
};

}  // namespace zelk::tui
