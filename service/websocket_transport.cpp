#include "service/websocket_transport.h"

#include <curl/curl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "service/https_request.h"
#include "service/service_client.h"

namespace zelk::tui {

// The easy handle of one connection together with the error buffer libcurl was given for it:
// the buffer must live exactly as long as the handle that may write into it.
struct WebSocketHandle::Cell {
  Cell() = default;
  ~Cell() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  CURL* easy = nullptr;
  CurlErrorBuffer error_buffer{};
  // The connection's socket, which the send and receive loops wait on; -1 when libcurl gave none.
  int socket = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferBytes = 4096;

// now + timeout, saturating instead of overflowing for absurdly long timeouts.
Clock::time_point DeadlineAfter(std::int64_t timeout_ms) {
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::time_point::max() - now);
  if (timeout_ms >= room.count()) return Clock::time_point::max();
  return now + std::chrono::milliseconds(timeout_ms);
}

bool Passed(Clock::time_point deadline) { return Clock::now() >= deadline; }

// What ended a wait for the socket.
enum class Waited { kSocketOrDeadline, kWoken };

// The waiting step of the send and receive loops: blocks until the socket is ready for `events`,
// the deadline passes, or (when wake is not -1) the wake descriptor becomes readable. Without a
// socket it waits at most 5 ms, so that the caller looks again without spinning.
Waited WaitForSocket(int socket, short events, Clock::time_point deadline, int wake) {
  std::array<pollfd, 2> watched{pollfd{socket, events, 0}, pollfd{wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Waited::kSocketOrDeadline;
    // Rounded up, so that a wait that times out has reached the deadline.
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (socket < 0 && wait_ms > 5) wait_ms = 5;
    if (wait_ms > 60'000) wait_ms = 60'000;
    const int ready = ::poll(watched.data(), count, static_cast<int>(wait_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && count == 2 && (watched[1].revents & POLLIN) != 0) return Waited::kWoken;
    return Waited::kSocketOrDeadline;
  }
}

// The result of a receive whose deadline passed: quiet when nothing of a message had arrived.
ReceiveResult DeadlinePassed(ReceiveResult result, bool message_started) {
  if (message_started) {
    result.status = ReceiveStatus::kError;
    result.error = "The WebSocket timed out in the middle of a frame.";
  } else {
    result.status = ReceiveStatus::kTimedOut;
  }
  return result;
}

ReceiveResult Failed(ReceiveResult result, std::string error) {
  result.status = ReceiveStatus::kError;
  result.error = std::move(error);
  return result;
}

}  // namespace

WebSocketHandle::WebSocketHandle() noexcept = default;

WebSocketHandle::WebSocketHandle(std::unique_ptr<Cell> cell) noexcept : cell_(std::move(cell)) {}

WebSocketHandle::~WebSocketHandle() { Close(); }

WebSocketHandle::WebSocketHandle(WebSocketHandle&& other) noexcept
    : cell_(std::move(other.cell_)) {}

WebSocketHandle& WebSocketHandle::operator=(WebSocketHandle&& other) noexcept {
  if (this != &other) {
    Close();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

bool WebSocketHandle::IsOpen() const noexcept { return cell_ != nullptr && cell_->easy != nullptr; }

bool WebSocketHandle::Send(std::string_view message, std::int64_t timeout_ms, std::string& error) {
  if (!IsOpen() || message.empty() || message.size() > kMaxWebSocketMessageBytes ||
      timeout_ms <= 0) {
    error = "The WebSocket send request is invalid.";
    return false;
  }
  const Clock::time_point deadline = DeadlineAfter(timeout_ms);
  std::size_t done = 0;
  for (;;) {
    std::size_t taken = 0;
    // libcurl keeps the frame it has started; handing it the rest of the same message continues
    // that frame rather than starting a new one.
    const CURLcode code = curl_ws_send(cell_->easy, message.data() + done, message.size() - done,
                                       &taken, 0, CURLWS_BINARY);
    if (code == CURLE_OK && taken > 0) {
      done += taken;
      if (done >= message.size()) {
        error.clear();
        return true;
      }
      continue;  // progress: try again at once, whatever the clock says
    }
    if (code != CURLE_OK && code != CURLE_AGAIN) {
      error = curl_easy_strerror(code);
      return false;
    }
    if (Passed(deadline)) {
      error = "The WebSocket send timed out.";
      return false;
    }
    WaitForSocket(cell_->socket, POLLOUT, deadline, -1);
  }
}

ReceiveResult WebSocketHandle::Receive(std::size_t max_bytes, std::int64_t timeout_ms, int wake) {
  ReceiveResult result;
  if (!IsOpen() || max_bytes == 0 || max_bytes > kMaxWebSocketMessageBytes || timeout_ms <= 0) {
    return Failed(std::move(result), "The WebSocket receive request is invalid.");
  }
  const Clock::time_point deadline = DeadlineAfter(timeout_ms);
  std::array<char, kReadBufferBytes> buffer;
  bool binary_seen = false;  // a piece of a binary message has arrived in this call
  for (;;) {
    std::size_t length = 0;
    const curl_ws_frame* frame = nullptr;
    const CURLcode code = curl_ws_recv(cell_->easy, buffer.data(), buffer.size(), &length, &frame);
    if (code == CURLE_AGAIN) {
      if (Passed(deadline)) return DeadlinePassed(std::move(result), binary_seen);
      // A wake-up ends the wait only between messages: a message once begun is read to its end.
      if (WaitForSocket(cell_->socket, POLLIN, deadline, binary_seen ? -1 : wake) == Waited::kWoken) {
        result.status = ReceiveStatus::kTimedOut;
        return result;
      }
      continue;
    }
    if (code != CURLE_OK) return Failed(std::move(result), curl_easy_strerror(code));

    const int flags = frame != nullptr ? frame->flags : 0;
    if ((flags & CURLWS_CLOSE) != 0) {
      result.status = ReceiveStatus::kClosed;
      return result;
    }
    if ((flags & (CURLWS_PING | CURLWS_PONG)) == 0) {
      if ((flags & CURLWS_BINARY) != 0) binary_seen = true;
      if (!binary_seen || (flags & CURLWS_TEXT) != 0) {
        return Failed(std::move(result), "The server sent a non-binary WebSocket frame.");
      }
      if (length > max_bytes - result.payload.size()) {
        return Failed(std::move(result), "The WebSocket frame exceeds the negotiated limit.");
      }
      result.payload.append(buffer.data(), length);
      const bool more = (frame != nullptr && frame->bytesleft > 0) || (flags & CURLWS_CONT) != 0;
      if (!more) {
        if (result.payload.empty()) {
          return Failed(std::move(result), "The server sent an empty WebSocket frame.");
        }
        result.status = ReceiveStatus::kMessage;
        return result;
      }
    }
    // Control frames and the rest of a message are read at once, but never past the deadline:
    // a peer that keeps pinging or trickles a message cannot hold the caller.
    if (Passed(deadline)) return DeadlinePassed(std::move(result), binary_seen);
  }
}

void WebSocketHandle::Close() noexcept {
  if (cell_ == nullptr) return;
  if (cell_->easy != nullptr) {
    static constexpr unsigned char kNormalClosure[2] = {0x03, 0xE8};  // status 1000
    std::size_t sent = 0;
    (void)curl_ws_send(cell_->easy, kNormalClosure, sizeof kNormalClosure, &sent, 0,
                       CURLWS_CLOSE);
  }
  cell_.reset();  // cleans up the easy handle, then its error buffer
}

WebSocketHandle ServiceClient::OpenWebSocket(const ServiceEndpoint& endpoint,
                                             std::string& error) const {
  const char* const protocol = endpoint.secure ? "wss" : "ws";
  if (!EnsureCurlGlobalInit() || !endpoint.IsValid() || !CurlSupportsProtocol(protocol)) {
    error = "The network runtime is unavailable.";
    return {};
  }
  auto cell = std::make_unique<WebSocketHandle::Cell>();
  cell->easy = curl_easy_init();
  if (cell->easy == nullptr ||
      !ConfigureCurlHandle(cell->easy, endpoint.websocket_url, cell->error_buffer)) {
    error = "The WebSocket request could not be initialized.";
    return {};
  }
  CURL* const easy = cell->easy;
  const bool configured =
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocol) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 2L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WS_OPTIONS, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs) == CURLE_OK;
  if (!configured) {
    error = "The WebSocket request could not be configured safely.";
    return {};
  }
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    error = CurlErrorText(code, cell->error_buffer);
    return {};
  }
  // libcurl also reports success when the server closed without answering the upgrade.
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 101) {
    error = "The WebSocket upgrade was refused.";
    return {};
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
    cell->socket = static_cast<int>(socket);
  }
  error.clear();
  return WebSocketHandle(std::move(cell));
}

}  // namespace zelk::tui
