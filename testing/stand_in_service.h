// A stand-in for the chat service, used only by the tests: an HTTP server on 127.0.0.1 at an
// ephemeral port, running on a background thread of the test process. It serves the account API
// the way the client expects the real service to (JSON bodies, statuses, Cache-Control: no-store),
// keeps a log of every request, and has switches that make it misbehave in the ways the client
// must survive. Optionally it speaks TLS with a freshly made self-signed certificate, which a
// correctly configured client refuses.
//
// Growing it: further endpoints plug in as routes (SetRoute). The route probe's echo is one such
// route (testing/stand_in_probe.h); a WebSocket upgrade to /v1/session is handed to the
// WebSocket side (testing/stand_in_websocket.h, reached through WebSockets()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/stand_in_websocket.h"

namespace zelk::testing {

struct HttpHeader {
  std::string name;   // as written on the wire
  std::string value;
};

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;                // path (and query, if any) as sent
  std::vector<HttpHeader> headers;   // in the order received, names as written
  std::string body;                  // the exact body bytes

  // The value of the first header of that name (ASCII case ignored), or empty.
  std::string Header(std::string_view name) const;
  // How many headers of that name arrived.
  std::size_t HeaderCount(std::string_view name) const;
};

// An answer. Headers are written as given, in order, duplicates included; Content-Length is
// added from the body.
struct StandInReply {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
};

// A JSON answer as the real service gives it: Content-Type application/json and
// Cache-Control: no-store.
StandInReply JsonReply(int status, std::string body);
// The service's error shape {"error":{"code":..,"message":..}} as a JSON answer.
StandInReply ServiceErrorReply(int status, std::string_view code, std::string_view message);
// A redirect to location (never to be followed by the client).
StandInReply RedirectReply(int status, std::string location);

// What to do to the body of an answer before it goes out.
enum class BodyFault {
  kNone,
  kWrapInComments,  // a /* block */ comment before and a // line comment after the JSON
  kWrapInArray,     // "[" body "]"
  kTruncate,        // drop the last byte: invalid JSON
};

// Misbehaviour switched on for one path. Applied in this order: replacement, body fault,
// padding, Cache-Control lines; then the answer is delayed, withheld or sent.
struct StandInFaults {
  std::optional<StandInReply> replace;  // answer this instead of the service's own reply
  BodyFault body = BodyFault::kNone;
  std::size_t pad_body_to = 0;          // append spaces until the body has this many bytes
  // Replace every Cache-Control line with one line per value, in order (empty: none at all).
  std::optional<std::vector<std::string>> cache_control;
  std::chrono::milliseconds delay{0};   // wait this long before answering
  bool silent = false;                  // read the request and never answer; keep the connection
  bool close_without_answer = false;    // read the request, then close the connection
};

// A registered account of the stand-in.
struct StandInAccount {
  std::string email;
  std::string password;
  std::uint64_t uin = 0;
  std::string display_name;
};

// A token the service handed out: kind is "session", "verification" or "registration".
struct IssuedToken {
  std::string kind;
  std::string token;
};

// A certificate authority made up for one test run: PEM texts of its certificate and key.
struct TestCertificateAuthority {
  std::string certificate_pem;
  std::string key_pem;
};
TestCertificateAuthority MakeTestCertificateAuthority();

class StandInService {
 public:
  struct Options {
    bool tls_self_signed = false;  // speak TLS with a self-signed certificate for 127.0.0.1
    std::uint16_t port = 0;        // 0: an ephemeral port; a taken port throws from the constructor
    // With both set, the TLS certificate is issued by this authority instead (PEM texts), for
    // tls_subject_alt_name, so that a client trusting the authority sees a valid certificate.
    std::string tls_issuer_certificate_pem;
    std::string tls_issuer_key_pem;
    std::string tls_subject_alt_name = "IP:127.0.0.1";

    static Options SelfSignedTls() {
      Options options;
      options.tls_self_signed = true;
      return options;
    }
  };

  using RouteHandler = std::function<StandInReply(const RecordedRequest&)>;

  StandInService();
  explicit StandInService(Options options);
  ~StandInService();  // stops the thread and closes every connection
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  std::uint16_t Port() const;
  // "http://127.0.0.1:<port>", or "https://..." when TLS is on.
  std::string Origin() const;

  // Every request read so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // TCP connections accepted so far (a refused TLS handshake still counts).
  std::size_t AcceptedConnections() const;

  // Replaces (or adds) the handler of a path; requests to unknown paths get a 404 JSON error.
  void SetRoute(std::string path, RouteHandler handler);
  void SetFaults(std::string path, StandInFaults faults);
  void ClearFaults();
  // From now on the answers to requests of this path are made as usual (their effects happen)
  // but kept back, until ReleaseAnswers sends every one kept so far and stops holding.
  void HoldAnswers(std::string path);
  // Returns how many answers it let go.
  std::size_t ReleaseAnswers(const std::string& path);

  // The account store behind the account API.
  void AddAccount(StandInAccount account);
  std::optional<StandInAccount> FindAccount(std::string_view email) const;
  // The 8-digit code last "mailed" to this address by a registration start, or empty.
  std::string LastEmailCode(std::string_view email) const;
  // Every session, verification and registration token issued so far, in the order issued.
  std::vector<IssuedToken> IssuedTokens() const;
  // The UIN whose session this token opens, if the service issued it.
  std::optional<std::uint64_t> SessionTokenOwner(std::string_view token) const;
  // The UIN the next registration is offered.
  void SetNextSuggestedUin(std::uint64_t uin);

  // The /v1/session WebSocket endpoint. A fault set for "/v1/session" (SetFaults) answers the
  // upgrade request over plain HTTP instead, refusing it.
  StandInWebSockets& WebSockets();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::testing
