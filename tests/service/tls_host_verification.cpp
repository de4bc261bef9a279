// The client trusts a certificate only for the host it asked for. Runs under
// testing/with-trusted-ca.sh: a test authority is added to the CA bundle libcurl reads, so that the
// stand-in's certificates are valid and only the host name decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "service/https_request.h"
#include "service/service_client.h"
#include "testing/stand_in_service.h"
#include "tests/service/endpoint_of.h"

namespace zelk::tui {
namespace {

using testing::StandInService;

class TlsHostVerificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bundle = std::getenv("ZELK_TEST_TRUST_BUNDLE");
    ASSERT_NE(bundle, nullptr) << "run through testing/with-trusted-ca.sh";
    authority_ = testing::MakeTestCertificateAuthority();
    std::ofstream(bundle, std::ios::app) << "\n" << authority_.certificate_pem;
  }

  static StandInService::Options IssuedFor(std::string subject_alt_name) {
    StandInService::Options options;
    options.tls_self_signed = true;
    options.tls_issuer_certificate_pem = authority_.certificate_pem;
    options.tls_issuer_key_pem = authority_.key_pem;
    options.tls_subject_alt_name = std::move(subject_alt_name);
    return options;
  }

  static inline testing::TestCertificateAuthority authority_;
};

constexpr const char* kWrongHost =
    "SSL: no alternative certificate subject name matches target ipv4 address '127.0.0.1'";

TEST_F(TlsHostVerificationTest, ACertificateForTheAddressIsAccepted) {
  StandInService service(IssuedFor("IP:127.0.0.1"));
  service.SetRoute("/v1/test", [](const testing::RecordedRequest&) { return testing::JsonReply(200, "{}"); });
  std::string body = "{}";
  const HttpResult result = PostJson(EndpointOf(service.Origin()), "/v1/test", body, "test");
  EXPECT_TRUE(result.performed) << result.error;
  EXPECT_EQ(result.http_status, 200);
}

TEST_F(TlsHostVerificationTest, AValidCertificateForAnotherHostIsRefused) {
  StandInService service(IssuedFor("DNS:chat.other.example"));
  std::string body = "{}";
  const HttpResult result = PostJson(EndpointOf(service.Origin()), "/v1/test", body, "test");
  EXPECT_FALSE(result.performed);
  EXPECT_EQ(result.error, kWrongHost);
  EXPECT_TRUE(service.Requests().empty());

  // The session WebSocket goes through the same checks before any upgrade.
  std::string error;
  EXPECT_FALSE(ServiceClient().OpenWebSocket(EndpointOf(service.Origin()), error).IsOpen());
  EXPECT_EQ(error, kWrongHost);
  EXPECT_EQ(service.WebSockets().Accepted(), 0u);
}

}  // namespace
}  // namespace zelk::tui
