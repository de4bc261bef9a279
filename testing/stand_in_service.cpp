#include "testing/stand_in_service.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <ctime>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <random>
#include <thread>
#include <type_traits>
#include <utility>

#include "testing/stand_in_probe.h"
#include "testing/stand_in_websocket_accept.h"

namespace zelk::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

// A larger body makes the read fail, and OnRead then closes the connection without any answer.
constexpr std::size_t kRequestBodyLimit = 4 * 1024 * 1024;

// Only A-Z are folded to lower case; every other byte must match exactly, and strings of different
// length never match.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "/v2/auth/login?x=1" gives "/v2/auth/login"; without '?', find returns npos and the whole target
// is kept. Routes, faults and held answers are all keyed by this path.
std::string PathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// Reads a JSON request body; null when it is not an object.
Json ParseObject(const std::string& body) {
  // Exceptions are off, so malformed text yields a discarded value instead of throwing; that
  // value, like an array or a string, is not an object.
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : Json();
}

bool HasString(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// Only an integer equal to the version passes: the string "2" and the float 2.0 are both refused.
bool HasVersion(const Json& object, int version) {
  auto found = object.find("protocol_version");
  return found != object.end() && found->is_number_integer() && *found == version;
}

// The one answer for bodies with a missing field, a field of the wrong type or the wrong
// protocol_version.
StandInReply BadRequest() {
  return ServiceErrorReply(400, "bad_request", "The request is malformed.");
}

// Fifteen minutes from now, as the service writes times.
std::string ExpiryText() {
  // 900 seconds ahead, broken down in UTC, so the trailing Z is correct; the text has 20
  // characters and fits the buffer.
  std::time_t when = std::time(nullptr) + 15 * 60;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Appends the CN to the certificate's own subject name in place and returns that same name object.
X509_NAME* OneNameEntry(X509* certificate, const char* common_name) {
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  return name;
}

// With no configuration database, the issuer and subject certificates are what "hash" and similar
// values are computed from; the extension is freed after adding, so the certificate must hold its
// own copy.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX extension_context;
  X509V3_set_ctx_nodb(&extension_context);
  X509V3_set_ctx(&extension_context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extension_context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Version 2 is X.509 v3, the one that allows extensions; validity spans one hour before to one
// hour after now.
X509* NewCertificate(EVP_PKEY* key, long serial) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  return certificate;
}

// The bytes point into the BIO's buffer, so they are copied out before it is freed; the void*
// signature lets one helper write certificates and keys.
std::string Pem(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, object);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

// A fresh key pair and a certificate for the subject alternative name, made for each TLS
// stand-in: self-signed, or issued by the given authority.
void UseCertificate(net::ssl::context& context, const StandInService::Options& options) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = NewCertificate(key, 1);
  OneNameEntry(certificate, "127.0.0.1");
  // Issued only when both issuer PEMs are given; with either one empty, the certificate signs
  // itself with its own key.
  const bool issued = !options.tls_issuer_certificate_pem.empty() && !options.tls_issuer_key_pem.empty();
  X509* issuer = certificate;
  EVP_PKEY* signing_key = key;
  if (issued) {
    BIO* certificate_bio = BIO_new_mem_buf(options.tls_issuer_certificate_pem.data(),
                                           static_cast<int>(options.tls_issuer_certificate_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(options.tls_issuer_key_pem.data(), static_cast<int>(options.tls_issuer_key_pem.size()));
    issuer = PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr);
    signing_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(certificate_bio);
    BIO_free(key_bio);
  }
  // For a self-signed certificate the issuer name is its own CN; otherwise it is the authority's
  // subject.
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  AddExtension(certificate, issuer, NID_subject_alt_name, options.tls_subject_alt_name.c_str());
  X509_sign(certificate, signing_key, EVP_sha256());
  SSL_CTX_use_certificate(context.native_handle(), certificate);
  // The server always presents the fresh key, never the signing key.
  SSL_CTX_use_PrivateKey(context.native_handle(), key);
  // Only the parsed issuer objects are freed here; in the self-signed case they alias certificate
  // and key, which are freed below.
  if (issued) {
    X509_free(issuer);
    EVP_PKEY_free(signing_key);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
}

}  // namespace

// A self-signed authority: its issuer is its own subject, it is marked CA:TRUE and may sign
// certificates, and its key goes out as unencrypted PEM. Passing both PEMs as tls_issuer_* makes
// UseCertificate issue from it.
TestCertificateAuthority MakeTestCertificateAuthority() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = NewCertificate(key, 1);
  X509_NAME* name = OneNameEntry(certificate, "ZELK2 test authority");
  X509_set_issuer_name(certificate, name);
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  X509_sign(certificate, key, EVP_sha256());
  TestCertificateAuthority authority;
  authority.certificate_pem = Pem(
      [](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); }, certificate);
  authority.key_pem = Pem(
      [](BIO* bio, void* object) {
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return authority;
}

// Returns the first matching header's value; an absent header and an empty value both give "".
std::string RecordedRequest::Header(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return header.value;
  }
  return {};
}

std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) ++count;
  }
  return count;
}

