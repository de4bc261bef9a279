/*
 * Builds, sends and reads the service client's account requests: login, registration start, e-mail
 * verification and final registration. Each public method first checks its inputs locally. When a
 * check fails, PreCheckFailure clears the secret arguments and returns a failure result. Otherwise
 * the method copies the inputs into a JSON tree, clears the caller's secret strings, and
 * serialises the tree with SerializeRequest, which also wipes the tree's secrets. Exchange then
 * posts the body through PostJson and hands the answer to a parser. Every parser opens the answer
 * with OpenSuccessAnswer, moves its token out with TakeToken, and keeps a TreeWiper so that secret
 * members left in the parsed tree are cleared on every return.
 */
#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>
#include <memory>

#include "model/records.h"
#include "model/validators.h"
#include "service/https_request.h"
#include "service/secret_helpers.h"
#include "service/service_client.h"

namespace zelk::tui {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kRuntimeUnavailable = "The network runtime is unavailable.";
// Password limits are counted in bytes, not code points: ten ASCII letters pass, and so do five
// two-byte characters.
constexpr std::size_t kMinPasswordBytes = 10;
constexpr std::size_t kMaxPasswordBytes = 256;
constexpr std::size_t kMaxDisplayNameBytes = 256;
constexpr std::size_t kMaxExpiryBytes = 64;
constexpr std::size_t kMaxErrorCodeBytes = 128;
constexpr std::size_t kMaxErrorMessageBytes = 512;

// The members that carry secrets, in request and response trees alike.
constexpr std::array<const char*, 5> kSecretMembers = {
    "password", "code", "verification_token", "registration_token", "session_token"};

// The words one response parser uses.
struct ParserWords {
  // missing_no_store is used when Cache-Control lacks no-store, malformed when the body is not a
  // JSON object, and fallback is passed to ReadServiceError when the status is not the expected
  // one.
  std::string_view missing_no_store;
  std::string_view malformed;
  std::string_view fallback;
};

constexpr ParserWords kAccountWords = {
    "The authentication response is missing Cache-Control: no-store.",
    "The server returned malformed authentication JSON.", "Authentication failed."};
constexpr ParserWords kVerificationWords = {
    "The verification response is missing Cache-Control: no-store.",
    "The server returned malformed verification JSON.",
    "Registration verification could not be started."};
constexpr ParserWords kRegistrationWords = {
    "The registration response is missing Cache-Control: no-store.",
    "The server returned malformed registration JSON.", "E-mail verification failed."};

// The string inside the tree when the object has that member as a JSON string, else null.
std::string* StringMember(Json& object, const char* key) {
  // find on a tree that is not an object finds nothing here, because every caller passes a tree
  // that OpenSuccessAnswer has already shown to be an object.
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  // Returns a pointer into the tree itself, not a copy, so that the caller can clear the very
  // bytes the parser stored.
  return &found->get_ref<std::string&>();
}

// Wipes the secret members of a top-level object in place.
void WipeSecretMembers(Json& tree) {
  // Only top-level string members named in kSecretMembers are wiped; secrets nested deeper in the
  // tree are not reached.
  if (!tree.is_object()) return;
  for (const char* key : kSecretMembers) {
    if (std::string* text = StringMember(tree, key)) SecureClear(*text);
  }
}

// Wipes the secret members of a parsed response however the parser leaves it.
class TreeWiper {
 public:
  // Each parser declares the wiper after the tree, so the wiper is destroyed first and wipes the
  // tree while the tree still exists. This happens on the early returns as well as on success.
  explicit TreeWiper(Json& tree) : tree_(tree) {}
  ~TreeWiper() { WipeSecretMembers(tree_); }
  TreeWiper(const TreeWiper&) = delete;
  TreeWiper& operator=(const TreeWiper&) = delete;

