#include "service/websocket_transport.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "service/curl_session_connection.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "testing/stand_in_service.h"
#include "testing/stand_in_websocket.h"
#include "tests/service/endpoint_of.h"

namespace zelk::tui {
namespace {

using ::zelk::testing::CloseStatusPayload;
using ::zelk::testing::EncodeWebSocketFrame;
using ::zelk::testing::JsonReply;
using ::zelk::testing::ReceivedWebSocketFrame;
using ::zelk::testing::StandInFaults;
using ::zelk::testing::StandInService;
using ::zelk::testing::WebSocketFrame;
using ::zelk::testing::WebSocketOpcode;
using ::zelk::testing::WebSocketPeer;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // how long the tests wait for the stand-in to see something

// Bytes that differ from position to position, so that a lost or repeated block shows.
std::string Pattern(std::size_t size, unsigned seed = 7) {
  // With seed 7 the bytes start 7, 38, 69 and step by 31 modulo 251. Because 251 is prime and 31
  // is not a multiple of it, the sequence repeats only every 251 bytes, so a run shorter than that
  // which is shifted or dropped changes the bytes at that point.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
  return bytes;
}

// fin defaults to true, so a call without it builds a whole one-frame message; pass false for
// every fragment but the last.
WebSocketFrame Frame(WebSocketOpcode opcode, std::string payload, bool fin = true) {
  return {fin, opcode, std::move(payload)};
}

class WebSocketTransportTest : public ::testing::Test {
 protected:
  ServiceEndpoint Endpoint() const { return EndpointOf(service_.Origin()); }

  // Opens a connection whose service end runs the script when it opens.
  std::unique_ptr<SessionConnection> Connect(std::function<void(WebSocketPeer&)> script = {}) {
    service_.WebSockets().SetOpenScript(std::move(script));
    // Preset to a non-empty value so the check below proves that a successful Connect clears the
    // error rather than leaving it untouched.
    std::string error = "stale";
    std::unique_ptr<SessionConnection> connection =
        MakeCurlSessionConnectionProvider()->Connect(Endpoint(), error);
    EXPECT_NE(connection, nullptr) << error;
    EXPECT_EQ(error, "");
    return connection;
  }

  std::vector<ReceivedWebSocketFrame> FramesAfterWaitingFor(std::size_t count) {
    // The wait only ensures that at least count frames arrived; Frames returns everything recorded
    // so far on all connections, so callers still assert the exact size.
    EXPECT_TRUE(service_.WebSockets().WaitForFrames(count, kWait));
    return service_.WebSockets().Frames();
  }

  StandInService service_;
};

TEST_F(WebSocketTransportTest, AMessageOfTheFullSizeTravelsBothWaysAsOneBinaryFrame) {
  // Seeds 1 and 2 make the two directions differ, so an echo of the sent message would not pass as
  // the received one.
  const std::string outgoing = Pattern(kMaxWebSocketMessageBytes, 1);
  const std::string incoming = Pattern(kMaxWebSocketMessageBytes, 2);
  auto connection = Connect([&](WebSocketPeer& peer) { peer.SendBinary(incoming); });
  ASSERT_TRUE(connection->IsOpen());

  std::string error = "stale";
  EXPECT_TRUE(connection->Send(outgoing, 5000, error));
  EXPECT_EQ(error, "");
  // The limit equals the message size here and the message must still be accepted, so the limit is
  // inclusive.
  const ReceiveResult received = connection->Receive(kMaxWebSocketMessageBytes, 5000);
  EXPECT_EQ(received.status, ReceiveStatus::kMessage) << received.error;
  EXPECT_EQ(received.payload, incoming);
  EXPECT_EQ(received.error, "");

  const std::vector<ReceivedWebSocketFrame> frames = FramesAfterWaitingFor(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].masked);
  EXPECT_TRUE(frames[0].frame.fin);
  EXPECT_EQ(frames[0].frame.opcode, WebSocketOpcode::kBinary);
  EXPECT_EQ(frames[0].frame.payload, outgoing);

  // The upgrade carries the client's identity and nothing that would authenticate it.
  const auto requests = service_.Requests();
  // Exactly one request means the upgrade was the only HTTP exchange this connection made.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/session");
  EXPECT_EQ(requests[0].Header("User-Agent"), "ZELK2-Unix-TUI/0.2.02a");
  EXPECT_EQ(requests[0].HeaderCount("Authorization"), 0u);
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0u);
}

