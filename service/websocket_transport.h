// The owner of one libcurl easy handle in WebSocket connect-only mode: the session's binary
// message channel to the service. ServiceClient::OpenWebSocket is its only producer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/session_connection.h"

namespace zelk::tui {

class ServiceClient;

// The largest message the transport sends or accepts, in bytes.
inline constexpr std::size_t kMaxWebSocketMessageBytes = 65536;

// Move-only. Empty (no connection) or open from a successful ServiceClient::OpenWebSocket until
// Close or destruction. A peer that closed, or a failed call, does not make it empty: the owner
// closes it. Used by one thread at a time.
class WebSocketHandle {
 public:
  WebSocketHandle() noexcept;
  ~WebSocketHandle();
  WebSocketHandle(WebSocketHandle&& other) noexcept;
  WebSocketHandle& operator=(WebSocketHandle&& other) noexcept;
  WebSocketHandle(const WebSocketHandle&) = delete;
  WebSocketHandle& operator=(const WebSocketHandle&) = delete;

  bool IsOpen() const noexcept;
  // Sends the message (1..65536 bytes) as one binary frame. Blocks on the socket while the
  // connection would block; gives up only when no progress is possible after the deadline.
  bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error);
  // Returns at most one complete binary message of up to max_bytes (1..65536) bytes, blocking on
  // the socket while nothing is ready. A wake descriptor other than -1 that becomes readable
  // before any part of a message has arrived ends the call early with kTimedOut; it is only
  // watched, never read.
  ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms, int wake = -1);
  // Sends a close frame with status 1000 when open, then releases the connection.
  void Close() noexcept;

 private:
  friend class ServiceClient;
  struct Cell;
  explicit WebSocketHandle(std::unique_ptr<Cell> cell) noexcept;

  std::unique_ptr<Cell> cell_;
};

}  // namespace zelk::tui
