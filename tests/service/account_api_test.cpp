// The four account operations end to end against the loopback stand-in service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/service_client.h"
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
using ::zelk::testing::ServiceErrorReply;
using ::zelk::testing::StandInFaults;
using ::zelk::testing::StandInService;

// At 17 bytes it lies inside the 10 to 256 byte range the client's pre-checks accept, as the
// boundary cases below confirm.
const std::string kPassword = "correct horse \xe2\x9c\x93";  // 17 bytes, not all ASCII
// 43 characters drawn from letters, digits, '-' and '_'; the refused cases below use 42
// characters, 44 characters ending in '=', and 43 '+' characters.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_z";

// A secret held the way the interface holds one: with spare room in its buffer.
std::string Secret(const std::string& text) {
  std::string secret;
  // Reserving before the assignment gives the string a buffer larger than its text, so the spare
  // room exists when the client receives it.
  secret.reserve(text.size() + 24);
  secret = text;
  return secret;
}

class AccountApiTest : public ::testing::Test {
 protected:
  // service_ is declared before endpoint_, so it is constructed first and its origin is already
  // available here; reordering the members would break this initializer.
  AccountApiTest() : endpoint_(EndpointOf(service_.Origin())) {
    service_.AddAccount({"alice@example.com", kPassword, 123456, "Alice"});
  }

  // Fails the test unless exactly one request was recorded, and returns an empty request rather
  // than indexing an empty vector so the test can continue.
  RecordedRequest OnlyRequest() {
    std::vector<RecordedRequest> requests = service_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  StandInService service_;
  ServiceEndpoint endpoint_;
  ServiceClient client_;
};

TEST_F(AccountApiTest, LoginSendsTheNormalisedAddressAndReturnsTheAccount) {
  std::string password = Secret(kPassword);
  WipeProbe probe(password);
  // The address is trimmed of spaces and line endings and lowercased before it is sent, as the
  // recorded body shows.
  AuthResult result = client_.Login(endpoint_, "  Alice@EXAMPLE.com \r\n", password);

  // The password buffer is wiped by the call whether or not it succeeds.
  EXPECT_TRUE(probe.Wiped());
  ASSERT_TRUE(result.ok) << result.error_message;
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.uin, 123456u);
  EXPECT_EQ(result.display_name, "Alice");
  EXPECT_EQ(result.error_code, "");
  EXPECT_EQ(result.error_message, "");
  // The returned token is a live session of the account the service holds for this address.
  EXPECT_EQ(service_.SessionTokenOwner(result.session_token), 123456u);

  RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v2/auth/login");
  // The body carries the password's raw UTF-8 bytes and its keys in a fixed order ending with
  // protocol_version 2.
  EXPECT_EQ(request.body, "{\"email\":\"alice@example.com\",\"password\":\"" + kPassword +
                              "\",\"protocol_version\":2}");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
}

