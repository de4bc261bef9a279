/*
 * Performs bounded JSON POSTs over libcurl and owns the process-wide libcurl setup. PostJson
 * checks its inputs, configures one easy handle with strict TLS and no redirects, performs the
 * transfer and returns an HttpResult. During the transfer, two libcurl callbacks write into the
 * ResponseCapture that PostJson keeps on its stack: AppendLimitedBody for the body, and
 * CaptureCacheControlHeader for the Cache-Control header. The request body is cleared on every
 * path PostJson takes.
 */
#include "service/https_request.h"

#include <cstring>
#include <limits>

#include "model/records.h"
#include "service/secret_helpers.h"

namespace zelk::tui {
namespace {

constexpr std::string_view kRuntimeUnavailable = "The network runtime is unavailable.";

// Builds a sentence such as "The login request could not be initialized." from a label and a rest.
std::string LabelSentence(std::string_view label, std::string_view rest) {
  std::string sentence = "The ";
  sentence += label;
  sentence += rest;
  return sentence;
}

bool IsRequestPath(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  // The explicit length 6 keeps the view to the six listed bytes. Paths with TAB, LF, CR, a space,
  // a query or a fragment are refused: "/v2/auth/login" passes, while "/v2/x?y=1" fails.
  return path.find_first_of(std::string_view("\t\n\r #?", 6)) == std::string_view::npos;
}

bool MultiplyOverflows(std::size_t a, std::size_t b, std::size_t& product) noexcept {
  // This GCC and Clang builtin stores the wrapped product and returns true when it overflowed.
  return __builtin_mul_overflow(a, b, &product);
}

}  // namespace

// The init result is kept so that the destructor calls cleanup only after a successful init, and
// so that Succeeded can report it.
CurlGlobalInit::CurlGlobalInit(InitFunction init, CleanupFunction cleanup)
    : result_(init(CURL_GLOBAL_ALL)), cleanup_(cleanup) {}

CurlGlobalInit::~CurlGlobalInit() {
  if (result_ == CURLE_OK) {
    cleanup_();
  }
}

CurlRequest::~CurlRequest() {
  if (headers_ != nullptr) curl_slist_free_all(headers_);
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

bool CurlRequest::Init() {
  handle_ = curl_easy_init();
  return handle_ != nullptr;
}

// On failure the old list is kept in headers_, so the destructor still frees whatever was appended
// before.
bool CurlRequest::AppendHeader(const char* line) {
  curl_slist* extended = curl_slist_append(headers_, line);
  if (extended == nullptr) return false;
  headers_ = extended;
  return true;
}

bool EnsureCurlGlobalInit() {
  // A function-local static is initialised once, even across threads. A failed init is cached and
  // never retried, and cleanup runs at program exit.
  static CurlGlobalInit global(&curl_global_init, &curl_global_cleanup);
  return global.Succeeded();
}

bool CurlSupportsProtocol(std::string_view protocol) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->protocols == nullptr) {
    return false;
  }
  for (const char* const* entry = info->protocols; *entry != nullptr; ++entry) {
    if (protocol == *entry) {
      return true;
    }
  }
  return false;
}

bool ConfigureCurlHandle(CURL* handle, const std::string& url, CurlErrorBuffer& error_buffer) {
  // The buffer is zeroed first so that CurlErrorText can tell whether libcurl wrote a message into
  // it.
  error_buffer.fill('\0');
  std::string user_agent = "ZELK2-Unix-TUI/";
  user_agent += kProductVersion;  // libcurl keeps its own copy
  return curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 0L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK;
}

bool ConfigurePost(const CurlRequest& request, bool secure, const std::string& body,
                   ResponseCapture& capture, bool capture_cache_control) {
  CURL* const handle = request.handle();
  // libcurl does not copy POSTFIELDS, so the body must stay alive and unchanged until
  // curl_easy_perform returns. The header list likewise stays owned by request.
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request.headers()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body.size())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendLimitedBody) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_WRITEDATA, &capture) == CURLE_OK &&
         (!capture_cache_control ||
          (curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CaptureCacheControlHeader) ==
               CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_HEADERDATA, &capture) == CURLE_OK)) &&
         curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs) == CURLE_OK;
}

