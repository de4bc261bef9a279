// The strict readers of the service's account answers, fed directly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "service/service_client.h"

namespace zelk::tui {
namespace {

using Json = nlohmann::json;

// Every success case must return exactly these 43 bytes. The refused cases cut it to 42 or 41
// bytes, pad it to 44, or drop the first byte and end it with '=' (43 bytes again), so length
// alone does not decide.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_z";  // 43 bytes

// Splices the fragments in unescaped, so each caller writes its own JSON value: a quoted string, a
// bare number, or null.
std::string AccountBody(const std::string& uin, const std::string& name, const std::string& token) {
  return R"({"display_name":)" + name + R"(,"session_token":)" + token + R"(,"uin":)" + uin + "}";
}

TEST(NormalizeLoginEmailTest, TrimsLowersAndRefusesOddAddresses) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string local64(64, 'a');
  // Three 63-byte labels, one 57-byte label and three dots: 189 + 57 + 3 = 249 bytes. The prefixes
  // a@, abc@ and abcd@ (with an extra x) give 251, 253 and 255.
  const std::string long_domain = std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                  std::string(63, 'd') + "." + std::string(57, 'e');  // 249 bytes
  const Case cases[] = {
      {"  Alice@Example.COM\t\r\n", "alice@example.com"},
      {"a.b+tag@mail.example", "a.b+tag@mail.example"},
      {"!#$%&'*+/=?^_`{|}~-@x.io", "!#$%&'*+/=?^_`{|}~-@x.io"},
      {local64 + "@example.com", local64 + "@example.com"},
      {"a@" + long_domain, "a@" + long_domain},                // 251 bytes
      {"abc@" + long_domain, "abc@" + long_domain},            // 253 bytes
      {"user@10.0.0.1", "user@10.0.0.1"},
      {"", ""},
      {"a@b", ""},
      {"a@bc", ""},
      {"a@b.", ""},
      {"a@.bc", ""},
      {"a@b.c", "a@b.c"},
      {"al ice@example.com", ""},
      {"alice@@example.com", ""},
      {"alice@exa@mple.com", ""},
      {"alice.example.com", ""},
      {"@example.com", ""},
      {local64 + "a@example.com", ""},
      {".alice@example.com", ""},
      {"alice.@example.com", ""},
      {"al..ice@example.com", ""},
      {"alice@localhost", ""},
      {"alice@-example.com", ""},
      {"alice@example-.com", ""},
      {"alice@exa_mple.com", ""},
      {"al\"ice@example.com", ""},
      {"al(ice@example.com", ""},
      {"al\xc3\xa9@example.com", ""},
      {"alice@example.com\v", ""},
      {"\x7f" "alice@example.com", ""},
      {"abcd@" + long_domain + "x", ""},  // 255 bytes
  };
  // An empty expectation means refusal; streaming the input names the failing case.
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeLoginEmail(c.input), c.expected) << c.input;
  }
}

// Only a JSON string of ASCII digits with a value in 100000..150000000 inclusive is accepted.
// Leading zeros are allowed because the range is checked on the value, so 000123456 reads as
// 123456. A number, float, null or array is refused even when its value is in range, and 2^64 is
// refused rather than wrapped.
TEST(UinFromJsonTest, AcceptsOnlyDecimalStringsInRange) {
  struct Case {
    Json value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"100000", 100000},
      {"150000000", 150000000},
      {"000123456", 123456},
      {"99999", std::nullopt},
      {"150000001", std::nullopt},
      {"18446744073709551616", std::nullopt},  // one past the 64-bit range
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+123456", std::nullopt},
      {"-123456", std::nullopt},
      {" 123456", std::nullopt},
      {"123456 ", std::nullopt},
      {"12345a", std::nullopt},
      {123456, std::nullopt},
      {123456.0, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({"123456"}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UinFromJson(c.value), c.expected) << c.value.dump();
  }
}