TEST_F(AccountApiTest, RegistrationRunsFromCodeToSignedInAccount) {
  service_.SetNextSuggestedUin(140000000);
  VerificationStart start = client_.StartRegistration(endpoint_, " New.User@Example.com");
  ASSERT_TRUE(start.ok) << start.error_message;
  EXPECT_EQ(start.http_status, 202);
  EXPECT_FALSE(start.expires_at.empty());
  // Registration uses protocol version 3 on the v3 paths, while login stays on v2.
  EXPECT_EQ(OnlyRequest().body, R"({"email":"new.user@example.com","protocol_version":3})");
  EXPECT_EQ(OnlyRequest().target, "/v3/auth/registration/start");

  // Clearing the log lets OnlyRequest see just the verify request.
  service_.ClearRequests();
  const std::string code_text = service_.LastEmailCode("new.user@example.com");
  ASSERT_EQ(code_text.size(), 8u);
  // The plain copies are taken first because the Secret copies are wiped by the call and could not
  // be compared with the body afterwards.
  const std::string verification_text = start.verification_token;
  std::string code = Secret(code_text);
  std::string verification = Secret(verification_text);
  WipeProbe code_probe(code);
  WipeProbe verification_probe(verification);
  RegistrationOptions options = client_.VerifyRegistrationEmail(endpoint_, verification, code);
  EXPECT_TRUE(code_probe.Wiped());
  EXPECT_TRUE(verification_probe.Wiped());
  ASSERT_TRUE(options.ok) << options.error_message;
  EXPECT_EQ(options.http_status, 200);
  EXPECT_EQ(options.suggested_uin, 140000000u);
  EXPECT_EQ(OnlyRequest().target, "/v3/auth/registration/verify");
  // Keys appear in alphabetical order in every v3 body.
  EXPECT_EQ(OnlyRequest().body, "{\"code\":\"" + code_text +
                                    "\",\"protocol_version\":3,\"verification_token\":\"" +
                                    verification_text + "\"}");

  service_.ClearRequests();
  const std::string ticket_text = options.registration_token;
  std::string password = Secret(kPassword);
  std::string ticket = Secret(ticket_text);
  WipeProbe password_probe(password);
  WipeProbe ticket_probe(ticket);
  AuthResult account =
      client_.Register(endpoint_, "new.user@example.com", password, options.suggested_uin, ticket);
  EXPECT_TRUE(password_probe.Wiped());
  EXPECT_TRUE(ticket_probe.Wiped());
  ASSERT_TRUE(account.ok) << account.error_message;
  EXPECT_EQ(account.http_status, 201);
  EXPECT_EQ(account.uin, 140000000u);
  EXPECT_EQ(account.display_name, "");
  EXPECT_EQ(service_.SessionTokenOwner(account.session_token), 140000000u);
  EXPECT_EQ(OnlyRequest().target, "/v3/auth/register");
  EXPECT_EQ(OnlyRequest().body, "{\"email\":\"new.user@example.com\",\"password\":\"" + kPassword +
                                    "\",\"protocol_version\":3,\"registration_token\":\"" +
                                    ticket_text + "\",\"uin\":\"140000000\"}");

  // The new account signs in.
  password = Secret(kPassword);
  EXPECT_TRUE(client_.Login(endpoint_, "new.user@example.com", password).ok);
}

// When the service refuses, its HTTP status, error code and message are passed through unchanged
// and no token is returned.
TEST_F(AccountApiTest, ServiceRefusalsCarryTheServicesWords) {
  std::string password = Secret("wrong password");
  AuthResult login = client_.Login(endpoint_, "alice@example.com", password);
  EXPECT_FALSE(login.ok);
  EXPECT_EQ(login.http_status, 401);
  EXPECT_EQ(login.error_code, "invalid_credentials");
  EXPECT_EQ(login.error_message, "The e-mail address or password is wrong.");
  EXPECT_EQ(login.session_token, "");

  VerificationStart taken = client_.StartRegistration(endpoint_, "alice@example.com");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.http_status, 409);
  EXPECT_EQ(taken.error_code, "email_in_use");

  VerificationStart start = client_.StartRegistration(endpoint_, "bob@example.com");
  ASSERT_TRUE(start.ok);
  // Picks whichever of two eight-digit codes differs from the one the service mailed, so the code
  // is always wrong.
  std::string wrong_code = Secret(service_.LastEmailCode("bob@example.com") == "00000000"
                                      ? "11111111"
                                      : "00000000");
  RegistrationOptions options =
      client_.VerifyRegistrationEmail(endpoint_, start.verification_token, wrong_code);
  EXPECT_FALSE(options.ok);
  EXPECT_EQ(options.http_status, 400);
  EXPECT_EQ(options.error_code, "verification_failed");
  EXPECT_EQ(options.registration_token, "");
}