// Every JSON answer carries no-store, including the error answers built below.
StandInReply JsonReply(int status, std::string body) {
  StandInReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  reply.body = std::move(body);
  return reply;
}

// The body is {"error":{"code":...,"message":...}}.
StandInReply ServiceErrorReply(int status, std::string_view code, std::string_view message) {
  Json error = {{"error", {{"code", code}, {"message", message}}}};
  return JsonReply(status, error.dump());
}

// A redirect has a Location header and no body.
StandInReply RedirectReply(int status, std::string location) {
  StandInReply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}, {"Cache-Control", "no-store"}};
  return reply;
}

// What the service does with one request.
struct Plan {
  StandInReply reply;
  // A positive delay makes the answer wait on the connection's timer.
  std::chrono::milliseconds delay{0};
  // A silent request is never answered, and its connection stays open in parked.
  bool silent = false;
  bool close_without_answer = false;
  bool held = false;  // kept back until the path is released
};

// State shared by the acceptor, every connection and the public methods; the public class holds it
// through a unique_ptr, so its address never changes.
struct StandInService::Impl {
  explicit Impl(Options chosen) : options(chosen) {}

  // Stopping first ensures that no handler runs while the members are torn down; after the join
  // nothing else touches them.
  ~Impl() {
    io.stop();
    if (thread.joinable()) thread.join();
    // Connections must go before the I/O context they belong to.
    parked.clear();
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }

  void Start();
  void Accept();
  template <class Stream>
  void Serve(Stream stream);

  void Record(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  Plan MakePlan(const RecordedRequest& request);
  // True for an upgrade to the session path that no fault of that path refuses.
  bool AcceptsWebSocket(const RecordedRequest& request) {
    const std::string path = PathOf(request.target);
    std::lock_guard lock(mutex);
    // Any fault set for /v1/session refuses the upgrade, whatever the fault holds; the request is
    // then planned like any other.
    return path == "/v1/session" && faults.find(path) == faults.end();
  }

  // Account API.
  StandInReply Login(const RecordedRequest& request);
  StandInReply StartRegistration(const RecordedRequest& request);
  StandInReply VerifyRegistration(const RecordedRequest& request);
  StandInReply Register(const RecordedRequest& request);
  std::string NewToken();      // under the lock
  std::string NewEmailCode();  // under the lock

  Options options;
  std::optional<net::ssl::context> tls;  // outlives every stream of the I/O context
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  // Owning pointers keep the connections alive although no operation is pending on them; they go
  // only when Impl is destroyed.
  std::vector<std::shared_ptr<void>> parked;  // silent connections; I/O thread only
  StandInWebSockets websockets;  // declared after io: its connections go before the context

  // Guards the members below, together with random; parked and held_answers are left to the I/O
  // thread instead.
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::size_t accepted = 0;
  std::map<std::string, RouteHandler> routes;
  std::map<std::string, StandInFaults> faults;
  std::set<std::string> held_paths;
  // Answers kept back per path, each a step that sends it; run on the I/O thread only.
  std::map<std::string, std::vector<std::function<void()>>> held_answers;

  // A pending e-mail check; it is removed on the first correct verify.
  struct Verification {
    std::string email;
    std::string token;
    std::string code;
  };
  // A ticket from a successful verify; only a successful register consumes it.
  struct Registration {
    std::string email;
    std::string token;
    std::uint64_t uin = 0;
  };
  std::vector<StandInAccount> accounts;
  std::map<std::string, std::string> last_codes;  // e-mail -> code
  std::vector<Verification> verifications;
  std::vector<Registration> registrations;
  std::map<std::string, std::uint64_t> sessions;  // session token -> UIN
  std::vector<IssuedToken> issued;
  // Each successful verify suggests this value and then advances it; SetNextSuggestedUin moves it.
  std::uint64_t next_uin = 123456;
  std::mt19937_64 random{std::random_device{}()};
};

namespace {

// Only beast::tcp_stream and the SSL stream over it are instantiated, so anything other than plain
// TCP is TLS.
template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// One accepted connection: reads requests, records them, answers them by plan.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream stream, StandInService::Impl& service)
      : stream_(std::move(stream)), service_(service), timer_(stream_.get_executor()) {}

