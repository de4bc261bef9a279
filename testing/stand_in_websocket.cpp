/*
 * Serves each WebSocket upgrade the HTTP side hands over. Accept gives every upgrade a Connection
 * with its own handler from the factory and registers it in the shared State. The Connection
 * writes the 101 answer, parses client frames from the bytes already read and then from async
 * reads, logs each frame to State, answers pings and closes, and passes whole messages to the
 * handler. Output leaves through an outbox, one write at a time, and End shuts the socket and
 * marks the connection ended. State is shared by the endpoint and all connections under one mutex,
 * and test threads wait on its condition variable.
 */
#include "testing/stand_in_websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "testing/stand_in_websocket_accept.h"

namespace zelk::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Shared by StandInWebSockets and every Connection; the mutex guards all fields, and changed is
// notified on each logged frame, accept and end.
struct StandInWebSockets::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  HandlerFactory factory;
  std::size_t accepted = 0;
  std::vector<ReceivedWebSocketFrame> frames;
  // Accept pushes one entry while taking the index from accepted under the same lock, so
  // ended.size() equals accepted.
  std::vector<bool> ended;  // by connection index
  // Keeps every connection alive, even one that neither reads nor writes; emptied when the
  // service goes.
  std::vector<std::shared_ptr<WebSocketPeer>> connections;
};

