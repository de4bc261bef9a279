/*
 * Tests ParseServiceEndpoint, which turns endpoint text into a ServiceEndpoint holding a base URL,
 * a websocket URL ending in /v1/session and a secure flag, or refuses it with one fixed sentence.
 * It also tests the host rule IsValidHostName and ServiceEndpoint::IsValid. Accepted texts are
 * checked for their normalized URLs. Refused texts are checked for their sentence and for leaving
 * the endpoint in its default state, even when it held values before. The last test edits parsed
 * endpoints by hand to show that IsValid refuses forms the parser does not produce.
 */
#include "service/service_endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::tui {
namespace {

// Used for empty or overlong text, whitespace or control bytes, user info, queries and fragments,
// as the cases below show.
constexpr const char* kMalformed = "The service endpoint is malformed.";
constexpr const char* kMissingScheme = "The service endpoint is missing a scheme.";
constexpr const char* kHasPath = "The service endpoint must not contain a path.";
constexpr const char* kBadIpv6 = "The endpoint IPv6 literal is invalid.";
constexpr const char* kBadAuthority = "The endpoint authority is invalid.";
constexpr const char* kBadHostOrPort = "The endpoint host or port is invalid.";
constexpr const char* kSchemeRefused = "Only HTTPS or explicit loopback HTTP is allowed.";

// The state a refused parse must leave: both URLs empty and secure false.
void ExpectDefault(const ServiceEndpoint& endpoint) {
  EXPECT_TRUE(endpoint.base_url.empty());
  EXPECT_TRUE(endpoint.websocket_url.empty());
  EXPECT_FALSE(endpoint.secure);
}

// One accepted text with the base URL, websocket URL and secure flag the parser must produce for
// it.
struct Accepted {
  std::string text;
  std::string base_url;
  std::string websocket_url;
  bool secure;
};

TEST(ParseServiceEndpointTest, AcceptedForms) {
  // The scheme is lowered but the host keeps its case, one trailing slash is dropped, and the port
  // is copied as written, including leading zeros and an empty port. The websocket URL swaps https
  // for wss and http for ws, then appends /v1/session.
  const Accepted cases[] = {
      {"https://chat.zelk2.example", "https://chat.zelk2.example",
       "wss://chat.zelk2.example/v1/session", true},
      {"HTTPS://Chat.Example.COM", "https://Chat.Example.COM", "wss://Chat.Example.COM/v1/session",
       true},
      {"https://chat.example/", "https://chat.example", "wss://chat.example/v1/session", true},
      {"https://chat.example:1", "https://chat.example:1", "wss://chat.example:1/v1/session", true},
      {"https://chat.example:65535", "https://chat.example:65535",
       "wss://chat.example:65535/v1/session", true},
      {"https://chat.example:00443", "https://chat.example:00443",
       "wss://chat.example:00443/v1/session", true},
      {"https://chat.example:", "https://chat.example:", "wss://chat.example:/v1/session", true},
      {"https://10.0.0.1:8443/", "https://10.0.0.1:8443", "wss://10.0.0.1:8443/v1/session", true},
      {"https://[2001:DB8::1]:443", "https://[2001:DB8::1]:443",
       "wss://[2001:DB8::1]:443/v1/session", true},
      {"https://[::1]", "https://[::1]", "wss://[::1]/v1/session", true},
      {"http://localhost:8080", "http://localhost:8080", "ws://localhost:8080/v1/session", false},
      {"HTTP://LocalHost", "http://LocalHost", "ws://LocalHost/v1/session", false},
      {"http://127.0.0.1:5/", "http://127.0.0.1:5", "ws://127.0.0.1:5/v1/session", false},
      {"http://[::1]:9000", "http://[::1]:9000", "ws://[::1]:9000/v1/session", false},
      {"https://a-b.c-d.e1", "https://a-b.c-d.e1", "wss://a-b.c-d.e1/v1/session", true},
  };
  for (const Accepted& c : cases) {
    ServiceEndpoint endpoint;
    // error starts non-empty, so the check below proves a successful parse clears it.
    std::string error = "stale";
    ASSERT_TRUE(ParseServiceEndpoint(c.text, endpoint, error)) << c.text << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(endpoint.base_url, c.base_url);
    EXPECT_EQ(endpoint.websocket_url, c.websocket_url);
    EXPECT_EQ(endpoint.secure, c.secure) << c.text;
    EXPECT_TRUE(endpoint.IsValid()) << c.text;
  }
}

struct Refused {
  std::string text;
  const char* error;
};

TEST(ParseServiceEndpointTest, RefusedFormsAndTheirSentences) {
  const std::string long_host = std::string(2048 - 8, 'a');  // "https://" + host = 2048 bytes
  // When a text breaks several rules, the expected sentence shows which check wins. For example,
  // :00443 (five digits) is accepted above, but :000443 (six digits) is refused as a bad port.
  const Refused cases[] = {
      {"", kMalformed},
      {"https://" + long_host + "a", kMalformed},  // 2049 bytes
      {"https://" + long_host, kBadHostOrPort},    // 2048 bytes: judged by the host rule
      {"https://chat example", kMalformed},
      {"https://chat.example\t", kMalformed},
      {"https://chat.example\n", kMalformed},
      {"https://chat.example\r", kMalformed},
      {"https://user@chat.example", kMalformed},
      {"https://chat.example?x", kMalformed},
      {"https://chat.example#x", kMalformed},
      {"https//@", kMalformed},
      {"chat.example", kMissingScheme},
      {"https:/chat.example", kMissingScheme},
      {"https://", kHasPath},
      {"https:///", kHasPath},
      {"https://chat.example//", kHasPath},
      {"https://chat.example/v1", kHasPath},
      {"https://chat.example:443/x/", kHasPath},
      {"https://[::1", kBadIpv6},
      {"https://[::1]x", kBadAuthority},
      {"https://[::1]]", kBadAuthority},
      {"https://[::1]:0", kBadHostOrPort},
      {"https://[]", kBadHostOrPort},
      {"https://[1]", kBadHostOrPort},
      {"https://[12]", kBadHostOrPort},
      {"https://[abcd]", kBadHostOrPort},
      {"https://[::g]", kBadHostOrPort},
      {"https://chat.example:0", kBadHostOrPort},
      {"https://chat.example:65536", kBadHostOrPort},
      {"https://chat.example:000443", kBadHostOrPort},
      {"https://chat.example:44a", kBadHostOrPort},
      {"https://chat.example:-1", kBadHostOrPort},
      {"https://:443", kBadHostOrPort},
      {"https://ch\vat.example", kBadHostOrPort},
      {"https://ch\xc3\xa9t.example", kBadHostOrPort},
      {"https://chat..example", kBadHostOrPort},
      {"https://.chat.example", kBadHostOrPort},
      {"https://chat.example.", kBadHostOrPort},
      {"https://-chat.example", kBadHostOrPort},
      {"https://chat-.example", kBadHostOrPort},
      {"https://chat_x.example", kBadHostOrPort},
      {"https://" + std::string(64, 'a') + ".example", kBadHostOrPort},
      {"https://::1", kBadHostOrPort},
      {"ftp://chat.example:0", kBadHostOrPort},  // host and port errors win over the scheme
      {"http://chat.example", kSchemeRefused},
      {"http://127.0.0.2", kSchemeRefused},
      {"http://localhost.example", kSchemeRefused},
      {"ws://localhost", kSchemeRefused},
      {"://chat.example", kSchemeRefused},
      {"://localhost", kSchemeRefused},
      {"httpss://chat.example", kSchemeRefused},
  };
  for (const Refused& c : cases) {
    ServiceEndpoint endpoint;
    // Non-default values here let ExpectDefault prove that a refusal resets the endpoint rather
    // than leaving it as it was.
    endpoint.base_url = "https://left.over";
    endpoint.websocket_url = "wss://left.over/v1/session";
    endpoint.secure = true;
    std::string error;
    EXPECT_FALSE(ParseServiceEndpoint(c.text, endpoint, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    ExpectDefault(endpoint);
  }
}

TEST(ParseServiceEndpointTest, HostNameLengthLimits) {
  std::string label63(63, 'a');
  // Three 63-byte labels, a 61-byte label and three dots: 189 + 61 + 3 = 253, the longest name
  // accepted; one byte more is refused.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(IsValidHostName(name253));
  EXPECT_FALSE(IsValidHostName(name253 + "b"));
  // A single label may be 63 bytes but not 64.
  EXPECT_TRUE(IsValidHostName(label63));
  EXPECT_FALSE(IsValidHostName(label63 + "a"));
  // All-digit labels pass as host names too, so dotted IPv4 text is accepted here.
  EXPECT_TRUE(IsValidHostName("1"));
  EXPECT_TRUE(IsValidHostName("192.168.0.1"));
  EXPECT_FALSE(IsValidHostName(""));
  EXPECT_FALSE(IsValidHostName("."));
}

TEST(ServiceEndpointTest, IsValidRefusesEndpointsTheParserDidNotProduce) {
  EXPECT_FALSE(ServiceEndpoint{}.IsValid());

  ServiceEndpoint parsed;
  std::string error;
  ASSERT_TRUE(ParseServiceEndpoint("https://chat.example:8443", parsed, error));

  // Each copy changes one field of a valid endpoint, so each refusal comes from that change alone.
  ServiceEndpoint flipped = parsed;
  flipped.secure = false;
  EXPECT_FALSE(flipped.IsValid());

  ServiceEndpoint other_socket = parsed;
  other_socket.websocket_url = "wss://elsewhere.example/v1/session";
  EXPECT_FALSE(other_socket.IsValid());

  ServiceEndpoint with_path = parsed;
  with_path.base_url += "/x";
  // Both URLs carry the same extra path, yet IsValid still refuses, since the parser never keeps a
  // path.
  with_path.websocket_url = "wss://chat.example:8443/x/v1/session";
  EXPECT_FALSE(with_path.IsValid());

  // A loopback http endpoint whose flag claims TLS.
  ServiceEndpoint loopback;
  ASSERT_TRUE(ParseServiceEndpoint("http://127.0.0.1:9", loopback, error));
  loopback.secure = true;
  EXPECT_FALSE(loopback.IsValid());

  // Upper-case scheme written by hand: the parser would lower it.
  ServiceEndpoint upper = parsed;
  // Only base_url changes, to an upper-case scheme that the parser never produces.
  upper.base_url = "HTTPS://chat.example:8443";
  EXPECT_FALSE(upper.IsValid());
}

}  // namespace
}  // namespace zelk::tui
