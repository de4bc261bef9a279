/*
 * Checks a configured service address and derives the URLs the client uses from it.
 * ParseServiceEndpoint checks the length and forbidden bytes, splits the scheme from the
 * authority, then splits the authority into a host (a bracketed IPv6 literal or a host name) and
 * an optional port. It accepts https for any host and http only for loopback. On success it builds
 * base_url and the WebSocket URL from the authority as written; on failure it leaves a default
 * endpoint and one sentence in error. IsValid parses base_url again and requires all three fields
 * to match.
 */
#include "service/service_endpoint.h"

#include <cstddef>
#include <cstdint>

namespace zelk::tui {
namespace {

constexpr std::size_t kMaxEndpointBytes = 2048;
constexpr std::string_view kMalformed = "The service endpoint is malformed.";
constexpr std::string_view kMissingScheme = "The service endpoint is missing a scheme.";
constexpr std::string_view kHasPath = "The service endpoint must not contain a path.";
constexpr std::string_view kBadIpv6 = "The endpoint IPv6 literal is invalid.";
constexpr std::string_view kBadAuthority = "The endpoint authority is invalid.";
constexpr std::string_view kBadHostOrPort = "The endpoint host or port is invalid.";
constexpr std::string_view kSchemeRefused = "Only HTTPS or explicit loopback HTTP is allowed.";

char LowerAscii(char byte) noexcept {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& byte : lowered) {
    byte = LowerAscii(byte);
  }
  return lowered;
}

bool IsAsciiDigit(char byte) noexcept { return byte >= '0' && byte <= '9'; }

bool IsHexDigit(char byte) noexcept {
  return IsAsciiDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool IsLabelByte(char byte) noexcept {
  return IsAsciiDigit(byte) || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         byte == '-';
}

// "[" hex digits and colons (at least one colon) "]", at least 4 bytes in all.
bool IsBracketedIpv6Literal(std::string_view host) noexcept {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  bool has_colon = false;
  // Only the bytes between the brackets are checked. "[::]" passes, and "[12]" fails because it
  // has no colon.
  for (char byte : host.substr(1, host.size() - 2)) {
    if (byte == ':') {
      has_colon = true;
    } else if (!IsHexDigit(byte)) {
      return false;
    }
  }
  return has_colon;
}

// An empty port means none; otherwise 1 to 5 digits (leading zeros allowed) valued 1..65535.
bool IsValidPort(std::string_view port) noexcept {
  if (port.empty()) {
    return true;
  }
  if (port.size() > 5) {
    return false;
  }
  // At most five digits means at most 99999, so the value cannot overflow. "00080" gives 80 and is
  // accepted; "65536" is refused by the range check.
  std::uint32_t value = 0;
  for (char byte : port) {
    if (!IsAsciiDigit(byte)) {
      return false;
    }
    value = value * 10 + static_cast<std::uint32_t>(byte - '0');
  }
  return value >= 1 && value <= 65535;
}

bool Fail(std::string_view sentence, std::string& error) {
  error.assign(sentence);
  return false;
}

}  // namespace

bool IsValidHostName(std::string_view text) noexcept {
  // An IPv6 literal always fails here, because "[" and ":" are not label bytes. A dotted IPv4
  // address passes, because its labels are digits.
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') {
    return false;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    std::size_t end = dot == std::string_view::npos ? text.size() : dot;
    std::string_view label = text.substr(start, end - start);
    // Catches empty labels: "a..b" fails on its middle label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char byte : label) {
      if (!IsLabelByte(byte)) {
        return false;
      }
    }
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return true;
}

bool ParseServiceEndpoint(std::string_view text, ServiceEndpoint& endpoint, std::string& error) {
  // The endpoint is reset first, so every failure leaves default values behind.
  endpoint = ServiceEndpoint{};

  if (text.empty() || text.size() > kMaxEndpointBytes) {
    return Fail(kMalformed, error);
  }
  for (char byte : text) {
    // Refusing "@", "?" and "#" keeps userinfo, a query or a fragment out of the authority.
    if (byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ' || byte == '#' ||
        byte == '?' || byte == '@') {
      return Fail(kMalformed, error);
    }
  }

  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) {
    return Fail(kMissingScheme, error);
  }
  std::string scheme = LowerAscii(text.substr(0, separator));

  std::string_view authority = text.substr(separator + 3);
  if (authority.empty()) {
    return Fail(kHasPath, error);
  }
  if (authority.back() == '/') {
    authority.remove_suffix(1);
  }
  if (authority.empty() || authority.find('/') != std::string_view::npos) {
    return Fail(kHasPath, error);
  }

  std::string_view host;
  std::string_view port;
  // Whatever follows "]" must be empty or ":" and a port. "[::1]:8080" gives host "[::1]" and port
  // "8080".
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return Fail(kBadIpv6, error);
    }
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return Fail(kBadAuthority, error);
      }
      port = rest.substr(1);
    }
  } else {
    // The split is at the last colon. "localhost:" yields an empty port, which counts as none.
    // "a:b:1" yields host "a:b", which is refused.
    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      host = authority;
    } else {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }

  if (!IsValidHostName(host) && !IsBracketedIpv6Literal(host)) {
    return Fail(kBadHostOrPort, error);
  }
  if (!IsValidPort(port)) {
    return Fail(kBadHostOrPort, error);
  }

  std::string lowered_host = LowerAscii(host);
  bool loopback =
      lowered_host == "localhost" || lowered_host == "127.0.0.1" || lowered_host == "[::1]";
  bool secure = false;
  if (scheme == "https") {
    secure = true;
  } else if (scheme != "http" || !loopback) {
    return Fail(kSchemeRefused, error);
  }

  endpoint.secure = secure;
  endpoint.base_url = scheme;
  endpoint.base_url += "://";
  endpoint.base_url += authority;
  // The WebSocket scheme follows the HTTP one: https gives wss, and loopback http gives ws.
  endpoint.websocket_url = secure ? "wss://" : "ws://";
  endpoint.websocket_url += authority;
  endpoint.websocket_url += "/v1/session";
  error.clear();
  return true;
}

bool ServiceEndpoint::IsValid() const {
  // The error text is discarded; only whether the parse reproduces these fields matters.
  ServiceEndpoint reparsed;
  std::string ignored;
  return ParseServiceEndpoint(base_url, reparsed, ignored) && reparsed.base_url == base_url &&
         reparsed.websocket_url == websocket_url && reparsed.secure == secure;
}

}  // namespace zelk::tui
