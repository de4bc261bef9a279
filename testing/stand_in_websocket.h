// The WebSocket side of the stand-in chat service (/v1/session), used only by the tests. It
// frames every byte itself, so a test can make it misbehave at the frame level: fragments with a
// ping between them, text or empty messages, half a frame and then silence, a close frame, an
// abrupt TCP close, or a peer that stops reading. Every frame the client sends is logged.
//
// A protocol layer plugs in as a WebSocketHandler: one handler object per accepted connection,
// told when the connection opens, when a whole data message arrives and when the client closes.
// The handler answers through the WebSocketPeer it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

enum class WebSocketOpcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

struct WebSocketFrame {
  bool fin = true;
  WebSocketOpcode opcode = WebSocketOpcode::kBinary;
  std::string payload;  // unmasked
};

// The bytes of one server frame (servers never mask). Any opcode and payload size is encoded as
// given, so a test may also build frames that break the rules.
std::string EncodeWebSocketFrame(const WebSocketFrame& frame);
// The two-byte big-endian status of a close frame's payload.
std::string CloseStatusPayload(std::uint16_t status);

// One frame as the client sent it.
struct ReceivedWebSocketFrame {
  std::size_t connection = 0;  // 0 for the first WebSocket accepted, then 1, 2, ...
  bool masked = false;         // clients must mask every frame
  WebSocketFrame frame;
};

// The service's end of one accepted WebSocket. Every operation may be called from any thread;
// called on the service's own thread (inside a handler) it takes effect at once, otherwise it is
// queued there. Output goes out in call order. Keep it with weak_from_this() beyond a callback.
class WebSocketPeer : public std::enable_shared_from_this<WebSocketPeer> {
 public:
  virtual ~WebSocketPeer() = default;

  virtual std::size_t Index() const = 0;
  virtual void SendFrame(WebSocketFrame frame) = 0;
  // One binary message in one frame.
  void SendBinary(std::string message) {
    SendFrame({true, WebSocketOpcode::kBinary, std::move(message)});
  }
  // Bytes exactly as given: half a frame, say, followed by nothing.
  virtual void SendRaw(std::string bytes) = 0;
  // A close frame with this status; the connection stays until the client goes.
  virtual void Close(std::uint16_t status) = 0;
  // Closes the TCP connection without a close frame, after what was queued before.
  virtual void Drop() = 0;
  // Stops reading and shrinks the socket's receive buffer, so the client's sends back up.
  virtual void StopReading() = 0;
};

// What the service does on one connection. Callbacks run on the service's thread, one at a time.
// Whatever the handler does, the service logs every frame, answers pings with pongs and answers
// the client's close frame with a close frame.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void OnOpen(WebSocketPeer& peer);
  // A complete text or binary message, its fragments joined.
  virtual void OnMessage(WebSocketPeer& peer, WebSocketOpcode type, const std::string& message);
  // The client's close frame and its status (none when the frame carried no status).
  virtual void OnClose(WebSocketPeer& peer, std::optional<std::uint16_t> status);
};

// The WebSocket endpoint of one stand-in service (StandInService::WebSockets()).
class StandInWebSockets {
 public:
  using HandlerFactory = std::function<std::unique_ptr<WebSocketHandler>()>;

  StandInWebSockets();
  ~StandInWebSockets();
  StandInWebSockets(const StandInWebSockets&) = delete;
  StandInWebSockets& operator=(const StandInWebSockets&) = delete;

  // Each connection accepted from now on gets its own handler from the factory. Without one the
  // service only logs, answers pings and answers close frames.
  void SetHandlerFactory(HandlerFactory factory);
  // A handler that only runs the script when the connection opens.
  void SetOpenScript(std::function<void(WebSocketPeer&)> script);

  // WebSocket upgrades accepted so far.
  std::size_t Accepted() const;
  // Every frame received so far, on every connection, in arrival order.
  std::vector<ReceivedWebSocketFrame> Frames() const;
  // Waits until at least count frames have arrived; false when the timeout passed first.
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the TCP connection of that WebSocket has ended; false on timeout.
  bool WaitForEnd(std::size_t connection, std::chrono::milliseconds timeout) const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelk::testing