 private:
  Json& tree_;
};

// Copies a token out of the tree and wipes the tree's copy at once.
void TakeToken(Json& tree, const char* key, std::string& token) {
  if (std::string* text = StringMember(tree, key)) {
    // The token is copied into the result before the tree's copy is cleared, so the value survives
    // only in the result.
    token = *text;
    SecureClear(*text);
  }
}

// Only the length (1..64 bytes) and the UTF-8 form are checked. The time format of the expiry is
// not parsed.
bool IsValidExpiry(const std::string& text) {
  return !text.empty() && text.size() <= kMaxExpiryBytes && IsValidUtf8(text);
}

bool IsAcceptablePassword(const std::string& password) {
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes &&
         IsValidUtf8(password);
}

// Exactly eight ASCII digits are accepted: "01234567" passes, while "1234567" and "1234567a" fail.
bool IsEmailCode(const std::string& code) {
  if (code.size() != 8) return false;
  for (char byte : code) {
    if (byte < '0' || byte > '9') return false;
  }
  return true;
}

// The opening every parser shares: records the status, then wants no-store, a JSON object in
// the body, and the expected status; for any other status it reads the service's error. Returns
// whether the tree holds a success answer for the caller to read; otherwise the result carries
// the sentence and the tree is left as parsed.
template <class Result>
bool OpenSuccessAnswer(std::int64_t http_status, std::int64_t expected_status,
                       std::string_view cache_control, std::string_view body,
                       const ParserWords& words, Json& tree, Result& result) {
  // The status is recorded before any check, so even a failure result reports what the server
  // answered.
  result.http_status = http_status;
  if (!HasNoStoreDirective(cache_control)) {
    result.error_message.assign(words.missing_no_store);
    return false;
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so takes the
  // malformed path. Comments in the body are skipped rather than rejected.
  tree = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false,
                     /*ignore_comments=*/true);
  if (!tree.is_object()) {
    result.error_message.assign(words.malformed);
    return false;
  }
  // The tree is parsed before the status is compared because the service's error object is read
  // from the same tree.
  if (http_status != expected_status) {
    ReadServiceError(tree, result.error_code, result.error_message, words.fallback);
    return false;
  }
  return true;
}

// Serialises the request compactly (sorted keys, UTF-8 unescaped) into a buffer reserved
// beforehand, so that no reallocation leaves a partial copy of a secret in released memory, then
// wipes the secrets inside the tree. The serializer escapes each string through a buffer of its
// own; it lives on the heap, whose released blocks the program zeroes, and not on the stack.
std::string SerializeRequest(Json& tree) {
  // Worst-case size of the serialised text: 256 bytes of slack for punctuation and non-string
  // values, plus each key, plus six bytes per string byte. For example, a 20-byte password adds
  // 120 bytes.
  std::size_t room = 256;
  for (const auto& member : tree.items()) {
    room += member.key().size();
    if (member.value().is_string()) {
      room += 6 * member.value().get_ref<const std::string&>().size();  // worst case: \u00XX
    }
  }
  std::string text;
  text.reserve(room);
  auto serializer = std::make_unique<nlohmann::detail::serializer<Json>>(
      nlohmann::detail::output_adapter<char, std::string>(text), ' ');
  serializer->dump(tree, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
  // The serializer is destroyed before the tree is wiped, so its escape buffer is released while
  // the text it produced is kept.
  serializer.reset();
  WipeSecretMembers(tree);
  return text;
}

// Sends the request and hands the answer to the parser; the shared steps 3 to 5 of every
// account operation.
template <class Result, class Parse>
Result Exchange(const ServiceEndpoint& endpoint, std::string_view path, std::string_view label,
                std::string& request_body, Parse parse) {
  // PostJson clears request_body on every path it takes, so the caller's body holds no secret
  // after this call.
  HttpResult http = PostJson(endpoint, path, request_body, label);
  if (!http.performed) {
    Result result;
    result.http_status = http.http_status;
    result.error_message = std::move(http.error);
    return result;
  }
  Result result = parse(http.http_status, http.cache_control, http.body);
  // The raw body can carry tokens, so it is cleared once the parser has copied out what it needs.
  SecureClear(http.body);
  return result;
}

// The result's other fields keep their defaults, so ok stays whatever a default-built result
// holds. Every listed secret is cleared before the function returns.
template <class Result>
Result PreCheckFailure(std::string_view code, std::string_view message,
                       std::initializer_list<std::string*> secrets) {
  for (std::string* secret : secrets) SecureClear(*secret);
  Result result;
  result.error_code.assign(code);
  result.error_message.assign(message);
  return result;
}

bool IsLocalPartByte(char byte) {
  // Only lower-case letters are accepted, because NormalizeLoginEmail lower-cases the whole
  // address before it calls this check.
  if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view(".!#$%&'*+/=?^_`{|}~-").find(byte) != std::string_view::npos;
}

}  // namespace

std::string NormalizeLoginEmail(std::string_view text) {
  std::string email = TrimAsciiWhitespace(text);
  for (char& byte : email) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  if (email.size() < 3 || email.size() > 254) return {};
  std::size_t at_count = 0;
  for (char byte : email) {
    // Rejects space, control bytes and every byte outside printable ASCII, whether char is signed
    // or unsigned. Because of this, a domain that is not ASCII fails here.
    if (byte < 0x21 || byte > 0x7E) return {};
    if (byte == '@') ++at_count;
  }
  if (at_count != 1) return {};

  const std::size_t at = email.find('@');
  std::string_view local = std::string_view(email).substr(0, at);
  std::string_view domain = std::string_view(email).substr(at + 1);
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return {};
  }
  for (char byte : local) {
    if (!IsLocalPartByte(byte)) return {};
  }
  // The domain needs at least three bytes and one dot, so "a@io" fails before IsValidHostName is
  // ever asked.
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos ||
      !IsValidHostName(domain)) {
    return {};
  }
  return email;
}

