// The own account for the directory and profile view tests: its model copy and its running session.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/app_model.h"
#include "tests/tui/live_test_support.h"

namespace zelk::tui::testing {

inline constexpr std::uint64_t kViewsOwnUin = 123456;

// The own account's model, online, with the given contacts.
inline AppModel OwnModel(std::vector<ContactEntry> contacts = {}) {
  AppModel model(kViewsOwnUin, "Tester", SessionRoute{});
  model.SetConnectionState(ConnectionState::kOnline);
  EXPECT_TRUE(model.ReplaceContacts(std::move(contacts)));
  return model;
}

// A session of the own account, online with the contacts, on the view the test has open: the
// service's side of its connection.
inline std::shared_ptr<ConnectionScript> StartOwnSession(LiveDoubles& doubles, LiveUiState& state,
                                                         const std::vector<zelk::testing::v1::Contact>& contacts = {}) {
  return StartSessionOnView(state, doubles, kViewsOwnUin, contacts);
}

}  // namespace zelk::tui::testing