TEST_F(WebSocketTransportTest, InvalidRequestsAreRefusedWithoutTouchingTheNetwork) {
  auto connection = Connect();
  struct SendCase {
    std::size_t size;
    std::int64_t timeout_ms;
  };
  // Four invalid sends: one byte over the maximum, an empty payload, a zero timeout and a negative
  // timeout; each must fail with the same fixed message.
  for (const SendCase& c : {SendCase{kMaxWebSocketMessageBytes + 1, 5000}, SendCase{0, 5000},
                            SendCase{10, 0}, SendCase{10, -1}}) {
    std::string error;
    EXPECT_FALSE(connection->Send(Pattern(c.size), c.timeout_ms, error));
    EXPECT_EQ(error, "The WebSocket send request is invalid.");
  }
  struct ReceiveCase {
    std::size_t max_bytes;
    std::int64_t timeout_ms;
  };
  // Receive must refuse a zero or over-maximum limit and a zero or negative timeout with one fixed
  // error.
  for (const ReceiveCase& c : {ReceiveCase{0, 100}, ReceiveCase{kMaxWebSocketMessageBytes + 1, 100},
                               ReceiveCase{100, 0}, ReceiveCase{100, -5}}) {
    const ReceiveResult result = connection->Receive(c.max_bytes, c.timeout_ms);
    EXPECT_EQ(result.status, ReceiveStatus::kError);
    EXPECT_EQ(result.error, "The WebSocket receive request is invalid.");
  }
  // Refusals leave the connection open; only the caller closes it.
  EXPECT_TRUE(connection->IsOpen());
  // Nothing of the refused sends went out: the next frame the service sees is a good one.
  std::string error;
  EXPECT_TRUE(connection->Send("after", 5000, error)) << error;
  const auto frames = FramesAfterWaitingFor(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.payload, "after");

  // An empty handle refuses everything and closes quietly.
  WebSocketHandle empty;
  // A default-constructed handle holds no connection; Close on it must be harmless and leave it
  // closed.
  EXPECT_FALSE(empty.IsOpen());
  EXPECT_FALSE(empty.Send("x", 100, error));
  EXPECT_EQ(error, "The WebSocket send request is invalid.");
  EXPECT_EQ(empty.Receive(100, 100).error, "The WebSocket receive request is invalid.");
  empty.Close();
  EXPECT_FALSE(empty.IsOpen());
}

// One row of the receive table: the raw bytes the service writes, the limit and timeout passed to
// Receive, and the expected status, payload and error.
struct ReceiveCase {
  const char* name;
  std::vector<std::string> server_bytes;  // written in order once the connection is open
  std::size_t max_bytes;
  std::int64_t timeout_ms;
  ReceiveStatus status;
  std::string payload;
  std::string error;
};

std::string Bytes(WebSocketFrame frame) { return EncodeWebSocketFrame(frame); }

// Worked limits with max_bytes 100: fragments of 60 and 40 bytes total 100 and are accepted, while
// 60 and 41 total 101 and fail, as does a single 101-byte frame, so the limit applies to the
// reassembled message. The ping between fragments does not break the message, and the three
// fragments join to "abcdefghi". A ping with nothing after it ends in kTimedOut, and the close
// frame carrying status 1001 yields kClosed with no error.
std::vector<ReceiveCase> ReceiveCases() {
  using Op = WebSocketOpcode;
  const std::string nine_thousand = Pattern(9000);
  // A whole ten-byte binary frame; the half-frame case sends only its first six bytes, so the
  // receiver starts a frame it cannot finish.
  const std::string ten_byte_frame = Bytes(Frame(Op::kBinary, "0123456789"));
  return {
      {"fragments with a ping between them",
       {Bytes(Frame(Op::kBinary, "abc", false)), Bytes(Frame(Op::kPing, "p")),
        Bytes(Frame(Op::kContinuation, "def", false)), Bytes(Frame(Op::kContinuation, "ghi"))},
       100, 2000, ReceiveStatus::kMessage, "abcdefghi", ""},
      {"a frame longer than one read",
       {Bytes(Frame(Op::kBinary, nine_thousand))}, 65536, 2000, ReceiveStatus::kMessage,
       nine_thousand, ""},
      {"a message of exactly the maximum",
       {Bytes(Frame(Op::kBinary, Pattern(60), false)), Bytes(Frame(Op::kContinuation, Pattern(40)))},
       100, 2000, ReceiveStatus::kMessage, Pattern(60) + Pattern(40), ""},
      {"one byte beyond the maximum in one frame",
       {Bytes(Frame(Op::kBinary, Pattern(101)))}, 100, 2000, ReceiveStatus::kError, "",
       "The WebSocket frame exceeds the negotiated limit."},
      {"one byte beyond the maximum across fragments",
       {Bytes(Frame(Op::kBinary, Pattern(60), false)), Bytes(Frame(Op::kContinuation, Pattern(41)))},
       100, 2000, ReceiveStatus::kError, "", "The WebSocket frame exceeds the negotiated limit."},
      {"a text frame",
       {Bytes(Frame(Op::kText, "hello"))}, 100, 2000, ReceiveStatus::kError, "",
       "The server sent a non-binary WebSocket frame."},
      {"an empty binary message",
       {Bytes(Frame(Op::kBinary, ""))}, 100, 2000, ReceiveStatus::kError, "",
       "The server sent an empty WebSocket frame."},
      {"a close frame",
       {Bytes(Frame(Op::kClose, CloseStatusPayload(1001)))}, 100, 2000, ReceiveStatus::kClosed,
       "", ""},
      {"nothing at all", {}, 100, 100, ReceiveStatus::kTimedOut, "", ""},
      {"only a ping", {Bytes(Frame(Op::kPing, "are you there"))}, 100, 100,
       ReceiveStatus::kTimedOut, "", ""},
      // The partial frame must have arrived before the deadline for the case to mean anything; a
      // whole second leaves room for a loaded machine.
      {"half a frame, then silence",
       {ten_byte_frame.substr(0, 6)}, 100, 1000, ReceiveStatus::kError, "",
       "The WebSocket timed out in the middle of a frame."},
      {"the first fragment, then silence",
       {Bytes(Frame(Op::kBinary, "abc", false))}, 100, 1000, ReceiveStatus::kError, "",
       "The WebSocket timed out in the middle of a frame."},
  };
}

