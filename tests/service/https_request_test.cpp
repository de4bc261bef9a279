#include "service/https_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/service_endpoint.h"
#include "testing/stand_in_service.h"
#include "tests/service/endpoint_of.h"
#include "tests/service/wipe_probe.h"

namespace zelk::tui {
namespace {

using ::zelk::testing::BodyFault;
using ::zelk::testing::JsonReply;
using ::zelk::testing::RecordedRequest;
using ::zelk::testing::RedirectReply;
using ::zelk::testing::StandInFaults;
using ::zelk::testing::StandInReply;
using ::zelk::testing::StandInService;

// A request body with spare capacity, like one that was built up piece by piece.
std::string SecretBody(const std::string& text) {
  std::string body;
  // Reserving first leaves capacity beyond the text, since assigning a shorter string does not
  // shrink it.
  body.reserve(text.size() + 40);
  body = text;
  return body;
}

// Records the injected init and cleanup calls; each case resets them.
int g_init_calls = 0;
long g_init_flags = 0;
int g_cleanup_calls = 0;
CURLcode FailingInit(long flags) {
  ++g_init_calls;
  g_init_flags = flags;
  return CURLE_FAILED_INIT;
}
CURLcode SucceedingInit(long flags) {
  ++g_init_calls;
  g_init_flags = flags;
  return CURLE_OK;
}
void CountingCleanup() { ++g_cleanup_calls; }

// Init runs once, with CURL_GLOBAL_ALL, and asking Succeeded again does not repeat it. Cleanup
// runs at destruction only after a successful init: one call versus none.
TEST(CurlGlobalInitTest, CleansUpOnlyAfterASuccessfulInitialisation) {
  struct Case {
    CurlGlobalInit::InitFunction init;
    bool succeeded;
    int cleanups;
  };
  for (const Case& c : {Case{&SucceedingInit, true, 1}, Case{&FailingInit, false, 0}}) {
    g_init_calls = g_cleanup_calls = 0;
    g_init_flags = 0;
    {
      CurlGlobalInit global(c.init, &CountingCleanup);
      EXPECT_EQ(global.Succeeded(), c.succeeded);
      EXPECT_EQ(global.Succeeded(), c.succeeded);  // asked again: no second initialisation
      EXPECT_EQ(g_init_calls, 1);
      EXPECT_EQ(g_init_flags, CURL_GLOBAL_ALL);
      EXPECT_EQ(g_cleanup_calls, 0);
    }
    EXPECT_EQ(g_cleanup_calls, c.cleanups);
  }
  // The real global init answers true when reached repeatedly.
  EXPECT_TRUE(EnsureCurlGlobalInit());
  EXPECT_TRUE(EnsureCurlGlobalInit());
}

// Names must equal a whole entry, case included; a prefix, padding or longer name is refused.
TEST(CurlSupportsProtocolTest, MatchesWholeEntriesExactly) {
  EXPECT_TRUE(CurlSupportsProtocol("ws"));
  EXPECT_TRUE(CurlSupportsProtocol("wss"));
  EXPECT_TRUE(CurlSupportsProtocol("https"));
  EXPECT_TRUE(CurlSupportsProtocol("http"));
  for (const char* name : {"", "WS", "Wss", "w", "wss ", "httpss", "zelk"}) {
    EXPECT_FALSE(CurlSupportsProtocol(name)) << name;
  }
}

// Each chunk is taken whole or refused whole (return 0). A refusal sets overflow and keeps the
// earlier chunks, so with limit 10, 6 then 5 keeps 6. Zero-byte chunks pass.
TEST(AppendLimitedBodyTest, RefusesTheChunkThatWouldCrossTheLimitWhole) {
  struct Case {
    std::vector<std::size_t> chunks;
    std::size_t limit;
    std::size_t kept;   // bytes held afterwards
    bool overflow;
  };
  const Case cases[] = {
      {{10}, 10, 10, false},
      {{4, 6}, 10, 10, false},
      {{11}, 10, 0, true},
      {{6, 5}, 10, 6, true},
      {{10, 1}, 10, 10, true},
      {{0, 10, 0}, 10, 10, false},
  };
  for (const Case& c : cases) {
    ResponseCapture capture;
    capture.limit = c.limit;
    std::string chunk_source(64, 'z');
    bool refused = false;
    for (std::size_t chunk : c.chunks) {
      std::size_t taken = AppendLimitedBody(chunk_source.data(), 1, chunk, &capture);
      if (taken != chunk) {
        EXPECT_EQ(taken, 0u);
        refused = true;
        break;
      }
    }
    EXPECT_EQ(capture.body.size(), c.kept);
    EXPECT_EQ(capture.overflow, c.overflow);
    EXPECT_EQ(refused, c.overflow);
  }
}

TEST(AppendLimitedBodyTest, CountsSizeTimesCountAndRefusesAnOverflowingProduct) {
  ResponseCapture capture;
  char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(AppendLimitedBody(data, 2, 3, &capture), 6u);
  EXPECT_EQ(capture.body, "abcdef");
  // (SIZE_MAX/2+1)*2 wraps to 0 in size_t; the product is refused instead of read as an empty
  // chunk.
  EXPECT_EQ(AppendLimitedBody(data, SIZE_MAX / 2 + 1, 2, &capture), 0u);
  EXPECT_TRUE(capture.overflow);
  EXPECT_EQ(capture.body, "abcdef");
}

// The name matches case-insensitively and only when it is followed directly by the colon. The
// value is trimmed of space, tab, CR and LF but not vertical tab. Each matching line replaces the
// previous value, even with an empty one.
TEST(CaptureCacheControlHeaderTest, KeepsTheTrimmedValueOfTheLastLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Cache-Control: no-store\r\n", "\r\n"}, "no-store"},
      {{"CACHE-CONTROL:\t private, no-store \t\r\n"}, "private, no-store"},
      {{"cache-control:no-store"}, "no-store"},
      {{"Cache-Control: no-store\r\n", "Cache-Control: no-cache\r\n"}, "no-cache"},
      {{"Cache-Control: no-store\r\n", "Cache-Control:\r\n"}, ""},
      {{"Cache-Control: a\r\n\r\n\n"}, "a"},
      {{"Cache-Control : no-store\r\n"}, ""},
      {{"X-Cache-Control: no-store\r\n"}, ""},
      {{"Cache-Contro\r\n"}, ""},
      {{"Cache-Control: \vno-store\r\n"}, "\vno-store"},
  };
  for (const Case& c : cases) {
    ResponseCapture capture;
    for (std::string line : c.lines) {
      EXPECT_EQ(CaptureCacheControlHeader(line.data(), 1, line.size(), &capture), line.size());
    }
    EXPECT_EQ(capture.cache_control, c.expected);
  }
  ResponseCapture capture;
  char line[] = "Cache-Control: no-store";
  // SIZE_MAX times 2 overflows, so nothing is consumed.
  EXPECT_EQ(CaptureCacheControlHeader(line, SIZE_MAX, 2, &capture), 0u);
}

// An empty buffer falls back to curl_easy_strerror. Text in the buffer wins, and an unterminated
// buffer is read for exactly CURL_ERROR_SIZE bytes.
TEST(CurlErrorTextTest, PrefersTheErrorBuffer) {
  CurlErrorBuffer buffer{};
  EXPECT_EQ(CurlErrorText(CURLE_COULDNT_CONNECT, buffer),
            curl_easy_strerror(CURLE_COULDNT_CONNECT));
  std::string text = "Could not reach the peer";
  text.copy(buffer.data(), text.size());
  EXPECT_EQ(CurlErrorText(CURLE_COULDNT_CONNECT, buffer), text);
  buffer.fill('x');  // no terminator: the text stops at the end of the buffer
  EXPECT_EQ(CurlErrorText(CURLE_OK, buffer), std::string(CURL_ERROR_SIZE, 'x'));
}

// Zeroing matters because CurlErrorText prefers any buffer text, so stale bytes would be reported
// as the error.
TEST(ConfigureCurlHandleTest, ZeroesTheErrorBuffer) {
  ASSERT_TRUE(EnsureCurlGlobalInit());
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  CurlErrorBuffer buffer;
  buffer.fill('x');
  EXPECT_TRUE(ConfigureCurlHandle(handle, "http://127.0.0.1:1/", buffer));
  for (char byte : buffer) ASSERT_EQ(byte, '\0');
  curl_easy_cleanup(handle);
}

class PostJsonTest : public ::testing::Test {
 protected:
  // The endpoint comes from the service's own origin; the route also sends an unrelated header.
  PostJsonTest() : endpoint_(EndpointOf(service_.Origin())) {
    service_.SetRoute("/v1/test", [](const RecordedRequest&) {
      StandInReply reply = JsonReply(200, R"({"answer":42})");
      reply.headers.push_back({"X-Other", "value"});
      return reply;
    });
  }

