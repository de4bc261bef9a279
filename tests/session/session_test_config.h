// The configuration the coordinator and worker tests start from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "session/session_coordinator.h"
#include "testing/session_doubles.h"

namespace zelk::tui {

// The account "Tester" with the test token, over the given history and provider (null: the real
// one), with a route that is always there and polled every 5 ms.
inline SessionCoordinatorConfig TestCoordinatorConfig(std::uint64_t uin, std::shared_ptr<SessionHistory> history,
                                                      std::shared_ptr<SessionConnectionProvider> provider) {
  SessionCoordinatorConfig config;
  config.uin = uin;
  config.display_name = "Tester";
  config.session_token = std::string(kTestSessionToken);
  config.client_version = "0.2.02a";
  config.history = std::move(history);
  config.connection_provider = std::move(provider);
  config.route_check = [] { return true; };
  config.route_poll_interval_ms = 5;
  return config;
}

}  // namespace zelk::tui
