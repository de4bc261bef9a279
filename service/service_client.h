// The network operations of the client. ServiceClient has no fields: any instance serves, and a
// fresh one may be used for every call. Every operation blocks; the interface runs the account
// operations on its auth worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "service/service_endpoint.h"
#include "service/session_connection.h"
#include "service/websocket_transport.h"

namespace zelk::tui {

// The outcome of a sign-in or an account creation. On failure ok is false, session_token is
// empty, uin is 0 and error_message holds one sentence; error_code holds a local pre-check code,
// the service's own code, or nothing.
struct AuthResult {
  bool ok = false;
  std::int64_t http_status = 0;  // 0 when no status line arrived
  std::uint64_t uin = 0;         // 100000..150000000 on success
  std::string display_name;      // at most 256 bytes of UTF-8, may be empty
  std::string session_token;     // 43 base64url characters on success; the caller wipes it
  std::string error_code;
  std::string error_message;
};

// The outcome of asking the service to send an e-mail code.
struct VerificationStart {
  bool ok = false;
  std::int64_t http_status = 0;
  std::string verification_token;  // 43 base64url characters on success; the caller wipes it
  std::string expires_at;          // 1..64 bytes of UTF-8, as the service wrote it
  std::string error_code;
  std::string error_message;
};

// The outcome of trading the e-mail code for a registration ticket.
struct RegistrationOptions {
  bool ok = false;
  std::int64_t http_status = 0;
  std::uint64_t suggested_uin = 0;  // 100000..150000000 on success
  std::string registration_token;   // 43 base64url characters on success; the caller wipes it
  std::string expires_at;           // 1..64 bytes of UTF-8
  std::string error_code;
  std::string error_message;
};

class ServiceClient {
 public:
  // Signs in. The password is wiped (zeroed and emptied) on every path.
  AuthResult Login(const ServiceEndpoint& endpoint, std::string_view email,
                   std::string& password) const;
  // Asks the service to mail an 8-digit code to the address.
  VerificationStart StartRegistration(const ServiceEndpoint& endpoint,
                                      std::string_view email) const;
  // Trades the code for a registration ticket. Both secrets are wiped on every path.
  RegistrationOptions VerifyRegistrationEmail(const ServiceEndpoint& endpoint,
                                              std::string& verification_token,
                                              std::string& code) const;
  // Creates the account. The password and the registration token are wiped on every path.
  AuthResult Register(const ServiceEndpoint& endpoint, std::string_view email,
                      std::string& password, std::uint64_t uin,
                      std::string& registration_token) const;

  // Posts 32768 fresh random bytes to the service's probe endpoint; ok only when the service
  // answers 200 with exactly those bytes. Runs on the session worker.
  RouteProbeResult RunRouteProbe(const ServiceEndpoint& endpoint) const;
  // Opens the session WebSocket at endpoint.websocket_url. On failure the handle is empty and
  // error holds the reason; on success error is emptied.
  WebSocketHandle OpenWebSocket(const ServiceEndpoint& endpoint, std::string& error) const;
};

// The trimmed, lower-cased login address, or an empty string when it is not a plain address.
std::string NormalizeLoginEmail(std::string_view text);

// Strict readers of the service's answers. Each requires Cache-Control: no-store and a JSON
// object body (comments allowed), then reads the service's error on an unexpected status, or the
// fields of success. Tokens read from the parsed tree are wiped inside it.
AuthResult ParseAccountResponse(std::int64_t http_status, std::int64_t expected_status,
                                std::string_view cache_control, std::string_view body);
VerificationStart ParseVerificationStart(std::int64_t http_status, std::string_view cache_control,
                                         std::string_view body);
RegistrationOptions ParseRegistrationOptions(std::int64_t http_status,
                                             std::string_view cache_control,
                                             std::string_view body);

// Reads {"error": {"code": string, "message": string}} from the root object into code and
// message, falling back to the given sentence for a missing, empty or invalid message. A code of
// more than 128 bytes or invalid UTF-8 is dropped; a message is cut to 512 bytes.
void ReadServiceError(const nlohmann::json& root, std::string& error_code,
                      std::string& error_message, std::string_view fallback);

// A UIN written as a JSON string of ASCII digits (leading zeros allowed) within
// 100000..150000000; nothing for any other value, a JSON number included.
std::optional<std::uint64_t> UinFromJson(const nlohmann::json& value);

}  // namespace zelk::tui
