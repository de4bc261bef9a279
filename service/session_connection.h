// The two small interfaces through which the live session reaches the network: a provider that
// probes the route to the service and opens connections, and one open binary-message connection.
// Interfaces and plain result records only; the libcurl implementations live elsewhere in this
// folder, and the tests substitute scripted ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::tui {

struct ServiceEndpoint;

// The outcome of one Receive call.
enum class ReceiveStatus : std::int32_t {
  kMessage = 0,   // one complete, non-empty binary message is in payload
  kTimedOut = 1,  // the deadline passed and no part of a message had arrived
  kClosed = 2,    // the peer sent a close frame
  kError = 3,     // failure; error says why
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::kError;
  std::string payload;  // the reassembled message
  std::string error;    // one sentence when status is kError, else empty
};

// The outcome of one route probe: ok only for a verified echo.
struct RouteProbeResult {
  bool ok = false;
  std::int64_t http_status = 0;  // 0 when no response status arrived
  std::string error;             // one sentence when ok is false, else empty
};

// One open connection carrying binary messages. Used by one thread at a time; every call blocks
// for at most its own deadline. A failed Send or Receive leaves the connection open: the owner
// decides whether to close it.
class SessionConnection {
 public:
  virtual ~SessionConnection() = default;

  virtual bool IsOpen() = 0;
  // Sends the whole message as one binary frame within timeout_ms; on success error is emptied.
  virtual bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error) = 0;
  // Receives at most one message of up to max_bytes bytes within timeout_ms.
  virtual ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms) = 0;
  // Sends the normal close (status 1000) when open, then releases the connection.
  virtual void Close() = 0;
  // Receive that also ends early, with kTimedOut, when the wake descriptor becomes readable before
  // any part of a message has arrived; the descriptor is only watched, never read. A connection
  // that cannot watch one waits as Receive does.
  virtual ReceiveResult ReceiveOrWake(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) {
    (void)wake_descriptor;
    return Receive(max_bytes, timeout_ms);
  }
};

// Source of route probes and connections. Shared by pointer; holds nothing between calls.
class SessionConnectionProvider {
 public:
  virtual ~SessionConnectionProvider() = default;

  virtual RouteProbeResult ProbeRoute(const ServiceEndpoint& endpoint) = 0;
  // A new open connection, or none with error holding the reason.
  virtual std::unique_ptr<SessionConnection> Connect(const ServiceEndpoint& endpoint,
                                                     std::string& error) = 0;
};

}  // namespace zelk::tui
