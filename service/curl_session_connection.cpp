/*
 * Adapts the libcurl WebSocket handle to the session connection interface and provides the factory
 * that makes such connections. The provider holds one ServiceClient and forwards route probes and
 * connection requests to it. Every call on a connection goes straight to its handle.
 */
#include "service/curl_session_connection.h"

#include <utility>

#include "service/service_client.h"
#include "service/websocket_transport.h"

namespace zelk::tui {
namespace {

// One open WebSocket; destroying it closes the connection with status 1000 if still open.
class CurlSessionConnection final : public SessionConnection {
 public:
  explicit CurlSessionConnection(WebSocketHandle handle) : handle_(std::move(handle)) {}

  bool IsOpen() override { return handle_.IsOpen(); }
  bool Send(std::string_view message, std::int64_t timeout_ms, std::string& error) override {
    return handle_.Send(message, timeout_ms, error);
  }
  ReceiveResult Receive(std::size_t max_bytes, std::int64_t timeout_ms) override {
    return handle_.Receive(max_bytes, timeout_ms);
  }
  void Close() override { handle_.Close(); }
  // The wake descriptor is handed to the handle's three-argument Receive, so that a write to it
  // can end a wait early.
  ReceiveResult ReceiveOrWake(std::size_t max_bytes, std::int64_t timeout_ms, int wake_descriptor) override {
    return handle_.Receive(max_bytes, timeout_ms, wake_descriptor);
  }

 private:
  WebSocketHandle handle_;
};

class CurlSessionConnectionProvider final : public SessionConnectionProvider {
 public:
  RouteProbeResult ProbeRoute(const ServiceEndpoint& endpoint) override {
    return client_.RunRouteProbe(endpoint);
  }

  std::unique_ptr<SessionConnection> Connect(const ServiceEndpoint& endpoint,
                                             std::string& error) override {
    WebSocketHandle handle = client_.OpenWebSocket(endpoint, error);
    // A handle that did not open yields null, so callers never receive a closed connection. The
    // error text is whatever OpenWebSocket left in error.
    if (!handle.IsOpen()) return nullptr;
    return std::make_unique<CurlSessionConnection>(std::move(handle));
  }

 private:
  ServiceClient client_;
};

}  // namespace

std::shared_ptr<SessionConnectionProvider> MakeCurlSessionConnectionProvider() {
  return std::make_shared<CurlSessionConnectionProvider>();
}

}  // namespace zelk::tui
