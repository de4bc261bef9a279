// The production source of route probes and session connections: the route probe over HTTPS and
// the WebSocket over libcurl. The classes behind it are private to the service client.
#pragma once

#include <memory>

#include "service/session_connection.h"

namespace zelk::tui {

// A new stateless provider; it may be shared by any number of users.
std::shared_ptr<SessionConnectionProvider> MakeCurlSessionConnectionProvider();

}  // namespace zelk::tui
