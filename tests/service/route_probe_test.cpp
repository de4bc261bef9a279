/*
 * Tests the route probe, which POSTs kRouteProbeBytes of random data to the probe path and passes
 * when the service echoes those exact bytes with status 200. Each test starts a StandInService and
 * builds a ServiceEndpoint from its origin with EndpointOf. It then runs the probe through
 * ServiceClient, the session connection provider or RunRouteProbeWithRandom, and checks the
 * result's ok flag, HTTP status and error sentence, often along with the requests the service
 * recorded. Faults and echo behaviour are set on the service's probe route before the probe runs.
 * The random-source tests share the global g_random script, so each resets it before use.
 */
#include "service/route_probe.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/curl_session_connection.h"
#include "service/https_request.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "testing/stand_in_probe.h"
#include "testing/stand_in_service.h"
#include "tests/service/endpoint_of.h"

namespace zelk::tui {
namespace {

using ::zelk::testing::kProbePath;
using ::zelk::testing::ProbeEcho;
using ::zelk::testing::ProbeEchoFault;
using ::zelk::testing::ProbeEchoRoute;
using ::zelk::testing::RecordedRequest;
using ::zelk::testing::RedirectReply;
using ::zelk::testing::StandInFaults;
using ::zelk::testing::StandInService;

// One sentence covers a non-200 status, a short, altered or empty body, and an unfollowed
// redirect, so these cases cannot be told apart by the error; only kTooMuch marks a body longer
// than the payload.
constexpr const char* kRejected = "The route probe was rejected, truncated, or corrupted.";
constexpr const char* kTooMuch = "The route probe returned too much data.";

// Keeps only requests aimed at the probe path, in the order the service recorded them, so the
// counts and indexes below cover probes alone.
std::vector<RecordedRequest> ProbeRequests(const StandInService& service) {
  std::vector<RecordedRequest> probes;
  for (const RecordedRequest& request : service.Requests()) {
    if (request.target == kProbePath) probes.push_back(request);
  }
  return probes;
}

TEST(RouteProbeTest, AnExactEchoPassesAndEveryProbeSendsFreshRandomBytes) {
  StandInService service;
  const ServiceEndpoint endpoint = EndpointOf(service.Origin());

  const RouteProbeResult first = ServiceClient().RunRouteProbe(endpoint);
  // The provider the session uses forwards to the same probe.
  const RouteProbeResult second = MakeCurlSessionConnectionProvider()->ProbeRoute(endpoint);

  // Both ways of running the probe must give the same passing result: ok, status 200 and an empty
  // error.
  for (const RouteProbeResult& result : {first, second}) {
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.http_status, 200);
    EXPECT_EQ(result.error, "");
  }
  const std::vector<RecordedRequest> probes = ProbeRequests(service);
  ASSERT_EQ(probes.size(), 2u);
  for (const RecordedRequest& probe : probes) {
    EXPECT_EQ(probe.method, "POST");
    EXPECT_EQ(probe.body.size(), kRouteProbeBytes);
    EXPECT_EQ(probe.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(probe.Header("Accept"), "application/octet-stream");
    // Asking for identity, and sending that header once, keeps the echo uncompressed; a gzip echo
    // would arrive longer than the payload and fail as too much data.
    EXPECT_EQ(probe.Header("Accept-Encoding"), "identity");
    EXPECT_EQ(probe.Header("X-ZELK-Probe-Version"), "1");
    EXPECT_EQ(probe.Header("User-Agent"), "ZELK2-Unix-TUI/0.2.02a");
    EXPECT_EQ(probe.HeaderCount("Accept-Encoding"), 1u);
  }
  // Two probes with identical bodies would mean a reused or fixed payload rather than fresh random
  // bytes per run.
  EXPECT_NE(probes[0].body, probes[1].body);
  // Random bytes, not a constant pattern: a zero-filled payload would have thousands of zeros.
  EXPECT_LT(std::count(probes[0].body.begin(), probes[0].body.end(), '\0'), 400);
}

struct SpoiledEcho {
  const char* name;
  ProbeEcho echo;
  std::int64_t status;
  const char* error;
};

TEST(RouteProbeTest, ASpoiledOrRefusedEchoFailsWithItsSentence) {
  // A compressed echo of random bytes is always longer than the bytes themselves; since the
  // probe decodes nothing, it sees more than it sent.
  const SpoiledEcho cases[] = {
      {"one byte short", {200, ProbeEchoFault::kShort}, 200, kRejected},
      {"one byte changed", {200, ProbeEchoFault::kAltered}, 200, kRejected},
      {"empty body", {200, ProbeEchoFault::kEmpty}, 200, kRejected},
      {"correct echo with 403", {403, ProbeEchoFault::kNone}, 403, kRejected},
      {"correct echo with 502", {502, ProbeEchoFault::kNone}, 502, kRejected},
      {"one byte more", {200, ProbeEchoFault::kOversize}, 200, kTooMuch},
      {"gzip-encoded echo", {200, ProbeEchoFault::kGzip}, 200, kTooMuch},
  };
  StandInService service;
  const ServiceEndpoint endpoint = EndpointOf(service.Origin());
  // The same service serves every row; each row installs its own echo on the probe route before
  // its probe runs.
  for (const SpoiledEcho& c : cases) {
    SCOPED_TRACE(c.name);
    service.SetRoute(kProbePath, ProbeEchoRoute(c.echo));
    const RouteProbeResult result = ServiceClient().RunRouteProbe(endpoint);
    EXPECT_FALSE(result.ok);
    // A failed probe still reports the status the service sent, so 403 and 502 stay visible even
    // though they share the sentence.
    EXPECT_EQ(result.http_status, c.status);
    EXPECT_EQ(result.error, c.error);
  }
}

// Writes into a string for the cross-check below.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
  // Returning fewer than size * count bytes would make libcurl end the transfer with a write
  // error, so each chunk is accepted whole.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(RouteProbeTest, TheGzipEchoIsARealEncodingOfThePayload) {
  // Guards the test above: a client that switched content decoding on would get exactly the
  // payload back out of this answer and pass the probe.
  StandInService service;
  service.SetRoute(kProbePath, ProbeEchoRoute({200, ProbeEchoFault::kGzip}));
  // Repeated 'z' bytes are enough here, since the check only needs the decoded answer to equal
  // what was sent.
  const std::string payload(kRouteProbeBytes, 'z');
  // The test drives libcurl directly, so libcurl's global setup must have succeeded before
  // curl_easy_init.
  ASSERT_TRUE(EnsureCurlGlobalInit());
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  std::string url = service.Origin() + kProbePath;
  std::string decoded;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // CURLOPT_POSTFIELDS does not copy the data, so payload must outlive curl_easy_perform, which it
  // does by being declared above.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  // Unlike the probe, this handle asks for gzip, so libcurl decodes the body before it reaches
  // CollectBody.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &decoded);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  EXPECT_EQ(decoded, payload);
}

TEST(RouteProbeTest, ARedirectIsNotFollowed) {
  StandInService service;
  StandInFaults faults;
  // The probe route answers with a 302 that points to another path on the same service.
  faults.replace = RedirectReply(302, service.Origin() + "/v1/network/elsewhere");
  service.SetFaults(kProbePath, faults);
  const RouteProbeResult result = ServiceClient().RunRouteProbe(EndpointOf(service.Origin()));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.http_status, 302);
  EXPECT_EQ(result.error, kRejected);
  // One request means the client stopped at the 302; following the redirect would have recorded a
  // second one.
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST(RouteProbeTest, TransferFailuresReportLibcurlsText) {
  {
    // A certificate nobody vouches for.
    StandInService service(StandInService::Options::SelfSignedTls());
    const RouteProbeResult result = ServiceClient().RunRouteProbe(EndpointOf(service.Origin()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    // With no HTTP answer, http_status stays 0 and the error carries libcurl's own text for the
    // failed transfer.
    EXPECT_EQ(result.error, "SSL certificate problem: self-signed certificate");
  }
  {
    // An answer that never comes back: the service closes the connection instead.
    StandInService service;
    StandInFaults faults;
    faults.close_without_answer = true;
    service.SetFaults(kProbePath, faults);
    const RouteProbeResult result = ServiceClient().RunRouteProbe(EndpointOf(service.Origin()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    // A connection closed before any response reaches the client as libcurl's empty-reply text,
    // again with status 0.
    EXPECT_EQ(result.error, "Empty reply from server");
  }
}

TEST(RouteProbeTest, AnEndpointThatIsNotValidNeverReachesTheNetwork) {
  StandInService service;
  ServiceEndpoint flipped = EndpointOf(service.Origin());
  // Forcing secure on an endpoint built from the service's origin gives one that IsValid refuses,
  // just as it refuses a default-constructed endpoint.
  flipped.secure = true;
  for (const ServiceEndpoint& endpoint : {ServiceEndpoint{}, flipped}) {
    const RouteProbeResult result = ServiceClient().RunRouteProbe(endpoint);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    // An invalid endpoint is reported with the network-runtime sentence, not a parsing one.
    EXPECT_EQ(result.error, "The network runtime is unavailable.");
  }
  // No accepted connection across both runs shows that the endpoint is checked before any
  // connection is attempted.
  EXPECT_EQ(service.AcceptedConnections(), 0u);
}

// Random sources for the probe, driven by a small script.
struct RandomScript {
  // Counts every call, including failed and interrupted ones; interrupt_every and fail_at_call are
  // both matched against it.
  int calls = 0;
  int interrupt_every = 0;     // fail with EINTR on every n-th call (0: never)
  std::size_t most = 0;        // at most this many bytes per call (0: all asked for)
  int fail_at_call = 0;        // from this call on, fail (0: never)
  int fail_errno = 0;          // with this errno, or return 0 when it is 0
  // As an unsigned char it wraps from 255 to 0, so the sequence repeats every 256 bytes and
  // contains zeros.
  unsigned char next = 1;      // the bytes handed out count up from here
};
// Global because ScriptedRandom has the plain three-argument signature the probe takes and no user
// pointer; each test resets it with RandomScript{}.
RandomScript g_random;

// Returns the number of bytes given, or -1 with errno set, or 0. The failure check comes first, so
// once fail_at_call is reached no call is reported as interrupted.
ssize_t ScriptedRandom(void* buffer, std::size_t length, unsigned int) {
  RandomScript& s = g_random;
  ++s.calls;
  if (s.fail_at_call != 0 && s.calls >= s.fail_at_call) {
    if (s.fail_errno == 0) return 0;
    errno = s.fail_errno;
    return -1;
  }
  if (s.interrupt_every != 0 && s.calls % s.interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  // For example, with most 1000 and a request for 4096 bytes, this call gives 1000.
  const std::size_t give = s.most != 0 && s.most < length ? s.most : length;
  auto* bytes = static_cast<unsigned char*>(buffer);
  // next carries on across calls, so successive reads continue one unbroken sequence.
  for (std::size_t i = 0; i < give; ++i) bytes[i] = s.next++;
  return static_cast<ssize_t>(give);
}

TEST(RouteProbeTest, ShortAndInterruptedRandomReadsStillFillTheWholePayload) {
  StandInService service;
  g_random = RandomScript{};
  // Calls 3, 6, 9 and so on fail with EINTR, and the others give at most 1000 bytes, so the probe
  // must retry interruptions and keep asking until the payload is full.
  g_random.interrupt_every = 3;
  g_random.most = 1000;
  const RouteProbeResult result =
      RunRouteProbeWithRandom(EndpointOf(service.Origin()), &ScriptedRandom);
  EXPECT_TRUE(result.ok) << result.error;
  const std::vector<RecordedRequest> probes = ProbeRequests(service);
  ASSERT_EQ(probes.size(), 1u);
  // Interrupted calls hand out nothing and do not advance the counter, so a correctly assembled
  // body is the unbroken run 1, 2, 3 and on, wrapping at 256; a lost or repeated chunk breaks it.
  std::string expected(kRouteProbeBytes, '\0');
  unsigned char next = 1;
  for (char& byte : expected) byte = static_cast<char>(next++);
  EXPECT_EQ(probes[0].body, expected);
}

TEST(RouteProbeTest, AFailingRandomSourceStopsTheProbeBeforeTheNetwork) {
  struct Case {
    const char* name;
    int fail_at_call;
    int fail_errno;
  };
  // With most set to 5000, every call before fail_at_call delivers 5000 bytes, so the last case
  // fails only after two short reads.
  const Case cases[] = {{"nothing at the first call", 1, 0},
                        {"nothing after a short read", 2, 0},
                        {"an error other than EINTR", 1, EIO},
                        {"an error after a short read", 3, ENOSYS}};
  StandInService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_random = RandomScript{};
    g_random.most = 5000;
    g_random.fail_at_call = c.fail_at_call;
    g_random.fail_errno = c.fail_errno;
    const RouteProbeResult result =
        RunRouteProbeWithRandom(EndpointOf(service.Origin()), &ScriptedRandom);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(result.error, "Cryptographically secure route-probe random data is unavailable.");
  }
  // No connection across all four cases: the random data is gathered before the network is
  // touched.
  EXPECT_EQ(service.AcceptedConnections(), 0u);
}

}  // namespace
}  // namespace zelk::tui