// Accepts only a JSON string of decimal digits. The number 42 is rejected, while "0042" is read as
// 42.
std::optional<std::uint64_t> UinFromJson(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  std::uint64_t uin = 0;
  for (char byte : text) {
    if (byte < '0' || byte > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(byte - '0');
    // This guards the multiply-add against wrap-around. For "18446744073709551616", uin is
    // 1844674407370955161 before the last digit; (UINT64_MAX - 6) / 10 is 1844674407370955160,
    // which is smaller, so the text is rejected. With a last digit of 5 the bound is
    // 1844674407370955161, so UINT64_MAX itself is accepted.
    if (uin > (UINT64_MAX - digit) / 10) return std::nullopt;
    uin = uin * 10 + digit;
  }
  if (!IsValidUin(uin)) return std::nullopt;
  return uin;
}

// The outputs are not cleared first: when a member is absent or not a string, the output keeps the
// value it already held.
void ReadServiceError(const Json& root, std::string& error_code, std::string& error_message,
                      std::string_view fallback) {
  auto error = root.find("error");
  if (root.is_object() && error != root.end() && error->is_object()) {
    auto code = error->find("code");
    if (code != error->end() && code->is_string()) {
      error_code = code->get_ref<const std::string&>();
    }
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) {
      error_message = message->get_ref<const std::string&>();
    }
  }
  if (error_message.empty()) error_message.assign(fallback);
  // An error code that is too long or not valid UTF-8 is dropped rather than cut. An error message
  // that is not valid UTF-8 is replaced by the fallback, and one longer than 512 bytes is cut at
  // 512 bytes.
  if (error_code.size() > kMaxErrorCodeBytes || !IsValidUtf8(error_code)) error_code.clear();
  if (!IsValidUtf8(error_message)) error_message.assign(fallback);
  if (error_message.size() > kMaxErrorMessageBytes) error_message.resize(kMaxErrorMessageBytes);
}