// Input that fails the client's own checks is refused with status 0 and one fixed message, and no
// connection is ever opened.
TEST_F(AccountApiTest, LoginPreChecksRefuseWithoutTouchingTheNetwork) {
  const std::string invalid_utf8 = "password\xc3\x28xx";
  struct Case {
    std::string email;
    std::string password;
  };
  // Refused cases: a doubled '@', a space, a 65-character local part, a leading dot, two dots in a
  // row, a domain without a dot, a domain starting with '-', passwords of 9 and 257 bytes, bytes
  // that are not valid UTF-8, and an empty password.
  const Case cases[] = {
      {"alice@@example.com", kPassword},
      {"ali ce@example.com", kPassword},
      {std::string(65, 'a') + "@example.com", kPassword},
      {".alice@example.com", kPassword},
      {"al..ice@example.com", kPassword},
      {"alice@example", kPassword},
      {"alice@-example.com", kPassword},
      {"alice@example.com", std::string(9, 'p')},
      {"alice@example.com", std::string(257, 'p')},
      {"alice@example.com", invalid_utf8},
      {"alice@example.com", ""},
  };
  for (const Case& c : cases) {
    std::string password = Secret(c.password);
    WipeProbe probe(password);
    AuthResult result = client_.Login(endpoint_, c.email, password);
    EXPECT_TRUE(probe.Wiped()) << c.email;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(result.error_code, "invalid_credentials");
    EXPECT_EQ(result.error_message, "E-mail or password is invalid.");
  }
  // Zero accepted connections shows that none of the refused calls reached the service.
  EXPECT_EQ(service_.AcceptedConnections(), 0u);

  // Passwords of exactly 10 and 256 bytes pass and are sent (the service then refuses them).
  for (std::size_t length : {10u, 256u}) {
    std::string password = Secret(std::string(length, 'p'));
    AuthResult result = client_.Login(endpoint_, "alice@example.com", password);
    // Lengths 10 and 256 pass the pre-check; the service then answers 401 because the password is
    // wrong.
    EXPECT_EQ(result.http_status, 401);
  }
  EXPECT_EQ(service_.Requests().size(), 2u);
}

// Each operation refuses bad input with its own code and message, and still wipes every secret it
// was given.
TEST_F(AccountApiTest, OtherPreChecksRefuseWithTheirOwnWords) {
  VerificationStart start = client_.StartRegistration(endpoint_, "not an address");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.error_code, "invalid_email");
  EXPECT_EQ(start.error_message, "Enter a valid login e-mail.");

  struct CodeCase {
    std::string code;
    std::string token;
  };
  // Codes must be exactly eight digits with no spaces, and a malformed token gets the same code
  // message as a malformed code.
  const CodeCase code_cases[] = {
      {"1234567", kToken},   {"123456789", kToken},          {"1234567a", kToken},
      {" 12345678", kToken}, {"1234 678", kToken},           {"12345678", kToken.substr(1)},
      {"12345678", kToken + "="}, {"12345678", ""},
  };
  for (const CodeCase& c : code_cases) {
    std::string code = Secret(c.code);
    std::string token = Secret(c.token);
    WipeProbe code_probe(code);
    WipeProbe token_probe(token);
    RegistrationOptions result = client_.VerifyRegistrationEmail(endpoint_, token, code);
    EXPECT_TRUE(code_probe.Wiped()) << c.code;
    EXPECT_TRUE(token_probe.Wiped()) << c.code;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(result.error_code, "verification_failed");
    EXPECT_EQ(result.error_message, "Enter the 8-digit e-mail code.");
  }

  struct RegisterCase {
    std::string email;
    std::string password;
    std::uint64_t uin;
    std::string token;
  };
  // Refused: a domain without a dot, passwords that are too short, too long or not UTF-8, UINs
  // 99999 and 150000001, a 42-character ticket, and a ticket of '+' characters.
  const RegisterCase register_cases[] = {
      {"a@b", kPassword, 123457, kToken},
      {"new@example.com", "short", 123457, kToken},
      {"new@example.com", std::string(257, 'p'), 123457, kToken},
      {"new@example.com", "bad utf-8 \xff\xfe", 123457, kToken},
      {"new@example.com", kPassword, 99999, kToken},
      {"new@example.com", kPassword, 150000001, kToken},
      {"new@example.com", kPassword, 123457, kToken.substr(0, 42)},
      {"new@example.com", kPassword, 123457, std::string(43, '+')},
  };
  for (const RegisterCase& c : register_cases) {
    std::string password = Secret(c.password);
    std::string token = Secret(c.token);
    WipeProbe password_probe(password);
    WipeProbe token_probe(token);
    AuthResult result = client_.Register(endpoint_, c.email, password, c.uin, token);
    EXPECT_TRUE(password_probe.Wiped());
    EXPECT_TRUE(token_probe.Wiped());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error_code, "invalid_registration");
    EXPECT_EQ(result.error_message, "E-mail, password, UIN, or registration ticket is invalid.");
  }
  EXPECT_EQ(service_.AcceptedConnections(), 0u);
}

