// The route probe: proves that the path to the service carries data unaltered by posting fresh
// random bytes to the service's echo endpoint and comparing the answer byte for byte.
#pragma once

#include <cstddef>

#include "service/secret_helpers.h"
#include "service/service_endpoint.h"
#include "service/session_connection.h"

namespace zelk::tui {

// Size of the random payload, and the longest answer the probe accepts.
inline constexpr std::size_t kRouteProbeBytes = 32768;

// ServiceClient::RunRouteProbe drawing its payload from the given source instead of getrandom;
// lets the tests provoke short reads, interruptions and failures of the random source.
RouteProbeResult RunRouteProbeWithRandom(const ServiceEndpoint& endpoint, RandomFill fill);

}  // namespace zelk::tui