AuthResult ParseAccountResponse(std::int64_t http_status, std::int64_t expected_status,
                                std::string_view cache_control, std::string_view body) {
  AuthResult result;
  Json tree;
  TreeWiper wiper(tree);
  if (!OpenSuccessAnswer(http_status, expected_status, cache_control, body, kAccountWords, tree,
                         result)) {
    return result;
  }

  auto uin_member = tree.find("uin");
  std::optional<std::uint64_t> uin =
      uin_member != tree.end() ? UinFromJson(*uin_member) : std::nullopt;
  TakeToken(tree, "session_token", result.session_token);
  const std::string* display_name = StringMember(tree, "display_name");
  // The token is checked for emptiness because TakeToken leaves it empty when the member is
  // missing or is not a string.
  if (uin && display_name != nullptr && !result.session_token.empty()) {
    result.display_name = *display_name;
    if (result.display_name.size() <= kMaxDisplayNameBytes && IsValidUtf8(result.display_name) &&
        IsOpaqueToken(result.session_token)) {
      result.ok = true;
      result.uin = *uin;
      return result;
    }
    // Every failure path clears the session token that TakeToken copied in, so a rejected answer
    // leaves no token in the result.
    SecureClear(result.session_token);
    result.error_message = "The server returned invalid account data.";
    return result;
  }
  SecureClear(result.session_token);
  result.error_message = "The server returned an incomplete login response.";
  return result;
}

VerificationStart ParseVerificationStart(std::int64_t http_status, std::string_view cache_control,
                                         std::string_view body) {
  VerificationStart result;
  Json tree;
  TreeWiper wiper(tree);
  // Registration start succeeds only with status 202 (Accepted); any other status is read as a
  // service error.
  if (!OpenSuccessAnswer(http_status, 202, cache_control, body, kVerificationWords, tree, result)) {
    return result;
  }

  TakeToken(tree, "verification_token", result.verification_token);
  const std::string* expires_at = StringMember(tree, "expires_at");
  if (!result.verification_token.empty() && expires_at != nullptr) {
    result.expires_at = *expires_at;
    if (IsOpaqueToken(result.verification_token) && IsValidExpiry(result.expires_at)) {
      result.ok = true;
      return result;
    }
    SecureClear(result.verification_token);
    result.error_message = "The server returned invalid verification data.";
    return result;
  }
  SecureClear(result.verification_token);
  result.error_message = "The server returned an incomplete verification response.";
  return result;
}

RegistrationOptions ParseRegistrationOptions(std::int64_t http_status,
                                             std::string_view cache_control,
                                             std::string_view body) {
  RegistrationOptions result;
  Json tree;
  TreeWiper wiper(tree);
  // The verification answer must come with status 200 and must carry a valid suggested UIN, a
  // non-empty registration token and an expires_at string.
  if (!OpenSuccessAnswer(http_status, 200, cache_control, body, kRegistrationWords, tree, result)) {
    return result;
  }

  auto uin_member = tree.find("suggested_uin");
  std::optional<std::uint64_t> uin =
      uin_member != tree.end() ? UinFromJson(*uin_member) : std::nullopt;
  TakeToken(tree, "registration_token", result.registration_token);
  const std::string* expires_at = StringMember(tree, "expires_at");
  if (uin && !result.registration_token.empty() && expires_at != nullptr) {
    result.expires_at = *expires_at;
    if (IsOpaqueToken(result.registration_token) && IsValidExpiry(result.expires_at)) {
      result.ok = true;
      result.suggested_uin = *uin;
      return result;
    }
    SecureClear(result.registration_token);
    result.error_message = "The server returned invalid registration data.";
    return result;
  }
  SecureClear(result.registration_token);
  result.error_message = "The server returned incomplete registration options.";
  return result;
}

