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

// The random payload of one probe, zeroed on every path out of the probe. Declared before the
// probe's request, so that the request is released first.
class ProbePayload {
 public:
  ProbePayload() : bytes_(kRouteProbeBytes, '\0') {}
  ~ProbePayload() { SecureClear(bytes_); }
  ProbePayload(const ProbePayload&) = delete;
  ProbePayload& operator=(const ProbePayload&) = delete;

  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

RouteProbeResult RunRouteProbeWithRandom(const ServiceEndpoint& endpoint, RandomFill fill) {
  RouteProbeResult result;
  if (!EnsureCurlGlobalInit() || !endpoint.IsValid()) {
    result.error = "The network runtime is unavailable.";
    return result;
  }
  // The error buffer and the capture are declared before the request so that they outlive the
  // handle that points at them.
  CurlErrorBuffer error_buffer{};
  ResponseCapture capture;
  capture.limit = kRouteProbeBytes;
  ProbePayload payload;
  CurlRequest probe;
  if (!FillRandom(payload.bytes(), fill)) {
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
  if (!ConfigurePost(probe, endpoint.secure, payload.bytes(), capture,
                     /*capture_cache_control=*/false)) {
    result.error = "The route probe could not be configured safely.";
    return result;
  }

  const CURLcode code = curl_easy_perform(probe.handle());
  long status = 0;
  if (curl_easy_getinfo(probe.handle(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    result.http_status = status;
  }
  const std::string& sent = payload.bytes();
  const bool echoed = capture.body.size() == sent.size() &&
                      std::memcmp(capture.body.data(), sent.data(), sent.size()) == 0;
  SecureClear(payload.bytes());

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
