// A signed-in session for the view tests: a coordinator over the doubles' scripted connection
// provider and an in-memory history, whose events put their text into the status line and their
// snapshot into the interface's model copy, then wake the screen, as the live interface's bridge
// does. Tests feed server frames into the connection and read back what the session sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/service_endpoint.h"
#include "session/session_coordinator.h"
#include "tests/tui/live_test_support.h"

namespace zelk::tui::testing {

namespace v1 = zelk::protocol::v1;

inline constexpr std::uint64_t kViewsOwnUin = 123456;
inline constexpr auto kSessionWait = std::chrono::seconds(10);  // only bounds a hang

class ScriptedLiveSession {
 public:
  // Starts the session in state and waits until the model copy is online with the contacts.
  ScriptedLiveSession(LiveDoubles& doubles, LiveUiState& state, const std::vector<v1::Contact>& contacts = {})
      : doubles_(doubles), state_(state) {
    script_ = doubles.provider->QueueConnection();
    script_->PushMessage(zelk::testing::HelloFrame(zelk::testing::ServiceHello(kViewsOwnUin)));
    script_->PushMessage(zelk::testing::ContactListFrame(contacts));

    SessionCoordinatorConfig config;
    std::string error;
    EXPECT_TRUE(ParseServiceEndpoint(state.service_url, config.endpoint, error)) << error;
    config.uin = kViewsOwnUin;
    config.display_name = "Tester";
    config.session_token = std::string(kTestSessionToken);
    config.client_version = "0.2.02a";
    config.history = std::make_shared<MemoryHistory>(kViewsOwnUin, doubles.log);
    config.connection_provider = doubles.provider;
    config.route_check = [] { return true; };
    config.route_poll_interval_ms = 5;
    LiveUiState* bridge = &state;
    state.coordinator = std::make_unique<SessionCoordinator>(std::move(config), [bridge](const SessionEvent& event) {
      {
        std::lock_guard lock(bridge->ui_mutex);
        bridge->status = event.text;
        if (event.snapshot) bridge->ui_model = event.snapshot;
      }
      bridge->deps.wake();
    });
    EXPECT_TRUE(state.coordinator->Start(error)) << error;
    state.session_running = true;
    EXPECT_TRUE(WaitForModel([&](const AppModel& model) {
      return model.connection_state == ConnectionState::kOnline && model.contacts.size() == contacts.size();
    }));
  }
  ~ScriptedLiveSession() { state_.coordinator->Stop(); }

  ConnectionScript& Script() { return *script_; }

  // Waits until the interface's model copy satisfies the condition.
  bool WaitForModel(const std::function<bool(const AppModel&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kSessionWait;
    while (true) {
      const int seen = doubles_.wakes.Count();
      if (condition(*state_.ModelSnapshot())) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0) || !doubles_.wakes.WaitFor(seen + 1, left)) {
        return condition(*state_.ModelSnapshot());
      }
    }
  }

  // The frames with the payload the session has sent so far, in order.
  std::vector<v1::Envelope> Sent(v1::Envelope::PayloadCase payload) const {
    return Matching(script_->SentFrames(), payload);
  }

  // Waits until the session has sent count frames with the payload and gives the last of them.
  v1::Envelope WaitForSent(v1::Envelope::PayloadCase payload, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kSessionWait;
    while (true) {
      const std::vector<std::string> frames = script_->SentFrames();
      std::vector<v1::Envelope> found = Matching(frames, payload);
      if (found.size() >= count) return found[count - 1];
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0) || !script_->WaitForSentFrames(frames.size() + 1, left)) {
        ADD_FAILURE() << "the session sent no frame " << count << " of payload " << payload;
        return {};
      }
    }
  }

 private:
  static std::vector<v1::Envelope> Matching(const std::vector<std::string>& frames,
                                            v1::Envelope::PayloadCase payload) {
    std::vector<v1::Envelope> found;
    for (const std::string& frame : frames) {
      v1::Envelope envelope;
      EXPECT_TRUE(zelk::testing::DecodeClientFrame(frame, envelope));
      if (envelope.payload_case() == payload) found.push_back(std::move(envelope));
    }
    return found;
  }

  LiveDoubles& doubles_;
  LiveUiState& state_;
  std::shared_ptr<ConnectionScript> script_;
};

// Replaces the interface's model copy, as a session snapshot does.
inline void PutModel(LiveUiState& state, AppModel model) {
  auto snapshot = std::make_shared<const AppModel>(std::move(model));
  std::lock_guard lock(state.ui_mutex);
  state.ui_model = std::move(snapshot);
}

// The own account's model, online, with the given contacts.
inline AppModel OwnModel(std::vector<ContactEntry> contacts = {}) {
  AppModel model(kViewsOwnUin, "Tester", SessionRoute{});
  model.SetConnectionState(ConnectionState::kOnline);
  EXPECT_TRUE(model.ReplaceContacts(std::move(contacts)));
  return model;
}

}  // namespace zelk::tui::testing