  StandInService service_;
  ServiceEndpoint endpoint_;
};

TEST_F(PostJsonTest, SendsTheBodyWithTheCommonHeadersAndReturnsTheAnswer) {
  std::string body = SecretBody(R"({"password":"ab\u0001cd"})");
  // Copied first, because PostJson wipes body.
  const std::string sent = body;
  WipeProbe probe(body);
  HttpResult result = PostJson(endpoint_, "/v1/test", body, "test");

  EXPECT_TRUE(probe.Wiped());
  EXPECT_TRUE(result.performed);
  EXPECT_EQ(result.http_status, 200);
  // The no-store value comes from the JsonReply answer.
  EXPECT_EQ(result.cache_control, "no-store");
  EXPECT_EQ(result.body, R"({"answer":42})");
  EXPECT_EQ(result.error, "");

  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/test");
  EXPECT_EQ(request.body, sent);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("User-Agent"), "ZELK2-Unix-TUI/0.2.02a");
  EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(request.HeaderCount("Cookie"), 0u);
  EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 0u);
}

// Each of these yields performed with the status and body as sent. The single recorded request
// shows the redirect was not followed.
TEST_F(PostJsonTest, ErrorStatusesAndRedirectsArePerformedTransfers) {
  const StandInReply replies[] = {
      zelk::testing::ServiceErrorReply(401, "denied", "No."),
      JsonReply(500, "internal trouble"),
      RedirectReply(302, service_.Origin() + "/v1/elsewhere"),
      RedirectReply(307, service_.Origin() + "/v1/elsewhere"),
  };
  for (const StandInReply& reply : replies) {
    service_.ClearRequests();
    StandInFaults faults;
    faults.replace = reply;
    service_.SetFaults("/v1/test", faults);
    std::string body = SecretBody("{}");
    HttpResult result = PostJson(endpoint_, "/v1/test", body, "test");
    EXPECT_TRUE(result.performed) << reply.status;
    EXPECT_EQ(result.http_status, reply.status);
    EXPECT_EQ(result.body, reply.body);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(service_.Requests().size(), 1u) << "a redirect was followed";
  }
}