// Only an object under "error" is read. The code is kept when it is a valid UTF-8 string of at
// most 128 bytes, otherwise it is left empty. The message is kept when it is a non-empty valid
// UTF-8 string, cut to 512 bytes, otherwise the fallback is used. The two are judged separately.
TEST(ReadServiceErrorTest, ReadsCodeAndMessageWithinLimits) {
  struct Case {
    Json root;
    std::string code;
    std::string message;
  };
  const std::string code128(128, 'c');
  const std::string long_message(600, 'm');
  const Case cases[] = {
      {{{"error", {{"code", "denied"}, {"message", "Go away."}}}}, "denied", "Go away."},
      {{{"error", {{"code", "denied"}}}}, "denied", "Fallback."},
      {{{"error", {{"code", "denied"}, {"message", ""}}}}, "denied", "Fallback."},
      {{{"error", {{"code", "denied"}, {"message", 7}}}}, "denied", "Fallback."},
      {{{"error", {{"code", 7}, {"message", "Go away."}}}}, "", "Go away."},
      {{{"error", "denied"}}, "", "Fallback."},
      {{{"code", "denied"}, {"message", "top level"}}, "", "Fallback."},
      {Json::object(), "", "Fallback."},
      {{{"error", {{"code", code128}, {"message", "x"}}}}, code128, "x"},
      {{{"error", {{"code", code128 + "c"}, {"message", "x"}}}}, "", "x"},
      {{{"error", {{"code", "bad\xff"}, {"message", "x"}}}}, "", "x"},
      {{{"error", {{"code", "e"}, {"message", "bad\xc0\xaf"}}}}, "e", "Fallback."},
      {{{"error", {{"message", long_message}}}}, "", long_message.substr(0, 512)},
  };
  for (const Case& c : cases) {
    // Fresh out parameters for each case, so no earlier answer can leak into the next check.
    std::string code;
    std::string message;
    ReadServiceError(c.root, code, message, "Fallback.");
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
  }
}

// status is what was received and expected_status is what success requires (200 or 201); the other
// fields are the expected outcome.
struct AccountCase {
  std::int64_t status;
  std::int64_t expected_status;
  std::string cache_control;
  std::string body;
  bool ok;
  std::string error_code;
  std::string error_message;
};

// Used for an absent or wrongly typed field, or a UIN string that UinFromJson refuses.
constexpr const char* kIncompleteLogin = "The server returned an incomplete login response.";
// Used when the fields are present and typed but their content fails: a display name over 256
// bytes, or a malformed token.
constexpr const char* kInvalidAccount = "The server returned invalid account data.";
constexpr const char* kNoStoreAccount =
    "The authentication response is missing Cache-Control: no-store.";
constexpr const char* kMalformedAccount = "The server returned malformed authentication JSON.";