TEST_F(WebSocketTransportTest, ReceiveJudgesWhatTheServiceSends) {
  for (const ReceiveCase& c : ReceiveCases()) {
    SCOPED_TRACE(c.name);
    // Each case opens a fresh connection on the shared service; the bytes are captured by value so
    // the script owns its own copy.
    auto connection = Connect([bytes = c.server_bytes](WebSocketPeer& peer) {
      for (const std::string& piece : bytes) peer.SendRaw(piece);
    });
    ASSERT_NE(connection, nullptr);
    // Taken before Receive so the measured time covers the whole call; a timed-out receive that
    // returns early fails the check below.
    const auto started = std::chrono::steady_clock::now();
    const ReceiveResult result = connection->Receive(c.max_bytes, c.timeout_ms);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    // For kError the payload is not compared, whatever was partly gathered.
    if (c.status != ReceiveStatus::kError) {
      EXPECT_EQ(result.payload, c.payload);
    }
    if (c.status == ReceiveStatus::kTimedOut) {
      // Not a moment before the deadline.
      EXPECT_GE(std::chrono::steady_clock::now() - started,
                std::chrono::milliseconds(c.timeout_ms));
    }
    EXPECT_TRUE(connection->IsOpen());  // whatever happened, the owner decides
  }
}

TEST_F(WebSocketTransportTest, OneReceiveReturnsOneMessageAndLeavesTheNextForLater) {
  auto connection = Connect([](WebSocketPeer& peer) {
    // Both messages in one write, so that they arrive together.
    peer.SendRaw(Bytes(Frame(WebSocketOpcode::kBinary, "first")) +
                 Bytes(Frame(WebSocketOpcode::kBinary, "second")));
  });
  // Both messages arrived in one write, yet each call returns one and keeps the second buffered;
  // the third call has nothing left and times out after 50 ms.
  EXPECT_EQ(connection->Receive(100, 2000).payload, "first");
  EXPECT_EQ(connection->Receive(100, 2000).payload, "second");
  EXPECT_EQ(connection->Receive(100, 50).status, ReceiveStatus::kTimedOut);
}

TEST_F(WebSocketTransportTest, ATextFrameInsideABinaryMessageIsNotAccepted) {
  auto connection = Connect([](WebSocketPeer& peer) {
    // The binary message's first fragment is followed by a text frame instead of a continuation.
    peer.SendRaw(Bytes(Frame(WebSocketOpcode::kBinary, "ab", false)) +
                 Bytes(Frame(WebSocketOpcode::kText, "cd")));
  });
  // libcurl may refuse the broken sequence itself before the frame reaches the transport.
  const ReceiveResult result = connection->Receive(100, 2000);
  EXPECT_EQ(result.status, ReceiveStatus::kError);
  EXPECT_THAT(result.error,
              ::testing::AnyOf(::testing::Eq("The server sent a non-binary WebSocket frame."),
                               ::testing::Eq(curl_easy_strerror(CURLE_RECV_ERROR))));
}