HttpResult PostJson(const ServiceEndpoint& endpoint, std::string_view path,
                    std::string& request_body, std::string_view label) {
  HttpResult result;
  if (!EnsureCurlGlobalInit() || !endpoint.IsValid() || !IsRequestPath(path)) {
    SecureClear(request_body);
    result.error.assign(kRuntimeUnavailable);
    return result;
  }

  // The buffer and the capture are declared before the handle so that they outlive it.
  CurlErrorBuffer error_buffer{};
  ResponseCapture capture;
  // Room for the whole allowed body up front: growing the string would leave copies of the
  // response (which can carry tokens) behind in released memory.
  capture.body.reserve(capture.limit);
  CurlRequest request;
  std::string url = endpoint.base_url;
  url += path;
  if (!request.Init() || !ConfigureCurlHandle(request.handle(), url, error_buffer)) {
    SecureClear(request_body);
    result.error = LabelSentence(label, " request could not be initialized.");
    return result;
  }
  CURL* const handle = request.handle();

  if (!request.AppendHeader("Content-Type: application/json") ||
      !request.AppendHeader("Accept: application/json")) {
    SecureClear(request_body);
    result.error = LabelSentence(label, " headers could not be allocated.");
    return result;
  }

  if (!ConfigurePost(request, endpoint.secure, request_body, capture,
                     /*capture_cache_control=*/true)) {
    SecureClear(request_body);
    result.error = LabelSentence(label, " request could not be configured safely.");
    return result;
  }

  // The request body is cleared only after the perform, because libcurl reads it in place until
  // then.
  const CURLcode code = curl_easy_perform(handle);
  SecureClear(request_body);

  long status = 0;
  // The status is read on failures too, so a transfer cut short after the response line still
  // reports its status.
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    result.http_status = status;
  }

  if (code != CURLE_OK) {
    // The overflow flag tells an abort by AppendLimitedBody, which libcurl reports as a write
    // error, apart from every other failure.
    result.error = capture.overflow ? LabelSentence(label, " response exceeded the safety limit.")
                                    : CurlErrorText(code, error_buffer);
    SecureClear(capture.body);
    return result;
  }
  result.performed = true;
  result.cache_control = std::move(capture.cache_control);
  result.body = std::move(capture.body);
  return result;
}

std::size_t AppendLimitedBody(char* data, std::size_t size, std::size_t count, void* user_data) {
  ResponseCapture& capture = *static_cast<ResponseCapture*>(user_data);
  std::size_t length = 0;
  if (MultiplyOverflows(size, count, length)) {
    capture.overflow = true;
    return 0;
  }
  const std::size_t held = capture.body.size();
  // Example: with a limit of 1024, 900 bytes held and a 200-byte chunk, room is 124, so the
  // transfer is marked overflowed. Returning a count other than length makes libcurl abort the
  // transfer.
  const std::size_t room = held < capture.limit ? capture.limit - held : 0;
  if (length > room) {
    capture.overflow = true;
    return 0;
  }
  capture.body.append(data, length);
  return length;
}

std::size_t CaptureCacheControlHeader(char* line, std::size_t size, std::size_t count,
                                      void* user_data) {
  ResponseCapture& capture = *static_cast<ResponseCapture*>(user_data);
  std::size_t length = 0;
  if (MultiplyOverflows(size, count, length)) {
    return 0;
  }
  constexpr std::string_view kName = "cache-control:";
  // Lines shorter than the header name are passed over. Returning the full length lets libcurl go
  // on.
  if (length < kName.size()) {
    return length;
  }
  std::string_view text(line, length);
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char byte = text[i];
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    if (byte != kName[i]) return length;
  }
  std::string_view value = text.substr(kName.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  // If several Cache-Control headers arrive, the last one wins.
  capture.cache_control = TrimAsciiWhitespace(value);
  return length;
}

std::string CurlErrorText(CURLcode code, const CurlErrorBuffer& error_buffer) {
  if (error_buffer[0] != '\0') {
    // strnlen bounds the length by the buffer size, so a message without a terminator is still
    // read safely.
    return std::string(error_buffer.data(), strnlen(error_buffer.data(), error_buffer.size()));
  }
  return curl_easy_strerror(code);
}

}  // namespace zelk::tui