TEST(ParseAccountResponseTest, SentencesInTheirOrderOfPrecedence) {
  const std::string good = AccountBody(R"("123456")", R"("Alice")", "\"" + kToken + "\"");
  // The service's error shape; wrapped in an array, it is malformed rather than read.
  const std::string error_body = R"({"error":{"code":"locked","message":"Account locked."}})";
  const AccountCase cases[] = {
      {200, 200, "no-store", good, true, "", ""},
      {201, 201, "private, no-store", good, true, "", ""},
      {200, 200, "/*x*/no-store", good, false, "", kNoStoreAccount},
      // No no-store wins over everything else, then a body that is not an object.
      {200, 200, "", good, false, "", kNoStoreAccount},
      {500, 200, "no-cache", "not json", false, "", kNoStoreAccount},
      {401, 200, "no-store", "not json", false, "", kMalformedAccount},
      {401, 200, "no-store", "[" + error_body + "]", false, "", kMalformedAccount},
      {200, 200, "no-store", R"("just a string")", false, "", kMalformedAccount},
      {200, 200, "no-store", "", false, "", kMalformedAccount},
      {200, 200, "no-store", good + "}", false, "", kMalformedAccount},
      {200, 200, "no-store", "/* note */\n" + good + " // trailing", true, "", ""},
      // An unexpected status reads the service's error.
      {401, 200, "no-store", error_body, false, "locked", "Account locked."},
      {500, 200, "no-store", "{}", false, "", "Authentication failed."},
      {200, 201, "no-store", good, false, "", "Authentication failed."},
      {302, 200, "no-store", good, false, "", "Authentication failed."},
      // Fields.
      {200, 200, "no-store", AccountBody("123456", R"("Alice")", "\"" + kToken + "\""), false, "",
       kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("+123456")", R"("A")", "\"" + kToken + "\""), false,
       "", kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("99999")", R"("A")", "\"" + kToken + "\""), false, "",
       kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("123456")", "null", "\"" + kToken + "\""), false, "",
       kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("123456")", R"("A")", R"("")"), false, "",
       kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("123456")", R"("A")", "7"), false, "",
       kIncompleteLogin},
      {200, 200, "no-store", R"({"uin":"123456","display_name":"A"})", false, "", kIncompleteLogin},
      {200, 200, "no-store", AccountBody(R"("123456")", R"("")", "\"" + kToken + "\""), true, "",
       ""},
      {200, 200, "no-store",
       AccountBody(R"("123456")", "\"" + std::string(256, 'n') + "\"", "\"" + kToken + "\""), true,
       "", ""},
      {200, 200, "no-store",
       AccountBody(R"("123456")", "\"" + std::string(257, 'n') + "\"", "\"" + kToken + "\""),
       false, "", kInvalidAccount},
      {200, 200, "no-store", AccountBody(R"("123456")", R"("A")", "\"" + kToken.substr(1) + "\""),
       false, "", kInvalidAccount},
      {200, 200, "no-store",
       AccountBody(R"("123456")", R"("A")", "\"" + kToken.substr(1) + "=\""), false, "",
       kInvalidAccount},
  };
  for (const AccountCase& c : cases) {
    AuthResult result =
        ParseAccountResponse(c.status, c.expected_status, c.cache_control, c.body);
    SCOPED_TRACE(c.body);
    EXPECT_EQ(result.ok, c.ok);
    // http_status echoes the received status on every path.
    EXPECT_EQ(result.http_status, c.status);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_EQ(result.error_message, c.error_message);
    if (c.ok) {
      EXPECT_EQ(result.uin, 123456u);
      EXPECT_EQ(result.session_token, kToken);
    } else {
      // A failure leaves no partial account: the UIN is 0 and there is no token.
      EXPECT_EQ(result.uin, 0u);
      EXPECT_EQ(result.session_token, "");
    }
  }
}

// The backslash-u escapes come back decoded as UTF-8 bytes. 150000000 is also the top of the UIN
// range.
TEST(ParseAccountResponseTest, KeepsTheDisplayNameAsSent) {
  const std::string body =
      AccountBody(R"("150000000")", R"("Zo\u00eb \u2603")", "\"" + kToken + "\"");
  AuthResult result = ParseAccountResponse(200, 200, "no-store", body);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.uin, 150000000u);
  EXPECT_EQ(result.display_name, "Zo\xc3\xab \xe2\x98\x83");
}

// No expected status here: each of these readers succeeds on one fixed status.
struct TicketCase {
  std::int64_t status;
  std::string cache_control;
  std::string body;
  bool ok;
  std::string error_code;
  std::string error_message;
};