TEST_F(WebSocketTransportTest, AStreamOfFragmentsCannotHoldTheReceiverPastItsDeadline) {
  // One marker message, then a binary message made of a great many empty continuation frames
  // that arrive faster than they are read. Read without regard to the clock, the whole message
  // would come back; the deadline must end the call in the middle of it.
  constexpr int kEmptyFragments = 300000;
  // The burst is "ready", then a binary fragment "x", 300000 empty continuations and a final "y".
  // The whole message is two bytes, far under the 100-byte limit, so only the deadline can stop
  // the read.
  std::string burst = Bytes(Frame(WebSocketOpcode::kBinary, "ready"));
  burst += Bytes(Frame(WebSocketOpcode::kBinary, "x", false));
  const std::string empty_fragment = Bytes(Frame(WebSocketOpcode::kContinuation, "", false));
  for (int i = 0; i < kEmptyFragments; ++i) burst += empty_fragment;
  burst += Bytes(Frame(WebSocketOpcode::kContinuation, "y"));
  auto connection = Connect([&burst](WebSocketPeer& peer) { peer.SendRaw(burst); });

  // Reading "ready" first shows the burst has begun arriving, so the next call is cut by its 1 ms
  // deadline while fragments are still coming in, not by an empty socket.
  ASSERT_EQ(connection->Receive(100, 2000).payload, "ready");
  const ReceiveResult result = connection->Receive(100, 1);
  EXPECT_EQ(result.status, ReceiveStatus::kError);
  EXPECT_EQ(result.error, "The WebSocket timed out in the middle of a frame.");
}

TEST_F(WebSocketTransportTest, AnAbruptTcpCloseIsAnError) {
  // Drop ends the TCP connection with no close frame; the error is libcurl's text for
  // CURLE_GOT_NOTHING, and the handle still reports open because only its owner closes it.
  auto connection = Connect([](WebSocketPeer& peer) { peer.Drop(); });
  const ReceiveResult result = connection->Receive(100, 2000);
  EXPECT_EQ(result.status, ReceiveStatus::kError);
  EXPECT_EQ(result.error, curl_easy_strerror(CURLE_GOT_NOTHING));
  EXPECT_TRUE(connection->IsOpen());
}

TEST_F(WebSocketTransportTest, SendGivesUpWhenThePeerStopsReading) {
  // With the service end no longer reading, the socket buffers fill, and each send gets 200 ms
  // before it is expected to give up.
  auto connection = Connect([](WebSocketPeer& peer) { peer.StopReading(); });
  const std::string message = Pattern(kMaxWebSocketMessageBytes);
  std::string error;
  // The socket buffers on both sides take a few megabytes before anything blocks.
  int sent = 0;
  while (sent < 2000 && connection->Send(message, 200, error)) ++sent;
  // Reaching 2000 would mean no send ever blocked; the loop stops at the first failed send, whose
  // error text is checked.
  EXPECT_LT(sent, 2000);
  EXPECT_EQ(error, "The WebSocket send timed out.");
  EXPECT_TRUE(connection->IsOpen());
}

TEST_F(WebSocketTransportTest, ClosingSendsNormalClosureOnceAndEmptiesTheHandle) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<SessionConnection>&)> finish;
  };
  const Case cases[] = {
      {"destroyed", [](std::unique_ptr<SessionConnection>& c) { c.reset(); }},
      {"closed twice, then destroyed",
       [](std::unique_ptr<SessionConnection>& c) {
         c->Close();
         EXPECT_FALSE(c->IsOpen());
         c->Close();
         c.reset();
       }},
  };
  // Each case makes a new connection, so case i's connection has index i on the shared service;
  // WaitForEnd(i) waits for that connection to end before its frames are picked from the
  // accumulated list.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto connection = Connect();
    cases[i].finish(connection);
    ASSERT_TRUE(service_.WebSockets().WaitForEnd(i, kWait));
    std::vector<ReceivedWebSocketFrame> frames;
    for (const ReceivedWebSocketFrame& frame : service_.WebSockets().Frames()) {
      if (frame.connection == i) frames.push_back(frame);
    }
    // Exactly one frame per connection: a second Close and the destructor after it must not send
    // another close frame. Its payload is the two-byte close status the test expects, masked like
    // every client frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.opcode, WebSocketOpcode::kClose);
    EXPECT_EQ(frames[0].frame.payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(frames[0].masked);
  }
}

