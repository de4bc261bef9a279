// Model copies for the directory and profile view tests, on top of the shared running session of
// view_session_support.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/app_model.h"
#include "tests/tui/view_session_support.h"

namespace zelk::tui::testing {

inline constexpr std::uint64_t kViewsOwnUin = 123456;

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

// A session of the own account started in state, online with the contacts: the service's side of
// its connection.
inline std::shared_ptr<ConnectionScript> StartOwnSession(LiveDoubles& doubles, LiveUiState& state,
                                                         const std::vector<zelk::testing::v1::Contact>& contacts = {}) {
  std::shared_ptr<ConnectionScript> script = StartViewSession(doubles, state, kViewsOwnUin);
  script->PushMessage(zelk::testing::ContactListFrame(contacts));
  EXPECT_TRUE(WaitForModel(state, [&](const AppModel& model) {
    return model.connection_state == ConnectionState::kOnline && model.contacts.size() == contacts.size();
  }));
  return script;
}

// The frames of the payload the client has sent so far.
inline std::vector<zelk::testing::v1::Envelope> SentOf(const ConnectionScript& script,
                                                       zelk::testing::v1::Envelope::PayloadCase payload) {
  return SentEnvelopes(script, [payload](const zelk::testing::v1::Envelope& e) { return e.payload_case() == payload; });
}

// Waits for the count-th frame of the payload and gives it (an empty envelope after the wait).
inline zelk::testing::v1::Envelope WaitForNth(const ConnectionScript& script,
                                              zelk::testing::v1::Envelope::PayloadCase payload, std::size_t count = 1) {
  const auto sent =
      WaitForSent(script, count, [payload](const zelk::testing::v1::Envelope& e) { return e.payload_case() == payload; });
  EXPECT_GE(sent.size(), count) << "payload " << payload;
  return sent.size() >= count ? sent[count - 1] : zelk::testing::v1::Envelope{};
}

}  // namespace zelk::tui::testing