  // A TLS connection reads only after a good handshake; a failed handshake just closes it.
  void Start() {
    if constexpr (kIsTls<Stream>) {
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->Close();
                                self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    // A request_parser serves one message, so each request gets a new one, with the limit set
    // before reading.
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->OnRead(error);
                     });
  }

  // Every request is recorded before it is judged, including refused upgrades and those the faults
  // will swallow.
  void OnRead(beast::error_code error) {
    if (error) return Close();
    http::request<http::string_body> request = parser_->release();
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    record.body = request.body();
    service_.Record(record);
    // An upgrade that is refused falls through to Dispatch and is answered as plain HTTP, for
    // example with a 404.
    if (beast::websocket::is_upgrade(request) && service_.AcceptsWebSocket(record)) {
      return HandOverWebSocket(request);
    }
    Dispatch(record, request.keep_alive());
  }

  // The WebSocket side takes the connection over (the TLS stream whole, or the TCP socket).
  void HandOverWebSocket(const http::request<http::string_body>& request) {
    // Bytes read past the request, such as frames sent right after the upgrade, go along so the
    // WebSocket side still sees them.
    std::string already_read = beast::buffers_to_string(buffer_.data());
    std::string client_key(request[http::field::sec_websocket_key]);
    // A TLS session cannot be split from its stream, so the stream moves whole; plain TCP gives up
    // its socket. No new operation starts here, so this object ends once the read handler returns.
    if constexpr (kIsTls<Stream>) {
      AcceptStandInWebSocket(service_.websockets, std::move(stream_), std::move(already_read), client_key);
    } else {
      AcceptStandInWebSocket(service_.websockets, stream_.release_socket(), std::move(already_read), client_key);
    }
  }

  // The single place where a request meets its answer.
  void Dispatch(const RecordedRequest& record, bool keep_alive) {
    // Checks run in this order: silence, then closing, then holding, then delay. A held path
    // therefore ignores its delay, because the release writes at once.
    Plan plan = service_.MakePlan(record);
    if (plan.silent) {
      service_.parked.push_back(this->shared_from_this());
      return;
    }
    if (plan.close_without_answer) return Close();
    if (plan.held) {
      // keep_alive travels with the held answer, so after release the connection goes on reading
      // its next request.
      service_.held_answers[PathOf(record.target)].push_back(
          [self = this->shared_from_this(), reply = std::move(plan.reply), keep_alive]() mutable {
            self->Write(std::move(reply), keep_alive);
          });
      return;
    }
    if (plan.delay.count() > 0) {
      timer_.expires_after(plan.delay);
      timer_.async_wait([self = this->shared_from_this(), reply = std::move(plan.reply),
                         keep_alive](beast::error_code error) mutable {
        // A timer error, such as a cancelled wait, closes the connection instead of answering.
        if (error) return self->Close();
        self->Write(std::move(reply), keep_alive);
      });
      return;
    }
    Write(std::move(plan.reply), keep_alive);
  }

  void Write(StandInReply reply, bool keep_alive) {
    // 11 stands for HTTP/1.1; the integer status from the reply goes on the wire as it is.
    response_.emplace(static_cast<http::status>(reply.status), 11);
    for (const HttpHeader& header : reply.headers) {
      // insert keeps repeated names, so several Cache-Control values from a fault each become
      // their own field.
      response_->insert(header.name, header.value);
    }
    response_->body() = std::move(reply.body);
    response_->keep_alive(keep_alive);
    // Sets Content-Length from the final body, after all body faults have been applied.
    response_->prepare_payload();
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this(), keep_alive](beast::error_code error,
                                                                    std::size_t) {
                        // With keep-alive the same connection reads its next request; otherwise,
                        // or on a write error, it closes.
                        if (error || !keep_alive) return self->Close();
                        self->Read();
                      });
  }

  // Closes the TCP socket directly, with no TLS close_notify; errors are ignored because the peer
  // may already be gone.
  void Close() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Stream stream_;
  StandInService::Impl& service_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
};

}  // namespace