AuthResult ServiceClient::Login(const ServiceEndpoint& endpoint, std::string_view email,
                                std::string& password) const {
  std::string normalized = NormalizeLoginEmail(email);
  // Input checks run before the network runtime is touched, so a bad address or password never
  // starts libcurl.
  if (normalized.empty() || !IsAcceptablePassword(password)) {
    return PreCheckFailure<AuthResult>("invalid_credentials", "E-mail or password is invalid.",
                                       {&password});
  }
  if (!EnsureCurlGlobalInit() || !endpoint.IsValid()) {
    return PreCheckFailure<AuthResult>("", kRuntimeUnavailable, {&password});
  }
  Json tree = Json::object();
  tree["email"] = normalized;
  tree["password"] = password;
  // The caller's password is cleared as soon as the tree holds its copy. SerializeRequest then
  // wipes the tree's copy, so after the call only the request body holds it, until PostJson clears
  // that too.
  SecureClear(password);
  // Login uses protocol version 2, while the registration steps send 3.
  tree["protocol_version"] = 2;
  std::string request_body = SerializeRequest(tree);
  return Exchange<AuthResult>(
      endpoint, "/v2/auth/login", "login", request_body,
      [](std::int64_t status, std::string_view cache_control, std::string_view body) {
        // A successful login is expected with status 200, whereas registration expects 201.
        return ParseAccountResponse(status, 200, cache_control, body);
      });
}

VerificationStart ServiceClient::StartRegistration(const ServiceEndpoint& endpoint,
                                                   std::string_view email) const {
  std::string normalized = NormalizeLoginEmail(email);
  if (normalized.empty()) {
    // No secret is passed here, and the runtime is not checked; PostJson reports an unavailable
    // runtime or an invalid endpoint itself.
    return PreCheckFailure<VerificationStart>("invalid_email", "Enter a valid login e-mail.", {});
  }
  Json tree = Json::object();
  tree["email"] = normalized;
  tree["protocol_version"] = 3;
  std::string request_body = SerializeRequest(tree);
  return Exchange<VerificationStart>(endpoint, "/v3/auth/registration/start",
                                     "registration start", request_body,
                                     &ParseVerificationStart);
}

RegistrationOptions ServiceClient::VerifyRegistrationEmail(const ServiceEndpoint& endpoint,
                                                           std::string& verification_token,
                                                           std::string& code) const {
  // Both the code and the token are cleared on a failed check, so the caller must start again from
  // StartRegistration or keep its own copies.
  if (!IsEmailCode(code) || !IsOpaqueToken(verification_token)) {
    return PreCheckFailure<RegistrationOptions>(
        "verification_failed", "Enter the 8-digit e-mail code.", {&verification_token, &code});
  }
  Json tree = Json::object();
  tree["code"] = code;
  tree["protocol_version"] = 3;
  tree["verification_token"] = verification_token;
  SecureClear(code);
  SecureClear(verification_token);
  std::string request_body = SerializeRequest(tree);
  return Exchange<RegistrationOptions>(endpoint, "/v3/auth/registration/verify",
                                       "e-mail verification", request_body,
                                       &ParseRegistrationOptions);
}

AuthResult ServiceClient::Register(const ServiceEndpoint& endpoint, std::string_view email,
                                   std::string& password, std::uint64_t uin,
                                   std::string& registration_token) const {
  std::string normalized = NormalizeLoginEmail(email);
  if (normalized.empty() || !IsAcceptablePassword(password) || !IsValidUin(uin) ||
      !IsOpaqueToken(registration_token)) {
    return PreCheckFailure<AuthResult>("invalid_registration",
                                       "E-mail, password, UIN, or registration ticket is invalid.",
                                       {&password, &registration_token});
  }
  Json tree = Json::object();
  tree["email"] = normalized;
  tree["password"] = password;
  tree["protocol_version"] = 3;
  tree["registration_token"] = registration_token;
  // The UIN is sent as a decimal string, the same form in which UinFromJson reads it back from
  // answers.
  tree["uin"] = std::to_string(uin);
  SecureClear(password);
  SecureClear(registration_token);
  std::string request_body = SerializeRequest(tree);
  return Exchange<AuthResult>(
      endpoint, "/v3/auth/register", "registration", request_body,
      [](std::int64_t status, std::string_view cache_control, std::string_view body) {
        return ParseAccountResponse(status, 201, cache_control, body);
      });
}

}  // namespace zelk::tui