// Exactly 32768 bytes pass. One more ends the transfer: performed is false, the status already
// received is kept, the body is emptied and the sentence is built from the last argument.
TEST_F(PostJsonTest, BodyLimitIs32768Bytes) {
  StandInFaults faults;
  faults.pad_body_to = 32768;
  service_.SetFaults("/v1/test", faults);
  std::string body = SecretBody("{}");
  HttpResult result = PostJson(endpoint_, "/v1/test", body, "test");
  EXPECT_TRUE(result.performed);
  EXPECT_EQ(result.body.size(), 32768u);
  EXPECT_EQ(result.body.substr(0, 13), R"({"answer":42})");

  faults.pad_body_to = 32769;
  service_.SetFaults("/v1/test", faults);
  body = SecretBody("{}");
  WipeProbe probe(body);
  result = PostJson(endpoint_, "/v1/test", body, "registration start");
  EXPECT_TRUE(probe.Wiped());
  EXPECT_FALSE(result.performed);
  EXPECT_EQ(result.error, "The registration start response exceeded the safety limit.");
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.body, "");
}

TEST_F(PostJsonTest, ReportsTheLastCacheControlLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {{"no-store", "no-cache"}, "no-cache"},
      {{"private", " no-store\t"}, "no-store"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    StandInFaults faults;
    faults.cache_control = c.lines;
    service_.SetFaults("/v1/test", faults);
    std::string body = SecretBody("{}");
    HttpResult result = PostJson(endpoint_, "/v1/test", body, "test");
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.cache_control, c.expected);
  }
  // A header name in capitals is the same header.
  service_.ClearFaults();
  service_.SetRoute("/v1/test", [](const RecordedRequest&) {
    StandInReply reply;
    reply.headers = {{"CACHE-CONTROL", "  no-store  "}};
    reply.body = "{}";
    return reply;
  });
  std::string body = SecretBody("{}");
  EXPECT_EQ(PostJson(endpoint_, "/v1/test", body, "test").cache_control, "no-store");
}