TEST_F(WebSocketTransportTest, MovingAHandleTransfersTheConnection) {
  // Clears any open script so both connections stay silent.
  service_.WebSockets().SetOpenScript({});
  const ServiceClient client;
  std::string error;
  WebSocketHandle first = client.OpenWebSocket(Endpoint(), error);
  ASSERT_TRUE(first.IsOpen()) << error;
  WebSocketHandle second = client.OpenWebSocket(Endpoint(), error);
  ASSERT_TRUE(second.IsOpen()) << error;

  // The first connection opened has index 0 and the second has index 1.
  WebSocketHandle moved(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moving empties the source
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_TRUE(moved.Send("one", 2000, error)) << error;

  // Taking over the second connection closes the one the handle held before.
  moved = std::move(second);
  EXPECT_FALSE(second.IsOpen());  // NOLINT(bugprone-use-after-move)
  // Waiting for connection 0 to end before sending "two" fixes the recorded order: its close frame
  // comes before "two" on connection 1.
  ASSERT_TRUE(service_.WebSockets().WaitForEnd(0, kWait));
  EXPECT_TRUE(moved.Send("two", 2000, error)) << error;

  const auto frames = FramesAfterWaitingFor(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].connection, 0u);
  EXPECT_EQ(frames[0].frame.payload, "one");
  EXPECT_EQ(frames[1].connection, 0u);
  EXPECT_EQ(frames[1].frame.opcode, WebSocketOpcode::kClose);
  EXPECT_EQ(frames[2].connection, 1u);
  EXPECT_EQ(frames[2].frame.payload, "two");
}

TEST_F(WebSocketTransportTest, AVeryLongTimeoutDoesNotOverflowTheDeadline) {
  auto connection = Connect([](WebSocketPeer& peer) { peer.SendBinary("late"); });
  // Adding the largest int64 millisecond count to the current time would exceed the clock's range;
  // Send and Receive must still behave as with any long deadline and return the message.
  constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
  std::string error;
  EXPECT_TRUE(connection->Send("now", kForever, error)) << error;
  const ReceiveResult result = connection->Receive(100, kForever);
  EXPECT_EQ(result.status, ReceiveStatus::kMessage) << result.error;
  EXPECT_EQ(result.payload, "late");
}

struct ConnectFailure {
  const char* name;
  std::function<void(StandInService&)> arrange;
  std::string error;
};

TEST(WebSocketConnectTest, AFailedUpgradeGivesNoConnectionAndAReason) {
  const ConnectFailure cases[] = {
      {"upgrade answered with 403",
       [](StandInService& service) {
         StandInFaults faults;
         faults.replace = JsonReply(403, "{}");
         service.SetFaults("/v1/session", faults);
       },
       "Refused WebSockets upgrade: 403"},
      {"connection closed without an answer",
       [](StandInService& service) {
         StandInFaults faults;
         faults.close_without_answer = true;
         service.SetFaults("/v1/session", faults);
       },
       "The WebSocket upgrade was refused."},
  };
  for (const ConnectFailure& c : cases) {
    SCOPED_TRACE(c.name);
    StandInService service;
    c.arrange(service);
    ServiceEndpoint endpoint;
    std::string error;
    // Here the endpoint comes from parsing the origin directly, and parsing must succeed before
    // the failure under test.
    ASSERT_TRUE(ParseServiceEndpoint(service.Origin(), endpoint, error));
    error = "stale";
    EXPECT_EQ(MakeCurlSessionConnectionProvider()->Connect(endpoint, error), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(service.WebSockets().Accepted(), 0u);
  }
}

TEST(WebSocketConnectTest, TlsAndEndpointChecksComeBeforeAnyUpgrade) {
  StandInService tls_service(StandInService::Options::SelfSignedTls());
  ServiceEndpoint secure;
  std::string error;
  ASSERT_TRUE(ParseServiceEndpoint(tls_service.Origin(), secure, error));
  ASSERT_EQ(secure.websocket_url.rfind("wss://", 0), 0u);
  WebSocketHandle handle = ServiceClient().OpenWebSocket(secure, error);
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(error, "SSL certificate problem: self-signed certificate");

  ServiceEndpoint altered = secure;
  altered.websocket_url = "ws://127.0.0.1:1/v1/session";
  for (const ServiceEndpoint& endpoint : {ServiceEndpoint{}, altered}) {
    error.clear();
    EXPECT_FALSE(ServiceClient().OpenWebSocket(endpoint, error).IsOpen());
    EXPECT_EQ(error, "The network runtime is unavailable.");
  }
}

}  // namespace
}  // namespace zelk::tui