TEST_F(AccountApiTest, AnEndpointNotMadeByTheParserNeverReachesTheNetwork) {
  // Copying a parsed endpoint and editing base_url, or default-constructing one, gives an endpoint
  // the client refuses before any network use.
  ServiceEndpoint forged = endpoint_;
  forged.base_url += "/evil";
  const char* runtime = "The network runtime is unavailable.";

  std::string password = Secret(kPassword);
  WipeProbe password_probe(password);
  AuthResult login = client_.Login(forged, "alice@example.com", password);
  EXPECT_TRUE(password_probe.Wiped());
  EXPECT_EQ(login.error_message, runtime);
  // This refusal carries no error code, unlike the input pre-checks.
  EXPECT_EQ(login.error_code, "");

  EXPECT_EQ(client_.StartRegistration(ServiceEndpoint{}, "bob@example.com").error_message, runtime);

  std::string code = Secret("12345678");
  std::string token = Secret(kToken);
  WipeProbe token_probe(token);
  RegistrationOptions options = client_.VerifyRegistrationEmail(forged, token, code);
  EXPECT_TRUE(token_probe.Wiped());
  EXPECT_EQ(options.error_message, runtime);
  EXPECT_EQ(options.error_code, "");

  password = Secret(kPassword);
  token = Secret(kToken);
  AuthResult account = client_.Register(forged, "bob@example.com", password, 123457, token);
  EXPECT_EQ(account.error_message, runtime);
  // After the refused Register both secrets are already empty, so the wipe also happens on this
  // path.
  EXPECT_TRUE(password.empty());
  EXPECT_TRUE(token.empty());

  EXPECT_EQ(service_.AcceptedConnections(), 0u);
}

// A login answered with a fault; the outcome as the interface would see it.
struct LoginFaultCase {
  const char* name;
  StandInFaults faults;
  bool ok;
  std::int64_t http_status;
  std::string error_code;
  std::string error_message;
};

TEST_F(AccountApiTest, LoginSurvivesEveryFaultOfTheService) {
  // Builds a StandInFaults by applying one change to a default instance, so each case below fits
  // in one expression.
  auto with = [](auto change) {
    StandInFaults faults;
    change(faults);
    return faults;
  };
  const char* no_store = "The authentication response is missing Cache-Control: no-store.";
  const char* malformed = "The server returned malformed authentication JSON.";
  // Only the last Cache-Control line counts: no-store in the first of two lines is refused, in the
  // second it is accepted. A body of 32768 bytes passes and 32769 fails. Comments in the JSON are
  // tolerated, a top-level array is not. A 500 with an empty JSON object but no Cache-Control is
  // reported as the missing no-store, so that check runs before the body is read. A 302 is not
  // followed. A closed connection reports status 0 with the transport's own text.
  const LoginFaultCase cases[] = {
      {"no Cache-Control", with([](StandInFaults& f) { f.cache_control.emplace(); }), false, 200,
       "", no_store},
      {"no-store first, then another line",
       with([](StandInFaults& f) { f.cache_control = {{"no-store", "private"}}; }), false, 200, "",
       no_store},
      {"another line, then no-store",
       with([](StandInFaults& f) { f.cache_control = {{"private", "private, no-store"}}; }), true,
       200, "", ""},
      {"comments", with([](StandInFaults& f) { f.body = BodyFault::kWrapInComments; }), true, 200,
       "", ""},
      {"array", with([](StandInFaults& f) { f.body = BodyFault::kWrapInArray; }), false, 200, "",
       malformed},
      {"invalid JSON", with([](StandInFaults& f) { f.body = BodyFault::kTruncate; }), false, 200,
       "", malformed},
      {"32768 bytes", with([](StandInFaults& f) { f.pad_body_to = 32768; }), true, 200, "", ""},
      {"32769 bytes", with([](StandInFaults& f) { f.pad_body_to = 32769; }), false, 200, "",
       "The login response exceeded the safety limit."},
      {"401", with([](StandInFaults& f) { f.replace = ServiceErrorReply(401, "mfa", "Use MFA."); }),
       false, 401, "mfa", "Use MFA."},
      {"500 without JSON",
       with([](StandInFaults& f) { f.replace = JsonReply(500, "Internal Server Error"); }), false,
       500, "", malformed},
      {"500 without no-store",
       with([](StandInFaults& f) {
         f.replace = JsonReply(500, "{}");
         f.cache_control.emplace();
       }),
       false, 500, "", no_store},
      {"redirect",
       with([](StandInFaults& f) { f.replace = RedirectReply(302, "http://127.0.0.1:1/"); }),
       false, 302, "", malformed},
      {"slow", with([](StandInFaults& f) { f.delay = std::chrono::milliseconds(150); }), true, 200,
       "", ""},
      {"closed without answer", with([](StandInFaults& f) { f.close_without_answer = true; }),
       false, 0, "", "Empty reply from server"},
  };
  for (const LoginFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetFaults("/v2/auth/login", c.faults);
    std::string password = Secret(kPassword);
    WipeProbe probe(password);
    AuthResult result = client_.Login(endpoint_, "alice@example.com", password);
    EXPECT_TRUE(probe.Wiped());
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.http_status, c.http_status);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_EQ(result.error_message, c.error_message);
    // Every failed outcome leaves the session token empty and the UIN at zero.
    if (!c.ok) {
      EXPECT_EQ(result.session_token, "");
      EXPECT_EQ(result.uin, 0u);
    }
  }
}

