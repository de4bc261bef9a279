// The route-probe endpoint of the stand-in chat service (/v1/network/probe): it answers a POST
// with the request body, byte for byte, unless a test asks it to spoil the echo.
#pragma once

#include <string>

#include "testing/stand_in_service.h"

namespace zelk::testing {

enum class ProbeEchoFault {
  kNone,
  kShort,     // the echo without its last byte
  kAltered,   // one byte in the middle flipped
  kOversize,  // the echo and one byte more
  kEmpty,     // no body at all
  kGzip,      // the echo as a gzip member, announced with Content-Encoding: gzip
};

struct ProbeEcho {
  int status = 200;
  ProbeEchoFault fault = ProbeEchoFault::kNone;
};

// The route every stand-in serves at "/v1/network/probe" (with the default echo); a test
// switches behaviour with service.SetRoute(kProbePath, ProbeEchoRoute({...})).
inline constexpr const char* kProbePath = "/v1/network/probe";
StandInService::RouteHandler ProbeEchoRoute(ProbeEcho echo = {});

// A gzip member (RFC 1952) holding the data in stored deflate blocks: what a standard decoder
// turns back into exactly the data.
std::string GzipStored(const std::string& data);

}  // namespace zelk::testing
