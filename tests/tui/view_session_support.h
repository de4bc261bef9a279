// A running session behind a live interface under test, for the views whose actions queue
// operations: a real SessionCoordinator over the doubles' scripted connection and the
// interface's own history store, whose events land in the interface's model copy and status the
// way the live interface's bridge puts them there. Also the waits and the client-frame reads
// those tests need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/service_endpoint.h"
#include "session/session_coordinator.h"
#include "testing/service_frames.h"
#include "tests/tui/live_test_support.h"

namespace zelk::tui::testing {

inline constexpr std::chrono::seconds kSessionPatience{10};

// Starts the session of uin and waits until it is online. The returned script is the service's
// side of the connection: push frames into it and read what the client sent.
inline std::shared_ptr<ConnectionScript> StartViewSession(LiveDoubles& doubles, LiveUiState& state,
                                                          std::uint64_t uin) {
  auto script = doubles.provider->QueueConnection();
  script->PushMessage(zelk::testing::HelloFrame(zelk::testing::ServiceHello(uin)));

  std::string error;
  EXPECT_TRUE(state.history_store->Open(uin, std::string(64, 'a'), error, doubles.data_root)) << error;
  SessionCoordinatorConfig config;
  EXPECT_TRUE(ParseServiceEndpoint(state.service_url, config.endpoint, error)) << error;
  config.uin = uin;
  config.display_name = "UIN " + std::to_string(uin);
  config.session_token = std::string(kTestSessionToken);
  config.client_version = "0.2.02a";
  config.history = state.history_store;
  config.connection_provider = doubles.provider;
  config.route_check = [] { return true; };
  config.route_poll_interval_ms = 5;
  SessionEventSink sink = [&state](const SessionEvent& event) {
    {
      std::lock_guard lock(state.ui_mutex);
      state.status = event.text;
      if (event.snapshot) state.ui_model = event.snapshot;
    }
    state.deps.wake();
  };
  state.coordinator = std::make_unique<SessionCoordinator>(std::move(config), std::move(sink));
  EXPECT_TRUE(state.coordinator->Start(error)) << error;
  state.session_running = true;
  return script;
}

// Polls the interface's model copy until the condition holds; false after kSessionPatience.
inline bool WaitForModel(LiveUiState& state, const std::function<bool(const AppModel&)>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kSessionPatience;
  while (!condition(*state.ModelSnapshot())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The client's frames so far, decoded, that the filter keeps.
inline std::vector<zelk::testing::v1::Envelope> SentEnvelopes(
    const ConnectionScript& script, const std::function<bool(const zelk::testing::v1::Envelope&)>& keep) {
  std::vector<zelk::testing::v1::Envelope> kept;
  for (const std::string& frame : script.SentFrames()) {
    zelk::testing::v1::Envelope envelope;
    EXPECT_TRUE(zelk::testing::DecodeClientFrame(frame, envelope));
    if (keep(envelope)) kept.push_back(std::move(envelope));
  }
  return kept;
}

// Waits until the client has sent count frames that the filter keeps and gives them.
inline std::vector<zelk::testing::v1::Envelope> WaitForSent(
    const ConnectionScript& script, std::size_t count,
    const std::function<bool(const zelk::testing::v1::Envelope&)>& keep) {
  const auto deadline = std::chrono::steady_clock::now() + kSessionPatience;
  std::vector<zelk::testing::v1::Envelope> kept = SentEnvelopes(script, keep);
  while (kept.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kept = SentEnvelopes(script, keep);
  }
  return kept;
}

}  // namespace zelk::tui::testing