// TLS is used only when tls_self_signed is set; UseCertificate then decides between self-signed
// and issued.
void StandInService::Impl::Start() {
  if (options.tls_self_signed) {
    tls.emplace(net::ssl::context::tls_server);
    UseCertificate(*tls, options);
  }
  // With port 0 the system picks a free port, and local_endpoint reads back the real one.
  tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), options.port);
  acceptor.open(loopback.protocol());
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(loopback);
  acceptor.listen();
  port = acceptor.local_endpoint().port();
  // The first accept is queued before the thread starts, so io.run has work and does not return at
  // once.
  Accept();
  thread = std::thread([this] { io.run(); });
}

void StandInService::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    // An error ends the chain of accepts: no further accept is queued.
    if (error) return;  // the acceptor was closed
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    if (tls) {
      Serve(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls));
    } else {
      Serve(beast::tcp_stream(std::move(socket)));
    }
    Accept();
  });
}

template <class Stream>
void StandInService::Impl::Serve(Stream stream) {
  // The connection's own async handlers hold the shared_ptr that keeps it alive.
  std::make_shared<HttpConnection<Stream>>(std::move(stream), *this)->Start();
}

// The route and the fault are copied under the lock, and the handler runs after the lock is
// released; the account handlers take the same std::mutex, which is not recursive.
Plan StandInService::Impl::MakePlan(const RecordedRequest& request) {
  const std::string path = PathOf(request.target);
  RouteHandler handler;
  StandInFaults fault;
  Plan plan;
  {
    std::lock_guard lock(mutex);
    if (auto found = routes.find(path); found != routes.end()) handler = found->second;
    if (auto found = faults.find(path); found != faults.end()) fault = found->second;
    plan.held = held_paths.count(path) != 0;
  }
  // A replacing fault skips the handler entirely, so a replaced login issues no token and changes
  // no state.
  if (fault.replace) {
    plan.reply = *fault.replace;
  } else if (handler) {
    plan.reply = handler(request);
  } else {
    plan.reply = ServiceErrorReply(404, "not_found", "There is nothing at this path.");
  }

  std::string& body = plan.reply.body;
  // Body faults apply to every reply, replacements and 404s included; kWrapInArray turns {"a":1}
  // into [{"a":1}], and kTruncate leaves an empty body empty.
  switch (fault.body) {
    case BodyFault::kNone:
      break;
    case BodyFault::kWrapInComments:
      body = "/* stand-in */\n" + body + "\n// end\n";
      break;
    case BodyFault::kWrapInArray:
      body = "[" + body + "]";
      break;
    case BodyFault::kTruncate:
      if (!body.empty()) body.pop_back();
      break;
  }
  // A 10-byte body with pad_body_to 16 gets 6 spaces; longer bodies are left alone.
  if (body.size() < fault.pad_body_to) body.append(fault.pad_body_to - body.size(), ' ');

  // A set value replaces every Cache-Control header, whatever its case; an empty list removes them
  // all.
  if (fault.cache_control) {
    auto& headers = plan.reply.headers;
    std::erase_if(headers, [](const HttpHeader& header) {
      return EqualsIgnoringAsciiCase(header.name, "Cache-Control");
    });
    for (const std::string& value : *fault.cache_control) {
      headers.push_back({"Cache-Control", value});
    }
  }
  plan.delay = fault.delay;
  plan.silent = fault.silent;
  plan.close_without_answer = fault.close_without_answer;
  return plan;
}

// 43 symbols from a 64-symbol URL-safe alphabet, 6 bits each; 2^64 divides evenly by 64, so each
// symbol is equally likely.
std::string StandInService::Impl::NewToken() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  for (int i = 0; i < 43; ++i) token.push_back(kAlphabet[random() % 64]);
  return token;
}

