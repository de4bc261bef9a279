// The thin layer between the service client and libcurl: the process-wide initialisation, the
// options every easy handle gets, the JSON POST of the account API, the callbacks that collect a
// bounded body and the Cache-Control header, and the rule that turns a libcurl failure into text.
// Nothing here parses a body or judges a response; the account API does that.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/service_endpoint.h"

namespace zelk::tui {

// Every response body the client accepts is at most this long.
inline constexpr std::size_t kMaxResponseBytes = 32768;
// Connect and whole-transfer limits of every request.
inline constexpr long kConnectTimeoutMs = 15000;
inline constexpr long kTransferTimeoutMs = 15000;

// libcurl writes its error text for one request here.
using CurlErrorBuffer = std::array<char, CURL_ERROR_SIZE>;

// What PostJson gives back.
struct HttpResult {
  bool performed = false;         // libcurl completed the transfer, whatever the status
  std::int64_t http_status = 0;   // the response code; 0 when no status line arrived
  std::string cache_control;      // trimmed value of the last Cache-Control line; empty if none
  std::string body;               // at most kMaxResponseBytes; empty unless performed
  std::string error;              // one sentence when not performed; empty otherwise
};

// The user data of AppendLimitedBody and CaptureCacheControlHeader during one transfer.
struct ResponseCapture {
  std::string body;
  std::string cache_control;
  std::size_t limit = kMaxResponseBytes;
  bool overflow = false;  // set when the body would have exceeded limit
};

// The one curl_global_init of a process and its matching cleanup. The result of the
// initialisation is kept; cleanup runs at destruction only when initialisation succeeded.
class CurlGlobalInit {
 public:
  using InitFunction = CURLcode (*)(long flags);
  using CleanupFunction = void (*)();

  CurlGlobalInit(InitFunction init, CleanupFunction cleanup);
  ~CurlGlobalInit();
  CurlGlobalInit(const CurlGlobalInit&) = delete;
  CurlGlobalInit& operator=(const CurlGlobalInit&) = delete;

  bool Succeeded() const { return result_ == CURLE_OK; }

 private:
  CURLcode result_;
  CleanupFunction cleanup_;
};

// Initialises libcurl once per process (thread-safe) with CURL_GLOBAL_ALL; a failure is not
// retried. Returns whether that initialisation succeeded.
bool EnsureCurlGlobalInit();

// True when the running libcurl lists the protocol by exactly this name ("ws", "wss", ...).
bool CurlSupportsProtocol(std::string_view protocol);

// Zeroes the error buffer, then sets the options every handle gets: URL, user agent
// ("ZELK2-Unix-TUI/" and the product version), error buffer, no signals, no redirects, TLS peer
// and host verification, 15 s connect limit. Stops at the first refused option and returns false.
bool ConfigureCurlHandle(CURL* handle, const std::string& url, CurlErrorBuffer& error_buffer);

// The easy handle of one request and the header list it sends, both released on every path out
// of the request. The handle is made by Init, so that the caller can prepare other things first.
class CurlRequest {
 public:
  CurlRequest() = default;
  ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Makes the easy handle; false when libcurl could not.
  bool Init();
  // Adds one header line; false (the list unchanged) when libcurl could not allocate it.
  bool AppendHeader(const char* line);

  CURL* handle() const { return handle_; }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

// Sets the options of a POST of `body` with the request's header list: only the endpoint's own
// scheme ("https" or "http"), the answer collected into `capture` by AppendLimitedBody (and its
// Cache-Control header by CaptureCacheControlHeader when `capture_cache_control` is set), and the
// 15 s transfer limit, in that order. The body and the capture must outlive the transfer. Stops
// at the first refused option and returns false.
bool ConfigurePost(const CurlRequest& request, bool secure, const std::string& body,
                   ResponseCapture& capture, bool capture_cache_control);

// POSTs a JSON body to endpoint.base_url + path. The label names the operation inside the error
// sentences ("login", "registration start", ...). The request body is wiped (zeroed and emptied)
// on every path before this returns. An HTTP error status is not a failure here.
HttpResult PostJson(const ServiceEndpoint& endpoint, std::string_view path,
                    std::string& request_body, std::string_view label);

// libcurl write callback over a ResponseCapture: refuses (returns 0 and sets overflow) any chunk
// that would take the body past its limit.
std::size_t AppendLimitedBody(char* data, std::size_t size, std::size_t count, void* capture);

// libcurl header callback over a ResponseCapture: keeps the trimmed value of the last
// Cache-Control line.
std::size_t CaptureCacheControlHeader(char* line, std::size_t size, std::size_t count,
                                      void* capture);

// The text libcurl left in the error buffer, or curl_easy_strerror of the code when it is empty.
std::string CurlErrorText(CURLcode code, const CurlErrorBuffer& error_buffer);

}  // namespace zelk::tui