namespace {

// Frames larger than this end the connection: no test needs them, and the log stays bounded.
constexpr std::uint64_t kMaxFramePayload = 16 * 1024 * 1024;

// Appends the handshake's fixed GUID to the client's key, takes the SHA-1 and returns it in
// base64.
std::string AcceptKey(std::string_view client_key) {
  std::string text(client_key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  // Base64 of the 20-byte digest is 4*((20+2)/3) = 28 characters, plus one for the terminating NUL
  // that EVP_EncodeBlock writes.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(length));
}

// The TCP socket under a connection's stream.
tcp::socket& TcpSocketOf(tcp::socket& socket) { return socket; }
// These overloads let the Connection template reach the raw TCP socket whether it runs over plain
// TCP or TLS.
tcp::socket& TcpSocketOf(TlsStream& stream) { return beast::get_lowest_layer(stream).socket(); }

// One piece of output: bytes to write, then possibly the end of the TCP connection.
struct Output {
  // Empty bytes with end_after set is a pure end marker, which Pump handles without writing.
  std::string bytes;
  bool end_after = false;
};

// One WebSocket over a plain TCP socket or a TLS stream.
template <class Socket>
class Connection final : public WebSocketPeer {
 public:
  // already_read seeds inbound_, so frames that arrived together with the upgrade request are not
  // lost.
  Connection(std::shared_ptr<StandInWebSockets::State> state, Socket socket,
             std::size_t index, std::unique_ptr<WebSocketHandler> handler,
             std::string already_read)
      : state_(std::move(state)),
        socket_(std::move(socket)),
        index_(index),
        handler_(std::move(handler)),
        inbound_(std::move(already_read)) {}

  // The 101 is queued before OnOpen, so anything the handler sends follows it. Bytes already read
  // are parsed before the first Read, and a StopReading inside OnOpen prevents that Read.
  void Start(std::string_view client_key) {
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    answer += AcceptKey(client_key);
    answer += "\r\n\r\n";
    Queue({std::move(answer), false});
    handler_->OnOpen(*this);
    ParseFrames();
    if (reading_ && !ended_) Read();
  }

  std::size_t Index() const override { return index_; }

  // Remembering a sent close makes a later client close end the connection without a second close
  // frame.
  void SendFrame(WebSocketFrame frame) override {
    OnThread([this, frame = std::move(frame)] {
      if (frame.opcode == WebSocketOpcode::kClose) close_sent_ = true;
      Queue({EncodeWebSocketFrame(frame), false});
    });
  }

  void SendRaw(std::string bytes) override {
    OnThread([this, bytes = std::move(bytes)]() mutable { Queue({std::move(bytes), false}); });
  }

  void Close(std::uint16_t status) override {
    SendFrame({true, WebSocketOpcode::kClose, CloseStatusPayload(status)});
  }

  void Drop() override {
    OnThread([this] { Queue({std::string(), true}); });
  }

  // A read already pending still completes and is parsed; only the next Read is skipped.
  void StopReading() override {
    OnThread([this] {
      reading_ = false;
      boost::system::error_code ignored;
      TcpSocketOf(socket_).set_option(net::socket_base::receive_buffer_size(4096), ignored);
    });
  }

 private:
  // Runs the work on the service's thread: at once when already there, else queued.
  template <class Work>
  void OnThread(Work work) {
    // dispatch runs the work inline when already on the socket's executor, else posts it. The
    // captured shared_ptr keeps the connection alive until the work has run.
    net::dispatch(socket_.get_executor(),
                  [self = this->shared_from_this(), work = std::move(work)]() mutable { work(); });
  }

  void Queue(Output output) {
    // After End, output is silently dropped.
    if (ended_) return;
    outbox_.push_back(std::move(output));
    Pump();
  }

  // At most one write is in flight. The front entry stays in the outbox until its write completes,
  // so the buffer remains valid, and deque push_back does not move existing elements.
  void Pump() {
    if (writing_ || ended_ || outbox_.empty()) return;
    if (outbox_.front().bytes.empty()) {
      const bool end = outbox_.front().end_after;
      outbox_.pop_front();
      if (end) return End();
      return Pump();
    }
    writing_ = true;
    net::async_write(socket_, net::buffer(outbox_.front().bytes),
                     [self = this->shared_from_this(), this](boost::system::error_code error,
                                                       std::size_t) {
                       writing_ = false;
                       // A failed write ends the connection.
                       if (error) return End();
                       const bool end = outbox_.front().end_after;
                       outbox_.pop_front();
                       if (end) return End();
                       Pump();
                     });
  }

  void Read() {
    socket_.async_read_some(net::buffer(read_buffer_),
                            [self = this->shared_from_this(), this](boost::system::error_code error,
                                                              std::size_t length) {
                              // Any read error, including the client's orderly close (EOF), ends
                              // the connection.
                              if (error) return End();
                              inbound_.append(read_buffer_.data(), length);
                              ParseFrames();
                              if (reading_ && !ended_) Read();
                            });
  }

  // Example: second byte 0xFE means masked with length code 126, so the real length is in bytes 2
  // and 3. The header is 4 bytes, and the mask key adds 4 more, giving 8. An incomplete frame
  // returns with inbound_ untouched, and the next read resumes parsing.
  void ParseFrames() {
    while (!ended_ && inbound_.size() >= 2) {
      const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(inbound_[i]); };
      std::size_t header = 2;
      std::uint64_t length = byte(1) & 0x7F;
      if (length == 126) {
        header = 4;
        if (inbound_.size() < header) return;
        length = (std::uint64_t{byte(2)} << 8) | byte(3);
      } else if (length == 127) {
        header = 10;
        if (inbound_.size() < header) return;
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
      }
      const bool masked = (byte(1) & 0x80) != 0;
      const std::size_t key_at = header;
      if (masked) header += 4;
      // The size is checked before the payload arrives, so an oversized frame ends the connection
      // as soon as its header is read.
      if (length > kMaxFramePayload) return End();
      if (inbound_.size() < header + length) return;

      ReceivedWebSocketFrame received;
      received.connection = index_;
      received.masked = masked;
      received.frame.fin = (byte(0) & 0x80) != 0;
      // The opcode is cast unchecked; unknown values are still logged and then ignored by Handle.
      received.frame.opcode = static_cast<WebSocketOpcode>(byte(0) & 0x0F);
      received.frame.payload = inbound_.substr(header, static_cast<std::size_t>(length));
      if (masked) {
        for (std::size_t i = 0; i < received.frame.payload.size(); ++i) {
          // Unmasking XORs each payload byte with key byte i % 4.
          received.frame.payload[i] =
              static_cast<char>(received.frame.payload[i] ^ inbound_[key_at + i % 4]);
        }
      }
      // The frame is consumed and logged before the handler sees it, so waiters see it even when
      // handling ends the connection.
      inbound_.erase(0, header + static_cast<std::size_t>(length));
      {
        std::lock_guard lock(state_->mutex);
        state_->frames.push_back(received);
      }
      state_->changed.notify_all();
      Handle(received.frame);
    }
  }

  void Handle(const WebSocketFrame& frame) {
    switch (frame.opcode) {
      case WebSocketOpcode::kPing:
        // Pings are answered at once with a pong echoing the payload, even between fragments of a
        // message.
        Queue({EncodeWebSocketFrame({true, WebSocketOpcode::kPong, frame.payload}), false});
        return;
      case WebSocketOpcode::kClose: {
        std::optional<std::uint16_t> status;
        // The status is the first two payload bytes, big-endian; a shorter payload gives no
        // status.
        if (frame.payload.size() >= 2) {
          status = static_cast<std::uint16_t>(
              (static_cast<unsigned char>(frame.payload[0]) << 8) |
              static_cast<unsigned char>(frame.payload[1]));
        }
        handler_->OnClose(*this, status);
        // A close already sent makes this the reply, so the connection ends after the queued
        // output. Otherwise the close is echoed with the client's status bytes (none if the
        // payload was empty), and the connection ends after writing it.
        if (close_sent_) {
          Queue({std::string(), true});
        } else {
          close_sent_ = true;
          Queue({EncodeWebSocketFrame({true, WebSocketOpcode::kClose, frame.payload.substr(0, 2)}),
                 true});
        }
        return;
      }
      case WebSocketOpcode::kText:
      case WebSocketOpcode::kBinary:
        // A new text or binary frame starts a fresh message, discarding any unfinished one.
        message_type_ = frame.opcode;
        message_ = frame.payload;
        break;
      case WebSocketOpcode::kContinuation:
        // A continuation with no message in progress is ignored.
        if (!message_type_) return;
        message_ += frame.payload;
        break;
      // Pongs and unknown opcodes reach neither the handler nor the message buffer.
      default:
        return;
    }
    if (frame.fin) {
      const WebSocketOpcode type = *message_type_;
      message_type_.reset();
      handler_->OnMessage(*this, type, message_);
      message_.clear();
    }
  }

  // Idempotent. It drops all queued output, and the ended_ flag stops Queue, Pump and ParseFrames
  // from doing more.
  void End() {
    if (ended_) return;
    ended_ = true;
    outbox_.clear();
    boost::system::error_code ignored;
    TcpSocketOf(socket_).shutdown(tcp::socket::shutdown_both, ignored);
    TcpSocketOf(socket_).close(ignored);
    {
      std::lock_guard lock(state_->mutex);
      state_->ended[index_] = true;
    }
    state_->changed.notify_all();
  }

  std::shared_ptr<StandInWebSockets::State> state_;
  Socket socket_;
  std::size_t index_;
  std::unique_ptr<WebSocketHandler> handler_;
  std::string inbound_;
  // Each read takes at most 16 KiB.
  std::array<char, 16384> read_buffer_{};
  std::deque<Output> outbox_;
  bool writing_ = false;
  bool reading_ = true;
  bool ended_ = false;
  bool close_sent_ = false;
  // Empty while no fragmented message is in progress.
  std::optional<WebSocketOpcode> message_type_;  // of the data message being assembled
  std::string message_;
};

// Runs the script only on open; an empty script makes it behave like the default handler.
class ScriptHandler final : public WebSocketHandler {
 public:
  explicit ScriptHandler(std::function<void(WebSocketPeer&)> script) : script_(std::move(script)) {}
  void OnOpen(WebSocketPeer& peer) override {
    if (script_) script_(peer);
  }