// Eight decimal digits; leading zeros stay because the code is text.
std::string StandInService::Impl::NewEmailCode() {
  std::string code;
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<char>('0' + random() % 10));
  return code;
}

// Version 2 body. The first account whose e-mail and password both match gets a new session token;
// earlier tokens stay valid, and the UIN goes out as decimal text.
StandInReply StandInService::Impl::Login(const RecordedRequest& request) {
  if (request.method != "POST") return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
  Json body = ParseObject(request.body);
  if (body.is_null() || !HasString(body, "email") || !HasString(body, "password") ||
      !HasVersion(body, 2)) {
    return BadRequest();
  }
  std::lock_guard lock(mutex);
  for (const StandInAccount& account : accounts) {
    if (account.email == body["email"] && account.password == body["password"]) {
      std::string token = NewToken();
      sessions[token] = account.uin;
      issued.push_back({"session", token});
      Json answer = {{"display_name", account.display_name},
                     {"session_token", token},
                     {"uin", std::to_string(account.uin)}};
      return JsonReply(200, answer.dump());
    }
  }
  return ServiceErrorReply(401, "invalid_credentials", "The e-mail address or password is wrong.");
}

// Version 3 body. Starting again for the same e-mail adds another verification and overwrites the
// last code, while earlier verifications stay usable.
StandInReply StandInService::Impl::StartRegistration(const RecordedRequest& request) {
  if (request.method != "POST") return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
  Json body = ParseObject(request.body);
  if (body.is_null() || !HasString(body, "email") || !HasVersion(body, 3)) return BadRequest();
  const std::string email = body["email"].get<std::string>();
  std::lock_guard lock(mutex);
  for (const StandInAccount& account : accounts) {
    if (account.email == email) {
      return ServiceErrorReply(409, "email_in_use", "This e-mail address already has an account.");
    }
  }
  Verification verification{email, NewToken(), NewEmailCode()};
  last_codes[email] = verification.code;
  issued.push_back({"verification", verification.token});
  Json answer = {{"expires_at", ExpiryText()}, {"verification_token", verification.token}};
  verifications.push_back(std::move(verification));
  return JsonReply(202, answer.dump());
}

// The token and the code must match in the same entry; erasing the entry makes each code work only
// once.
StandInReply StandInService::Impl::VerifyRegistration(const RecordedRequest& request) {
  if (request.method != "POST") return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
  Json body = ParseObject(request.body);
  if (body.is_null() || !HasString(body, "code") || !HasString(body, "verification_token") ||
      !HasVersion(body, 3)) {
    return BadRequest();
  }
  std::lock_guard lock(mutex);
  for (auto it = verifications.begin(); it != verifications.end(); ++it) {
    if (it->token == body["verification_token"] && it->code == body["code"]) {
      // The iterator is erased, but the function returns before the loop could use it again.
      Registration registration{it->email, NewToken(), next_uin++};
      verifications.erase(it);
      issued.push_back({"registration", registration.token});
      Json answer = {{"expires_at", ExpiryText()},
                     {"registration_token", registration.token},
                     {"suggested_uin", std::to_string(registration.uin)}};
      registrations.push_back(std::move(registration));
      return JsonReply(200, answer.dump());
    }
  }
  return ServiceErrorReply(400, "verification_failed", "The e-mail code is wrong or has expired.");
}

