#include "service/route_probe.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service/https_request.h"
#include "service/service_client.h"

namespace zelk::tui {
namespace {

// Fills the whole buffer, asking each time for the bytes still missing. An interrupted call is
// repeated; a call that gives nothing or fails otherwise ends the fill.
bool FillRandom(std::string& buffer, RandomFill fill) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = fill(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// The payload and the handle of one probe; the payload is zeroed and both are released on every
// path out of the probe.
class ProbeResources {
 public:
  ProbeResources() : payload_(kRouteProbeBytes, '\0') {}
  ~ProbeResources() {
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    SecureClear(payload_);
  }
  ProbeResources(const ProbeResources&) = delete;
  ProbeResources& operator=(const ProbeResources&) = delete;

  std::string& payload() { return payload_; }
  CURL* handle() const { return handle_; }
  curl_slist* headers() const { return headers_; }

  bool Init() {
    handle_ = curl_easy_init();
    return handle_ != nullptr;
  }
  bool AppendHeader(const char* line) {
    curl_slist* extended = curl_slist_append(headers_, line);
    if (extended == nullptr) return false;
    headers_ = extended;
    return true;
  }

 private:
  std::string payload_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace

RouteProbeResult RunRouteProbeWithRandom(const ServiceEndpoint& endpoint, RandomFill fill) {
  RouteProbeResult result;
  if (!EnsureCurlGlobalInit() || !endpoint.IsValid()) {
    result.error = "The network runtime is unavailable.";
    return result;
  }
  // The error buffer and the capture are declared before the handle's owner so that they
  // outlive the handle that points at them.
  CurlErrorBuffer error_buffer{};
  ResponseCapture capture;
  capture.limit = kRouteProbeBytes;
  ProbeResources probe;
  if (!FillRandom(probe.payload(), fill)) {
    result.error = "Cryptographically secure route-probe random data is unavailable.";
    return result;
  }
  std::string url = endpoint.base_url;
  url += "/v1/network/probe";
  if (!probe.Init() || !ConfigureCurlHandle(probe.handle(), url, error_buffer)) {
    result.error = "The route probe could not be initialized.";
    return result;
  }
  if (!probe.AppendHeader("Content-Type: application/octet-stream") ||
      !probe.AppendHeader("Accept: application/octet-stream") ||
      !probe.AppendHeader("Accept-Encoding: identity") ||
      !probe.AppendHeader("X-ZELK-Probe-Version: 1")) {
    result.error = "The route-probe headers could not be allocated.";
    return result;
  }
  CURL* const handle = probe.handle();
  const std::string& payload = probe.payload();
  const bool configured =
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, endpoint.secure ? "https" : "http") ==
          CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, probe.headers()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(payload.size())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendLimitedBody) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &capture) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs) == CURLE_OK;
  if (!configured) {
    result.error = "The route probe could not be configured safely.";
    return result;
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    result.http_status = status;
  }
  const bool echoed = capture.body.size() == payload.size() &&
                      std::memcmp(capture.body.data(), payload.data(), payload.size()) == 0;
  SecureClear(probe.payload());

  if (code != CURLE_OK) {
    result.error = capture.overflow ? "The route probe returned too much data."
                                    : CurlErrorText(code, error_buffer);
  } else if (status == 200 && echoed) {
    result.ok = true;
  } else {
    result.error = "The route probe was rejected, truncated, or corrupted.";
  }
  return result;
}

RouteProbeResult ServiceClient::RunRouteProbe(const ServiceEndpoint& endpoint) const {
  return RunRouteProbeWithRandom(endpoint, &getrandom);
}

}  // namespace zelk::tui