// Account creation must answer 201; a 200 with an otherwise valid body is refused, and its token
// and UIN are discarded.
TEST_F(AccountApiTest, AccountCreationAnsweredWith200IsAServiceError) {
  StandInFaults faults;
  faults.replace = JsonReply(
      200, R"({"display_name":"","session_token":")" + kToken + R"(","uin":"123457"})");
  service_.SetFaults("/v3/auth/register", faults);
  std::string password = Secret(kPassword);
  std::string token = Secret(kToken);
  AuthResult result = client_.Register(endpoint_, "bob@example.com", password, 123457, token);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.error_message, "Authentication failed.");
  EXPECT_EQ(result.session_token, "");
  EXPECT_EQ(result.uin, 0u);
}

TEST(AccountApiTlsTest, SelfSignedCertificateOnLoopbackIsRefused) {
  StandInService service(StandInService::Options::SelfSignedTls());
  service.AddAccount({"alice@example.com", kPassword, 123456, "Alice"});
  ServiceEndpoint endpoint = EndpointOf(service.Origin());
  ASSERT_TRUE(endpoint.secure);

  std::string password = Secret(kPassword);
  WipeProbe probe(password);
  AuthResult result = ServiceClient().Login(endpoint, "alice@example.com", password);
  EXPECT_TRUE(probe.Wiped());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.http_status, 0);
  EXPECT_EQ(result.error_message, "SSL certificate problem: self-signed certificate");
  // The TCP connection is accepted but no request is recorded, so the handshake fails before any
  // request bytes, the password among them, are sent.
  EXPECT_EQ(service.AcceptedConnections(), 1u);
  EXPECT_TRUE(service.Requests().empty()) << "the password went over an unverified connection";
}

// The only slow test: a peer that reads the request and never answers is given up on after
// the fixed 15 s transfer limit.
TEST_F(AccountApiTest, SilentServiceTimesOut) {
  StandInFaults faults;
  faults.silent = true;
  service_.SetFaults("/v2/auth/login", faults);
  std::string password = Secret(kPassword);
  WipeProbe probe(password);
  AuthResult result = client_.Login(endpoint_, "alice@example.com", password);
  EXPECT_TRUE(probe.Wiped());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.http_status, 0);
  // rfind with position 0 checks only the prefix, since the rest of the timeout text varies
  // between runs.
  EXPECT_EQ(result.error_message.rfind("Operation timed out after 15", 0), 0u)
      << result.error_message;
  EXPECT_EQ(service_.Requests().size(), 1u);
}

}  // namespace
}  // namespace zelk::tui