 private:
  std::function<void(WebSocketPeer&)> script_;
};

}  // namespace

// Never sets the mask bit. Example: a 300-byte payload gets length code 126 and then 0x01 0x2C;
// payloads over 0xFFFF use code 127 and 8 length bytes.
std::string EncodeWebSocketFrame(const WebSocketFrame& frame) {
  std::string bytes;
  bytes.push_back(static_cast<char>((frame.fin ? 0x80 : 0x00) |
                                    (static_cast<unsigned>(frame.opcode) & 0x0F)));
  const std::uint64_t length = frame.payload.size();
  if (length < 126) {
    bytes.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    bytes.push_back(static_cast<char>(126));
    bytes.push_back(static_cast<char>(length >> 8));
    bytes.push_back(static_cast<char>(length & 0xFF));
  } else {
    bytes.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  bytes += frame.payload;
  return bytes;
}

// Example: status 1000 becomes the bytes 0x03 0xE8.
std::string CloseStatusPayload(std::uint16_t status) {
  return {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
}

// The base handler does nothing; Accept uses it when no factory is set or the factory returns
// null.
void WebSocketHandler::OnOpen(WebSocketPeer&) {}
void WebSocketHandler::OnMessage(WebSocketPeer&, WebSocketOpcode, const std::string&) {}
void WebSocketHandler::OnClose(WebSocketPeer&, std::optional<std::uint16_t>) {}

StandInWebSockets::StandInWebSockets() : state_(std::make_shared<State>()) {}

// Swapping the list out under the lock breaks the State-to-Connection reference cycle. The
// references are released once the lock is let go, and connections with pending operations live on
// through their own references.
StandInWebSockets::~StandInWebSockets() {
  // Connections refer to the state; the state must not keep them beyond the service.
  std::vector<std::shared_ptr<WebSocketPeer>> connections;
  {
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connections);
  }
}

// Only connections accepted after this call use the new factory, since Accept copies it when it
// accepts.
void StandInWebSockets::SetHandlerFactory(HandlerFactory factory) {
  std::lock_guard lock(state_->mutex);
  state_->factory = std::move(factory);
}

void StandInWebSockets::SetOpenScript(std::function<void(WebSocketPeer&)> script) {
  // Each connection gets its own ScriptHandler holding a copy of the script.
  SetHandlerFactory([script = std::move(script)]() -> std::unique_ptr<WebSocketHandler> {
    return std::make_unique<ScriptHandler>(script);
  });
}

std::size_t StandInWebSockets::Accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::vector<ReceivedWebSocketFrame> StandInWebSockets::Frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

bool StandInWebSockets::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // With a predicate, wait_for returns the predicate's final value, so frames that arrived before
  // the call count at once.
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->frames.size() >= count; });
}