// The same precedence as the account reader. The no-store match ignores case, as No-Store passes,
// and success needs status 202. An absent or wrongly typed expires_at or token makes the response
// incomplete. A present string whose content fails makes it invalid, such as an empty expires_at
// or one of 65 bytes.
TEST(ParseVerificationStartTest, SentencesInTheirOrderOfPrecedence) {
  const std::string token = "\"" + kToken + "\"";
  auto body = [&](const std::string& expiry, const std::string& tok) {
    return R"({"expires_at":)" + expiry + R"(,"verification_token":)" + tok + "}";
  };
  const char* invalid = "The server returned invalid verification data.";
  const char* incomplete = "The server returned an incomplete verification response.";
  const TicketCase cases[] = {
      {202, "no-store", body(R"("2030-01-01T00:00:00Z")", token), true, "", ""},
      {202, "no-store", body("\"" + std::string(64, 'x') + "\"", token), true, "", ""},
      {202, "No-Store", body(R"("x")", token), true, "", ""},
      {202, "", body(R"("x")", token), false, "",
       "The verification response is missing Cache-Control: no-store."},
      {202, "no-store", "[]", false, "", "The server returned malformed verification JSON."},
      {200, "no-store", body(R"("x")", token), false, "",
       "Registration verification could not be started."},
      {409, "no-store", R"({"error":{"code":"email_in_use","message":"Taken."}})", false,
       "email_in_use", "Taken."},
      {202, "no-store", body("\"" + std::string(65, 'x') + "\"", token), false, "", invalid},
      {202, "no-store", body(R"("")", token), false, "", invalid},
      {202, "no-store", body(R"("\u00ff")", "\"" + kToken + "A\""), false, "", invalid},
      {202, "no-store", body(R"("x")", R"("")"), false, "", incomplete},
      {202, "no-store", body("7", token), false, "", incomplete},
      {202, "no-store", R"({"verification_token":)" + token + "}", false, "", incomplete},
      {202, "no-store", R"({"expires_at":"x"})", false, "", incomplete},
  };
  for (const TicketCase& c : cases) {
    SCOPED_TRACE(c.body);
    VerificationStart result = ParseVerificationStart(c.status, c.cache_control, c.body);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.http_status, c.status);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_EQ(result.error_message, c.error_message);
    // The token is set only with ok.
    EXPECT_EQ(result.verification_token, c.ok ? kToken : "");
  }
}

// Success needs status 200. A 201, or a 400 with an empty message, falls back to E-mail
// verification failed., while the service's code is still kept. suggested_uin follows the UIN
// rules, so a bare number or "1" is incomplete, whereas a 41-byte token is invalid.
TEST(ParseRegistrationOptionsTest, SentencesInTheirOrderOfPrecedence) {
  const std::string token = "\"" + kToken + "\"";
  auto body = [&](const std::string& expiry, const std::string& tok, const std::string& uin) {
    return R"({"expires_at":)" + expiry + R"(,"registration_token":)" + tok +
           R"(,"suggested_uin":)" + uin + "}";
  };
  const char* invalid = "The server returned invalid registration data.";
  const char* incomplete = "The server returned incomplete registration options.";
  const TicketCase cases[] = {
      {200, "no-store", body(R"("soon")", token, R"("123456")"), true, "", ""},
      {200, "max-age=0", body(R"("soon")", token, R"("123456")"), false, "",
       "The registration response is missing Cache-Control: no-store."},
      {200, "no-store", "\"text\"", false, "", "The server returned malformed registration JSON."},
      {201, "no-store", body(R"("soon")", token, R"("123456")"), false, "",
       "E-mail verification failed."},
      {400, "no-store", R"({"error":{"code":"verification_failed","message":""}})", false,
       "verification_failed", "E-mail verification failed."},
      {200, "no-store", body("\"" + std::string(65, 'x') + "\"", token, R"("123456")"), false, "",
       invalid},
      {200, "no-store", body(R"("")", token, R"("123456")"), false, "", invalid},
      {200, "no-store", body(R"("soon")", "\"" + kToken.substr(2) + "\"", R"("123456")"), false,
       "", invalid},
      {200, "no-store", body(R"("soon")", token, "123456"), false, "", incomplete},
      {200, "no-store", body(R"("soon")", token, R"("1")"), false, "", incomplete},
      {200, "no-store", body(R"("soon")", R"("")", R"("123456")"), false, "", incomplete},
      {200, "no-store", body("null", token, R"("123456")"), false, "", incomplete},
  };
  for (const TicketCase& c : cases) {
    SCOPED_TRACE(c.body);
    RegistrationOptions result = ParseRegistrationOptions(c.status, c.cache_control, c.body);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.http_status, c.status);
    EXPECT_EQ(result.error_code, c.error_code);
    EXPECT_EQ(result.error_message, c.error_message);
    EXPECT_EQ(result.registration_token, c.ok ? kToken : "");
    // suggested_uin is 0 on every failure.
    EXPECT_EQ(result.suggested_uin, c.ok ? 123456u : 0u);
  }
}

}  // namespace
}  // namespace zelk::tui