// Flipping secure invalidates the endpoint. Paths without a leading slash, or with a space, query,
// fragment, tab or CRLF, are refused. Every case wipes the body and reports status 0, and the
// service never sees a connection.
TEST_F(PostJsonTest, RefusesBadEndpointsAndPathsWithoutTouchingTheNetwork) {
  ServiceEndpoint forged = endpoint_;
  forged.secure = true;
  struct Case {
    ServiceEndpoint endpoint;
    std::string path;
  };
  const Case cases[] = {
      {ServiceEndpoint{}, "/v1/test"},
      {forged, "/v1/test"},
      {endpoint_, ""},
      {endpoint_, "v1/test"},
      {endpoint_, "/v1/te st"},
      {endpoint_, "/v1/test?x=1"},
      {endpoint_, "/v1/test#x"},
      {endpoint_, "/v1/test\t"},
      {endpoint_, "/v1/test\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    std::string body = SecretBody(R"({"password":"secret-secret"})");
    WipeProbe probe(body);
    HttpResult result = PostJson(c.endpoint, c.path, body, "test");
    EXPECT_TRUE(probe.Wiped()) << c.path;
    EXPECT_FALSE(result.performed);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(result.error, "The network runtime is unavailable.");
  }
  EXPECT_EQ(service_.AcceptedConnections(), 0u);
}

TEST_F(PostJsonTest, TransferFailuresCarryLibcurlsText) {
  // A closed connection with no answer gives libcurl's own text.
  StandInFaults faults;
  faults.close_without_answer = true;
  service_.SetFaults("/v1/test", faults);
  std::string body = SecretBody("{}");
  WipeProbe probe(body);
  HttpResult result = PostJson(endpoint_, "/v1/test", body, "test");
  EXPECT_TRUE(probe.Wiped());
  EXPECT_FALSE(result.performed);
  EXPECT_EQ(result.http_status, 0);
  EXPECT_EQ(result.error, "Empty reply from server");

  // A port bound but never listening refuses connections, and stays ours for the whole test, so
  // a parallel test cannot take it over.
  const int reserved = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(reserved, 0);
  // sin_port stays 0 from value-initialisation, so bind takes a free loopback port that
  // getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(reserved, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
  body = SecretBody("{}");
  // Nothing listens on the port, so the connection is refused.
  result = PostJson(EndpointOf("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))), "/v1/test", body,
                    "test");
  ::close(reserved);
  EXPECT_FALSE(result.performed);
  // Only the prefix is compared, because the rest of libcurl's text can vary.
  EXPECT_EQ(result.error.rfind("Failed to connect to 127.0.0.1 port", 0), 0u) << result.error;
}

}  // namespace
}  // namespace zelk::tui