// The UIN is requested as text and is not compared with suggested_uin; "123457" becomes 123457, an
// empty string gives 0, and a non-digit, or a value above 1000000000 before the next digit, gives
// 400.
StandInReply StandInService::Impl::Register(const RecordedRequest& request) {
  if (request.method != "POST") return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
  Json body = ParseObject(request.body);
  if (body.is_null() || !HasString(body, "email") || !HasString(body, "password") ||
      !HasString(body, "registration_token") || !HasString(body, "uin") || !HasVersion(body, 3)) {
    return BadRequest();
  }
  const std::string uin_text = body["uin"].get<std::string>();
  std::uint64_t uin = 0;
  for (char digit : uin_text) {
    if (digit < '0' || digit > '9' || uin > 1000000000) return BadRequest();
    uin = uin * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  std::lock_guard lock(mutex);
  for (auto it = registrations.begin(); it != registrations.end(); ++it) {
    if (it->token != body["registration_token"] || it->email != body["email"]) continue;
    // The UIN is checked only once the ticket matches; a 409 keeps the ticket, so another UIN can
    // be tried.
    for (const StandInAccount& account : accounts) {
      if (account.uin == uin) return ServiceErrorReply(409, "uin_taken", "This UIN is taken.");
    }
    // The password is stored as sent, and the display name starts empty.
    StandInAccount account{it->email, body["password"].get<std::string>(), uin, ""};
    registrations.erase(it);
    accounts.push_back(account);
    std::string token = NewToken();
    sessions[token] = uin;
    issued.push_back({"session", token});
    Json answer = {{"display_name", account.display_name},
                   {"session_token", token},
                   {"uin", std::to_string(uin)}};
    return JsonReply(201, answer.dump());
  }
  return ServiceErrorReply(400, "registration_failed", "The registration ticket is not valid.");
}

StandInService::StandInService() : StandInService(Options{}) {}

// Routes capture impl by reference, which stays valid because Impl never moves; Start runs last,
// so every built-in route exists before the first request.
StandInService::StandInService(Options options) : impl_(std::make_unique<Impl>(options)) {
  Impl& impl = *impl_;
  impl.routes["/v2/auth/login"] = [&impl](const RecordedRequest& r) { return impl.Login(r); };
  impl.routes["/v3/auth/registration/start"] = [&impl](const RecordedRequest& r) {
    return impl.StartRegistration(r);
  };
  impl.routes["/v3/auth/registration/verify"] = [&impl](const RecordedRequest& r) {
    return impl.VerifyRegistration(r);
  };
  impl.routes["/v3/auth/register"] = [&impl](const RecordedRequest& r) { return impl.Register(r); };
  impl.routes[kProbePath] = ProbeEchoRoute();
  impl.Start();
}

StandInService::~StandInService() = default;

std::uint16_t StandInService::Port() const { return impl_->port; }

// https whenever a TLS context was made in Start.
std::string StandInService::Origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> StandInService::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void StandInService::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::size_t StandInService::AcceptedConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void StandInService::SetRoute(std::string path, RouteHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

void StandInService::SetFaults(std::string path, StandInFaults faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[std::move(path)] = std::move(faults);
}

void StandInService::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void StandInService::HoldAnswers(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held_paths.insert(std::move(path));
}

// Leaving held_paths first means new requests are answered directly. Then the kept answers run on
// the I/O thread in arrival order while this call waits for their count, so it must not be called
// from that thread: the wait would never end.
std::size_t StandInService::ReleaseAnswers(const std::string& path) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held_paths.erase(path);
  }
  // The kept answers live on the I/O thread: hand them over there and wait for the count.
  std::packaged_task<std::size_t()> release([impl = impl_.get(), path] {
    // Moving out and erasing the entry leaves no empty vector behind; three kept answers make the
    // call return 3.
    std::vector<std::function<void()>> answers = std::move(impl->held_answers[path]);
    impl->held_answers.erase(path);
    for (auto& answer : answers) answer();
    return answers.size();
  });
  std::future<std::size_t> released = release.get_future();
  net::post(impl_->io, std::move(release));
  return released.get();
}

void StandInService::AddAccount(StandInAccount account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.push_back(std::move(account));
}

std::optional<StandInAccount> StandInService::FindAccount(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  for (const StandInAccount& account : impl_->accounts) {
    if (account.email == email) return account;
  }
  return std::nullopt;
}

// "" when no registration was started for the e-mail.
std::string StandInService::LastEmailCode(std::string_view email) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->last_codes.find(std::string(email));
  return found == impl_->last_codes.end() ? std::string() : found->second;
}

std::vector<IssuedToken> StandInService::IssuedTokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}

// Covers tokens from login and register, only those of this service.
std::optional<std::uint64_t> StandInService::SessionTokenOwner(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->sessions.find(std::string(token));
  if (found == impl_->sessions.end()) return std::nullopt;
  return found->second;
}

StandInWebSockets& StandInService::WebSockets() { return impl_->websockets; }

// Takes effect at the next successful verify; the value goes out as the suggestion and then
// advances.
void StandInService::SetNextSuggestedUin(std::uint64_t uin) {
  std::lock_guard lock(impl_->mutex);
  impl_->next_uin = uin;
}

}  // namespace zelk::testing