bool StandInWebSockets::WaitForEnd(std::size_t connection,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    // An index not yet accepted keeps waiting rather than failing.
    return connection < state_->ended.size() && state_->ended[connection];
  });
}

namespace {

// The factory is copied under the lock but called outside it, and the connection is registered in
// State before Start, so it stays alive even if it never reads or writes.
template <class Socket>
void Accept(StandInWebSockets& sockets, Socket socket, std::string already_read, std::string_view client_key) {
  const std::shared_ptr<StandInWebSockets::State>& state = sockets.state();
  StandInWebSockets::HandlerFactory factory;
  std::size_t index = 0;
  {
    std::lock_guard lock(state->mutex);
    factory = state->factory;
    index = state->accepted++;
    state->ended.push_back(false);
  }
  std::unique_ptr<WebSocketHandler> handler = factory ? factory() : nullptr;
  if (!handler) handler = std::make_unique<WebSocketHandler>();
  auto connection = std::make_shared<Connection<Socket>>(state, std::move(socket), index,
                                                         std::move(handler), std::move(already_read));
  {
    std::lock_guard lock(state->mutex);
    state->connections.push_back(connection);
  }
  state->changed.notify_all();
  connection->Start(client_key);
}

}  // namespace

// Both overloads instantiate the same Accept template, for plain TCP and for TLS.
void AcceptStandInWebSocket(StandInWebSockets& sockets, tcp::socket socket,
                            std::string already_read, std::string_view client_key) {
  Accept(sockets, std::move(socket), std::move(already_read), client_key);
}

void AcceptStandInWebSocket(StandInWebSockets& sockets, TlsStream stream, std::string already_read,
                            std::string_view client_key) {
  Accept(sockets, std::move(stream), std::move(already_read), client_key);
}

}  // namespace zelk::testing
