// libFuzzer target: what a misbehaving or hostile service can send to the account API (status,
// header lines and body, collected the way the request layer collects them and read by the three
// strict answer readers) and any text given as the service endpoint, with the promises of each
// reader checked on every input.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/records.h"
#include "model/validators.h"
#include "service/https_request.h"
#include "service/secret_helpers.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "tests/service/fuzz/service_answer_input.h"

namespace {

using namespace zelk::tui;

// A broken promise is a finding: abort so that libFuzzer keeps the input.
void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsAsciiSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The header lines one by one, each with its line end, as libcurl hands them over.
std::string CollectCacheControl(std::string_view headers) {
  ResponseCapture capture;
  while (!headers.empty()) {
    const std::size_t end = headers.find('\n');
    std::string line(headers.substr(0, end == std::string_view::npos ? headers.size() : end + 1));
    headers.remove_prefix(line.size());
    Require(CaptureCacheControlHeader(line.data(), 1, line.size(), &capture) == line.size());
  }
  Require(capture.body.empty() && !capture.overflow);
  const std::string& value = capture.cache_control;
  Require(value.empty() || (!IsAsciiSpace(value.front()) && !IsAsciiSpace(value.back())));
  return capture.cache_control;
}

// The body in pieces of the given size, as libcurl hands it over; false when it overflowed the
// limit, which ends the transfer.
bool CollectBody(std::string_view body, std::size_t piece, std::size_t limit, std::string& out) {
  ResponseCapture capture;
  capture.limit = limit;
  std::size_t taken = 0;
  while (taken < body.size()) {
    std::string chunk(body.substr(taken, piece));
    const std::size_t accepted = AppendLimitedBody(chunk.data(), 1, chunk.size(), &capture);
    Require(accepted == 0 || accepted == chunk.size());
    Require(capture.body.size() <= limit);
    if (accepted == 0) {
      Require(capture.overflow && taken + chunk.size() > limit);
      return false;
    }
    taken += accepted;
  }
  Require(!capture.overflow && capture.body == body);
  out = std::move(capture.body);
  return true;
}

// What every failed answer promises: no token, no UIN, one sentence, a bounded service code.
template <class Result>
void CheckFailure(const Result& result, const std::string& token) {
  Require(!result.ok && token.empty());
  Require(!result.error_message.empty() && result.error_message.size() <= 512);
  Require(result.error_code.size() <= 128 && IsValidUtf8(result.error_code));
}

template <class Result>
void CheckSuccess(const Result& result, const std::string& token) {
  Require(result.error_code.empty() && result.error_message.empty());
  Require(IsOpaqueToken(token));
}

void CheckExpiry(const std::string& expires_at) {
  Require(!expires_at.empty() && expires_at.size() <= 64 && IsValidUtf8(expires_at));
}

void CheckAnswers(std::int64_t http_status, std::int64_t expected_account_status,
                  const std::string& cache_control, const std::string& body) {
  const AuthResult account =
      ParseAccountResponse(http_status, expected_account_status, cache_control, body);
  Require(account.http_status == http_status);
  if (account.ok) {
    CheckSuccess(account, account.session_token);
    Require(http_status == expected_account_status && IsValidUin(account.uin));
    Require(account.display_name.size() <= 256 && IsValidUtf8(account.display_name));
  } else {
    CheckFailure(account, account.session_token);
    Require(account.uin == 0);
  }

  const VerificationStart start = ParseVerificationStart(http_status, cache_control, body);
  Require(start.http_status == http_status);
  if (start.ok) {
    CheckSuccess(start, start.verification_token);
    Require(http_status == 202);
    CheckExpiry(start.expires_at);
  } else {
    CheckFailure(start, start.verification_token);
  }

  const RegistrationOptions options = ParseRegistrationOptions(http_status, cache_control, body);
  Require(options.http_status == http_status);
  if (options.ok) {
    CheckSuccess(options, options.registration_token);
    Require(http_status == 200 && IsValidUin(options.suggested_uin));
    CheckExpiry(options.expires_at);
  } else {
    CheckFailure(options, options.registration_token);
    Require(options.suggested_uin == 0);
  }
  // Only an answer that carries no-store may be accepted.
  if (account.ok || start.ok || options.ok) Require(HasNoStoreDirective(cache_control));
}

constexpr std::array<std::string_view, 7> kEndpointSentences = {
    "The service endpoint is malformed.",
    "The service endpoint is missing a scheme.",
    "The service endpoint must not contain a path.",
    "The endpoint IPv6 literal is invalid.",
    "The endpoint authority is invalid.",
    "The endpoint host or port is invalid.",
    "Only HTTPS or explicit loopback HTTP is allowed.",
};

void CheckEndpoint(std::string_view text) {
  ServiceEndpoint endpoint;
  endpoint.base_url = "stale";
  std::string error = "stale";
  if (!ParseServiceEndpoint(text, endpoint, error)) {
    Require(endpoint.base_url.empty() && endpoint.websocket_url.empty() && !endpoint.secure);
    Require(std::find(kEndpointSentences.begin(), kEndpointSentences.end(), error) !=
            kEndpointSentences.end());
    Require(!endpoint.IsValid());
    return;
  }
  Require(error.empty() && endpoint.IsValid() && text.size() <= 2048);
  const std::string_view scheme = endpoint.secure ? "https://" : "http://";
  Require(endpoint.base_url.compare(0, scheme.size(), scheme) == 0);
  const std::string authority = endpoint.base_url.substr(scheme.size());
  Require(!authority.empty() && authority.find('/') == std::string::npos);
  Require(authority.find_first_of(" \t\r\n#?@") == std::string::npos);
  Require(endpoint.websocket_url ==
          (endpoint.secure ? "wss://" : "ws://") + authority + "/v1/session");
  // Altering what the parser produced makes it invalid.
  ServiceEndpoint flipped = endpoint;
  flipped.secure = !flipped.secure;
  Require(!flipped.IsValid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::ServiceAnswerInput input = fuzzing::ReadServiceAnswerInput(data, size);
  CheckEndpoint(input.endpoint);
  const std::string cache_control = CollectCacheControl(input.headers);
  const std::size_t piece = 1 + ((input.flags >> 1) & 0x3F);
  const std::size_t limit = (input.flags & 0x80) != 0 ? input.body.size() / 2 : kMaxResponseBytes;
  std::string body;
  if (!CollectBody(input.body, piece, limit, body)) return 0;
  CheckAnswers(input.http_status, (input.flags & 1) != 0 ? 201 : 200, cache_control, body);
  SecureClear(body);
  return 0;
}
