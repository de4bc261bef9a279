/*
 * Checks the display names and one-letter marks of the presence, connection and delivery enums,
 * the accepted UIN range, and how AppModel behaves when copied. The name functions get integers
 * cast to each enum, including values past the last enumerator, and those values must fall back to
 * "Offline", "offline" or "pending". FilledModel sets scalars, vectors of records and own_profile,
 * but leaves viewed_profile empty. The copy tests then change the copy and confirm that the
 * source's strings, vector elements and optionals are unchanged. The last test fixes the empty
 * starting state of a default model.
 */
#include "model/records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "model/app_model.h"

namespace zelk::tui {
namespace {

TEST(PresenceNameTest, NamesEveryPresenceAndOfflineForOthers) {
  // Each row pairs a raw integer with the name and mark expected for it, so one table covers both
  // the named values and the fallback.
  struct Case {
    std::int32_t value;
    const char* name;
    const char* mark;
  } const cases[] = {
      {0, "Offline", "-"},   {1, "Online", "+"},        {2, "Away", "a"},
      {3, "N/A", "n"},       {4, "Occupied", "o"},      {5, "DND", "d"},
      {6, "Free for Chat", "f"}, {7, "Invisible", "i"}, {8, "Offline", "-"},
      {-1, "Offline", "-"},  {INT32_MIN, "Offline", "-"}, {INT32_MAX, "Offline", "-"},
  };
  for (const auto& c : cases) {
    const auto presence = static_cast<Presence>(c.value);
    // Streaming c.value into the expectation puts the failing integer in the message, since the
    // loop has no other label per row.
    EXPECT_EQ(PresenceName(presence), c.name) << c.value;
    EXPECT_EQ(PresenceMark(presence), c.mark) << c.value;
  }
}

// Values 4 and up and negative values must all read as "offline", so any value past the named
// states falls back to the same text.
TEST(ConnectionStateNameTest, NamesEveryStateAndOfflineForOthers) {
  struct Case {
    std::int32_t value;
    const char* name;
  } const cases[] = {
      {0, "offline"}, {1, "connecting"}, {2, "online"}, {3, "error"},
      {4, "offline"}, {7, "offline"},    {-1, "offline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionStateName(static_cast<ConnectionState>(c.value)), c.name) << c.value;
  }
}

// Unknown values fall back to "pending" rather than to "failed", so an unrecognised state is never
// shown as a failure.
TEST(DeliveryStateNameTest, NamesEveryStateAndPendingForOthers) {
  struct Case {
    std::int32_t value;
    const char* name;
  } const cases[] = {
      {0, "pending"}, {1, "server accepted"}, {2, "delivered"}, {3, "failed"},
      {4, "pending"}, {9, "pending"},         {-3, "pending"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeliveryStateName(static_cast<DeliveryState>(c.value)), c.name) << c.value;
  }
}

// Both ends are accepted and the value one step past each is refused, which shows that neither
// bound is exclusive.
TEST(UinTest, ValidRangeIsInclusive) {
  EXPECT_FALSE(IsValidUin(0));
  EXPECT_FALSE(IsValidUin(99999));
  EXPECT_TRUE(IsValidUin(100000));
  EXPECT_TRUE(IsValidUin(150000000));
  EXPECT_FALSE(IsValidUin(150000001));
  EXPECT_FALSE(IsValidUin(UINT64_MAX));
}

// A model filled field by field, with no operation involved.
AppModel FilledModel() {
  AppModel model;
  model.own_uin = 123456;
  model.own_display_name = "Me";
  model.connection_state = ConnectionState::kOnline;
  model.selected_status = Presence::kAway;
  model.authority = "chat.zelk2.example";
  model.access_node = "node-1";
  model.route = "primary";
  model.contacts.push_back({200000, "Alice", "Friends", Presence::kOnline, 2, true, true});
  model.contacts.push_back({200001, "Bob", "Work", Presence::kOffline, 0, false, false});
  model.messages.push_back({"srv-1", "123e4567-e89b-42d3-a456-426614174000", 200000, 123456, "hi",
                            1700000000000, DeliveryState::kDelivered});
  ProfileRecord own;
  own.uin = 123456;
  own.nickname = "Me";
  own.spoken_language_ids = {"en", "pt-BR"};
  own.privacy = {{2, 2}};
  model.own_profile = own;
  model.directory_results.push_back({300000, "Neo", "Thomas", "Anderson", "neo@example.org",
                                     Presence::kOnline, true});
  model.directory_cursor = "cursor-2";
  model.pending_requests.push_back({"req-1", 200002, "Carol", "Add me", 1700000000001});
  // Index 1 differs from the default of 0, so a copy that left this field at its default would
  // fail the check below.
  model.selected_contact = 1;
  return model;
}

TEST(AppModelCopyTest, CopyKeepsEveryFieldAndStaysIndependent) {
  AppModel original = FilledModel();
  // Copy construction; the checks that follow show every kind of member arrived, including the
  // nested language list inside the optional profile.
  AppModel copy = original;

  EXPECT_EQ(copy.selected_contact, 1U);
  ASSERT_TRUE(copy.own_profile.has_value());
  EXPECT_EQ(copy.own_profile->spoken_language_ids, original.own_profile->spoken_language_ids);
  EXPECT_FALSE(copy.viewed_profile.has_value());
  EXPECT_EQ(copy.directory_cursor, "cursor-2");
  EXPECT_EQ(copy.route, "primary");
  ASSERT_EQ(copy.contacts.size(), 2U);
  EXPECT_EQ(copy.contacts[0].display_name, "Alice");

  // Changing the copy leaves the original untouched.
  copy.selected_contact = 0;
  // Resetting one optional and filling the other checks both directions: a value removed from the
  // copy and a value added to it.
  copy.own_profile.reset();
  copy.viewed_profile = ProfileRecord{};
  copy.directory_cursor = "other";
  // Writing through an element of the copied vector must not reach the source, so the vector must
  // hold its own records.
  copy.contacts[0].display_name = "Changed";
  copy.contacts[0].unread_count = 0;
  copy.messages[0].delivery_state = DeliveryState::kFailed;
  copy.pending_requests.clear();
  // Appending to the copied string must leave the source's string at "Me".
  copy.own_display_name += "!";

  EXPECT_EQ(original.selected_contact, 1U);
  ASSERT_TRUE(original.own_profile.has_value());
  EXPECT_EQ(original.own_profile->nickname, "Me");
  EXPECT_FALSE(original.viewed_profile.has_value());
  EXPECT_EQ(original.directory_cursor, "cursor-2");
  EXPECT_EQ(original.contacts[0].display_name, "Alice");
  EXPECT_EQ(original.contacts[0].unread_count, 2U);
  EXPECT_EQ(original.messages[0].delivery_state, DeliveryState::kDelivered);
  EXPECT_EQ(original.pending_requests.size(), 1U);
  EXPECT_EQ(original.own_display_name, "Me");
}

TEST(AppModelCopyTest, CopyAssignmentReplacesEveryField) {
  const AppModel source = FilledModel();
  AppModel target;
  // The target starts with state the source lacks: a viewed profile, index 7 and a stale contact.
  // Assignment must remove all of it, not merge into it.
  target.viewed_profile = ProfileRecord{};
  target.selected_contact = 7;
  target.contacts.push_back({999999, "Stale", "", Presence::kAway, 0, false, false});
  target = source;
  EXPECT_EQ(target.selected_contact, 1U);
  EXPECT_FALSE(target.viewed_profile.has_value());
  // Exactly two contacts shows that assignment replaced the stale entry instead of appending the
  // source's contacts after it.
  ASSERT_EQ(target.contacts.size(), 2U);
  EXPECT_EQ(target.contacts[1].display_name, "Bob");
  ASSERT_TRUE(target.own_profile.has_value());
  EXPECT_EQ(target.own_profile->privacy.size(), 1U);
}

// A default model is offline, owns UIN 0, has no records or profiles, and selects index 0 even
// though the contact list is empty.
TEST(AppModelTest, DefaultModelIsEmptyAndSelectsIndexZero) {
  const AppModel model;
  EXPECT_EQ(model.own_uin, 0U);
  EXPECT_EQ(model.connection_state, ConnectionState::kOffline);
  EXPECT_EQ(model.selected_status, Presence::kOffline);
  EXPECT_TRUE(model.contacts.empty());
  EXPECT_TRUE(model.messages.empty());
  EXPECT_FALSE(model.own_profile.has_value());
  EXPECT_FALSE(model.viewed_profile.has_value());
  EXPECT_EQ(model.selected_contact, 0U);
}

}  // namespace
}  // namespace zelk::tui
