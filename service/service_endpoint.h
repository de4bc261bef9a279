// The one service origin the client talks to, parsed and checked before any request.
#pragma once

#include <string>
#include <string_view>

namespace zelk::tui {

// A parsed service origin. Only ParseServiceEndpoint produces a valid one; every network
// operation re-checks it with IsValid, so an endpoint built or altered by hand never reaches
// the network.
struct ServiceEndpoint {
  // Lower-cased scheme ("https", or "http" for a loopback host), "://", then the authority as it
  // was written. Request paths are appended to it.
  std::string base_url;
  // "wss://" (secure) or "ws://", the same authority, then "/v1/session".
  std::string websocket_url;
  // True for https: TLS for the requests and the WebSocket.
  bool secure = false;

  // True only when base_url parses again into exactly this endpoint.
  bool IsValid() const;
};

// Accepts only a bare origin: scheme, host and optional port; https, or http to an explicit
// loopback host ("localhost", "127.0.0.1", "[::1]"). On success fills endpoint and empties error;
// on failure leaves endpoint default-constructed and puts one sentence into error.
bool ParseServiceEndpoint(std::string_view text, ServiceEndpoint& endpoint, std::string& error);

// The DNS host-name rule: 1..253 bytes, dot-separated labels of 1..63 ASCII letters, digits and
// hyphens that neither begin nor end with a hyphen. A dotted IPv4 address passes.
bool IsValidHostName(std::string_view text) noexcept;

}  // namespace zelk::tui
