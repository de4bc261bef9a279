// The operations of the client state: limits, delivery-state moves, the selection, and that every
// refusal leaves the whole model exactly as it was.
#include "model/app_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelk::tui {
namespace {

// The lowest UIN the model accepts: the constructor test keeps 100000 and refuses 99999, so every
// model built here belongs to a valid own account.
constexpr std::uint64_t kOwn = 100000;
constexpr std::uint64_t kAlice = 100001;
constexpr std::uint64_t kBob = 100002;
// Never on the list TwoContactModel gives the service, so any row for it has to be created by a
// message; such rows read "UIN 123456".
constexpr std::uint64_t kStranger = 123456;

// Every field of the model in one text, so that "unchanged" compares all of it.
std::string Describe(const AppModel& m) {
  // One ostringstream gathers a header line of the scalar fields, one tagged line per contact (C),
  // message (M), pending request (R) and directory row (D), and two profile lines (P), so
  // comparing two results compares the order of every list too.
  std::ostringstream out;
  // The enums are cast to int so they print as numbers, and the '|' separators keep neighbouring
  // texts from running together, e.g. names "ab"+"c" and "a"+"bc".
  out << m.own_uin << '|' << m.own_display_name << '|' << static_cast<int>(m.connection_state) << '|'
      << static_cast<int>(m.selected_status) << '|' << m.authority << '|' << m.access_node << '|' << m.route
      << "|sel " << m.selected_contact << "|cursor " << m.directory_cursor << "|listed "
      << m.contact_list_synchronized << '\n';
  for (const ContactEntry& c : m.contacts) {
    // The two flags print side by side as 0 or 1, so a change to either one still changes the
    // text.
    out << "C " << c.uin << '|' << c.display_name << '|' << c.group << '|' << static_cast<int>(c.presence) << '|'
        << c.unread_count << '|' << c.birthday << c.mobile << '\n';
  }
  for (const ChatMessage& x : m.messages) {
    out << "M " << x.server_message_id << '|' << x.client_message_id << '|' << x.sender_uin << '|'
        << x.recipient_uin << '|' << x.body << '|' << x.unix_milliseconds << '|'
        << static_cast<int>(x.delivery_state) << '\n';
  }
  for (const PendingRequest& r : m.pending_requests) {
    out << "R " << r.request_id << '|' << r.uin << '|' << r.display_name << '|' << r.message << '|'
        << r.unix_milliseconds << '\n';
  }
  for (const DirectoryEntry& d : m.directory_results) {
    out << "D " << d.uin << '|' << d.nickname << '|' << d.first_name << '|' << d.last_name << '|'
        << d.public_email << '|' << static_cast<int>(d.presence) << d.presence_visible << '\n';
  }
  // Both optional profiles go through one pointer loop; "P none" keeps an absent profile apart
  // from one that is present with empty fields.
  for (const auto* profile : {&m.own_profile, &m.viewed_profile}) {
    if (profile->has_value()) {
      out << "P " << (*profile)->uin << '|' << (*profile)->revision << '|' << (*profile)->nickname << '\n';
    } else {
      out << "P none\n";
    }
  }
  return out.str();
}

// Defaults to the group "Friends" and to online, which is what the Rows texts of ManyContacts show
// ("name|Friends|Online|0").
ContactEntry Contact(std::uint64_t uin, std::string name = "name", Presence presence = Presence::kOnline) {
  ContactEntry contact;
  contact.uin = uin;
  contact.display_name = std::move(name);
  contact.group = "Friends";
  contact.presence = presence;
  return contact;
}

// The defaults (body "hello", time 1000, delivered) pass every check the model makes on messages,
// so a case only has to change the one field it tests.
ChatMessage Message(std::string server_id, std::string client_id, std::uint64_t sender, std::uint64_t recipient,
                    std::int64_t time = 1000, DeliveryState state = DeliveryState::kDelivered) {
  ChatMessage message;
  message.server_message_id = std::move(server_id);
  message.client_message_id = std::move(client_id);
  message.sender_uin = sender;
  message.recipient_uin = recipient;
  message.body = "hello";
  message.unix_milliseconds = time;
  message.delivery_state = state;
  return message;
}

// An account with Alice (selected) and Bob.
AppModel TwoContactModel() {
  // A fresh model given a list selects its first row, so Alice is selected. EXPECT is used because
  // ASSERT_* returns from the enclosing function and so only works in one that returns void.
  AppModel model(kOwn, "Me", SessionRoute{"auth", "node", "route"});
  EXPECT_TRUE(model.ReplaceContacts({Contact(kAlice, "Alice"), Contact(kBob, "Bob")}));
  return model;
}

// The same account as a session rebuilds it from the history before the service has listed its
// contacts: Alice (selected) and Bob are only the peers of stored messages.
AppModel TwoPeerModel() {
  // Stored messages bring in their peers in the order the messages arrive: Alice first, as the
  // sender of c1, then Bob, as the recipient of c2. contact_list_synchronized stays false, as
  // ReplaceContactsRefusesABadListWhole asserts.
  AppModel model(kOwn, "Me", SessionRoute{"auth", "node", "route"});
  EXPECT_TRUE(model.ImportStoredMessage(Message("", "c1", kAlice, kOwn)));
  EXPECT_TRUE(model.ImportStoredMessage(Message("", "c2", kOwn, kBob)));
  return model;
}

// UINs count up from 200000, so ManyContacts(kMaxContacts) ends at 210239, the last row the
// full-list cases expect; that makes kMaxContacts 10240, and the 10241-entry list the first one
// over it.
std::vector<ContactEntry> ManyContacts(std::size_t count) {
  std::vector<ContactEntry> contacts;
  for (std::size_t i = 0; i < count; ++i) contacts.push_back(Contact(200000 + i));
  return contacts;
}

// Both ends of the valid range are kept (100000 and 150000000), and one step past either end, or
// zero, is refused. The connection state and selection start the same in both cases.
TEST(AppModelTest, ConstructorStoresOnlyAValidUin) {
  struct Case {
    std::uint64_t uin;
    bool valid;
  };
  for (const Case c : {Case{99999, false}, Case{150000001, false}, Case{0, false}, Case{100000, true},
                       Case{150000000, true}}) {
    SCOPED_TRACE(c.uin);
    const AppModel model(c.uin, "Me", SessionRoute{"auth", "node", "route"});
    EXPECT_EQ(model.connection_state, ConnectionState::kOffline);
    EXPECT_EQ(model.selected_contact, 0u);
    if (c.valid) {
      EXPECT_EQ(model.own_uin, c.uin);
      EXPECT_EQ(model.own_display_name, "Me");
      EXPECT_EQ(model.authority + model.access_node + model.route, "authnoderoute");
      EXPECT_EQ(model.selected_status, Presence::kOnline);
    } else {
      // A refused UIN leaves every field as a default-constructed model has it, the name and route
      // included, and not just the UIN.
      EXPECT_EQ(Describe(model), Describe(AppModel()));
    }
  }
}

TEST(AppModelTest, CycleSelectedStatusFollowsTheFixedOrder) {
  // An empty route is enough here because cycling the status never reads it.
  AppModel model(kOwn, "Me", {});
  const std::vector<Presence> order = {Presence::kAway,        Presence::kNotAvailable, Presence::kOccupied,
                                       Presence::kDoNotDisturb, Presence::kFreeForChat, Presence::kInvisible,
                                       Presence::kOffline,      Presence::kOnline};
  // Starting from the constructor's kOnline, eight presses visit the other seven presences and
  // come back to kOnline.
  for (const Presence expected : order) {
    model.CycleSelectedStatus();
    EXPECT_EQ(model.selected_status, expected);
  }
  // Any value outside the eight named presences restarts the cycle at kOnline and does not step
  // from the bad value.
  for (const int outside : {42, -1, 8}) {
    model.SetSelectedStatus(static_cast<Presence>(outside));
    model.CycleSelectedStatus();
    EXPECT_EQ(model.selected_status, Presence::kOnline) << outside;
  }
}

// Only kOnline keeps the contacts' presence and mobile flag; kConnecting and kError count as
// leaving online just as kOffline does.
TEST(AppModelTest, LeavingOnlineSetsEveryContactOffline) {
  for (const ConnectionState state : {ConnectionState::kOffline, ConnectionState::kConnecting,
                                      ConnectionState::kOnline, ConnectionState::kError}) {
    AppModel model = TwoContactModel();
    // The third argument is the mobile flag, which the Away presence keeps; that makes its
    // clearing below visible.
    ASSERT_TRUE(model.SetContactPresence(kAlice, Presence::kAway, true));
    model.SetConnectionState(state);
    EXPECT_EQ(model.connection_state, state);
    const ContactEntry* alice = model.FindContact(kAlice);
    const bool online = state == ConnectionState::kOnline;
    EXPECT_EQ(alice->presence, online ? Presence::kAway : Presence::kOffline) << static_cast<int>(state);
    EXPECT_EQ(alice->mobile, online);
    EXPECT_EQ(model.FindContact(kBob)->presence, online ? Presence::kOnline : Presence::kOffline);
  }
}

// Mobile survives only for the reachable presences (online, do-not-disturb); offline and invisible
// clear it even though the call passed true.
TEST(AppModelTest, SetContactPresenceKeepsMobileOnlyWhileReachable) {
  struct Case {
    Presence presence;
    bool mobile_after;
  };
  for (const Case c : {Case{Presence::kOnline, true}, Case{Presence::kDoNotDisturb, true},
                       Case{Presence::kOffline, false}, Case{Presence::kInvisible, false}}) {
    AppModel model = TwoContactModel();
    EXPECT_TRUE(model.SetContactPresence(kBob, c.presence, true));
    EXPECT_EQ(model.FindContact(kBob)->presence, c.presence);
    EXPECT_EQ(model.FindContact(kBob)->mobile, c.mobile_after) << static_cast<int>(c.presence);
  }
  AppModel model = TwoContactModel();
  const std::string before = Describe(model);
  // An unknown UIN is refused, and the model is left exactly as it was.
  EXPECT_FALSE(model.SetContactPresence(kStranger, Presence::kAway, false));
  EXPECT_EQ(Describe(model), before);
}

TEST(AppModelTest, SelectionByIndexAndUin) {
  AppModel model = TwoContactModel();
  // An unread count on Bob shows whether a select call clears it or keeps it.
  model.contacts[1].unread_count = 4;
  const std::string before = Describe(model);
  // Index 2 is one past the two contacts; both refusals leave the selection and the counts
  // untouched.
  EXPECT_FALSE(model.SelectContactAt(2, true));
  EXPECT_FALSE(model.SelectContactByUin(kStranger, true));
  EXPECT_EQ(Describe(model), before);

  // With false the selection moves and Bob's count of 4 stays; the calls below pass true and clear
  // it.
  EXPECT_TRUE(model.SelectContactAt(1, false));
  EXPECT_EQ(model.SelectedContact()->uin, kBob);
  EXPECT_EQ(model.SelectedContact()->unread_count, 4u);
  EXPECT_TRUE(model.SelectContactByUin(kAlice, true));
  EXPECT_EQ(model.selected_contact, 0u);
  EXPECT_TRUE(model.SelectContactByUin(kBob, true));
  EXPECT_EQ(model.SelectedContact()->unread_count, 0u);

  model.selected_contact = 2;  // one past the end: nothing selected
  EXPECT_EQ(model.SelectedContact(), nullptr);
  EXPECT_TRUE(model.HasContact(kBob));
  EXPECT_FALSE(model.HasContact(kStranger));
  EXPECT_EQ(model.FindContact(kStranger), nullptr);
}

TEST(AppModelTest, ReplaceContactsRefusesABadListWhole) {
  // 256 two-byte UTF-8 sequences make 512 bytes, so contact names are limited in bytes (256, as
  // Alice's 256-byte name is accepted). Pending-request names are limited in code points instead.
  std::string name_256_two_byte;
  for (int i = 0; i < 256; ++i) name_256_two_byte += "\xC3\xA4";
  struct Case {
    const char* name;
    std::function<std::vector<ContactEntry>()> list;
  };
  // Most bad lists put the bad entry after a good one, so a list applied entry by entry up to the
  // error would change the model and fail the comparison.
  const std::vector<Case> cases = {
      {"own uin", [] { return std::vector{Contact(kStranger), Contact(kOwn)}; }},
      {"invalid uin", [] { return std::vector{Contact(kStranger), Contact(99999)}; }},
      {"repeated uin", [] { return std::vector{Contact(kStranger), Contact(kBob), Contact(kStranger)}; }},
      {"257-byte name", [] { return std::vector{Contact(kStranger, std::string(257, 'a'))}; }},
      {"256 two-byte characters", [&] { return std::vector{Contact(kStranger, name_256_two_byte)}; }},
      {"name not UTF-8", [] { return std::vector{Contact(kStranger, "\xE0\x9F\xBF")}; }},
      {"257-byte group",
       [] {
         auto c = Contact(kStranger);
         c.group = std::string(257, 'g');
         return std::vector{c};
       }},
      {"group not UTF-8",
       [] {
         auto c = Contact(kStranger);
         c.group = "\x80";
         return std::vector{c};
       }},
      {"10241 entries", [] { return ManyContacts(10241); }},
  };
  // Refused by a model that holds the service's list, and by one that holds only the peers of
  // stored messages, which stays without the service's list.
  for (const Case& c : cases) {
    // The refused list must leave contact_list_synchronized unchanged in both cases: true stays
    // true, and a model holding only peers stays false.
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (listed ? ", the service's list held" : ", only peers held"));
      AppModel model = listed ? TwoContactModel() : TwoPeerModel();
      ASSERT_EQ(model.contact_list_synchronized, listed);
      // A nonzero count and a selection off the first row make any reset or re-selection a refused
      // list might do show up in Describe.
      model.contacts[1].unread_count = 2;
      // A peer outside every list, whose row a refused list must not move either.
      ASSERT_TRUE(model.AddServerMessage(Message("s1", "c1", 140000000, kOwn)));
      ASSERT_TRUE(model.SelectContactAt(1, false));
      const std::string before = Describe(model);
      EXPECT_FALSE(model.ReplaceContacts(c.list()));
      EXPECT_EQ(Describe(model), before);
      EXPECT_EQ(model.contact_list_synchronized, listed);
    }
  }
}

// Rows are matched by UIN, not by position: Bob moves from index 1 to index 2, and the selection
// and his held count follow him there.
TEST(AppModelTest, ReplaceContactsKeepsSelectionAndUnreadByUin) {
  AppModel model = TwoContactModel();
  model.contacts[1].unread_count = 7;
  ASSERT_TRUE(model.SelectContactAt(1, false));  // Bob

  // Offline with mobile set: the model clears mobile, as it does for Bob's invisible entry, while
  // Alice's away entry keeps it; that is the same reachable rule SetContactPresence keeps.
  ContactEntry mobile_offline = Contact(kStranger, "New", Presence::kOffline);
  mobile_offline.mobile = true;
  ContactEntry bob = Contact(kBob, "Bobby", Presence::kInvisible);
  bob.mobile = true;
  bob.unread_count = 99;  // the held count wins
  // A name of exactly 256 bytes is at the limit and is accepted, while 257 is refused in
  // ReplaceContactsRefusesABadListWhole.
  ContactEntry alice = Contact(kAlice, std::string(256, 'a'), Presence::kAway);
  alice.mobile = true;
  alice.birthday = true;
  ASSERT_TRUE(model.ReplaceContacts({mobile_offline, alice, bob}));
  ASSERT_EQ(model.contacts.size(), 3u);
  EXPECT_EQ(model.selected_contact, 2u);
  EXPECT_EQ(model.SelectedContact()->display_name, "Bobby");
  // The held count of 7 wins over the 99 the list carried for Bob.
  EXPECT_EQ(model.contacts[2].unread_count, 7u);
  EXPECT_FALSE(model.contacts[2].mobile);
  EXPECT_FALSE(model.contacts[0].mobile);
  EXPECT_EQ(model.contacts[0].unread_count, 0u);
  EXPECT_TRUE(model.contacts[1].mobile);
  EXPECT_TRUE(model.contacts[1].birthday);

  // The selected contact vanishes: the first one is selected.
  ASSERT_TRUE(model.ReplaceContacts({Contact(kAlice), Contact(kStranger)}));
  EXPECT_EQ(model.selected_contact, 0u);
  // An empty list leaves nothing selected.
  ASSERT_TRUE(model.ReplaceContacts({}));
  EXPECT_EQ(model.SelectedContact(), nullptr);
  // The cap itself is allowed.
  EXPECT_TRUE(model.ReplaceContacts(ManyContacts(kMaxContacts)));
  EXPECT_EQ(model.contacts.size(), kMaxContacts);
}

// The rows of a model, one text each: UIN, name, group, presence, unread count.
std::vector<std::string> Rows(const AppModel& model) {
  // Presence is printed by PresenceName so that an expected row reads like
  // "100002|Bobby|Work|Away|1".
  std::vector<std::string> rows;
  for (const ContactEntry& c : model.contacts) {
    rows.push_back(std::to_string(c.uin) + '|' + c.display_name + '|' + c.group + '|' +
                   std::string(PresenceName(c.presence)) + '|' + std::to_string(c.unread_count));
  }
  return rows;
}

// Zero is never a valid UIN, so it can stand for "nothing selected" without being mistaken for a
// contact.
std::uint64_t SelectedUin(const AppModel& model) {
  const ContactEntry* selected = model.SelectedContact();
  return selected != nullptr ? selected->uin : 0;
}

// A whole list that drops a contact the account exchanged messages with keeps a row for it after
// the list's own rows, in the order the model held them, as when it first wrote, with its unread
// count and its selection; a list that names it makes it the service's entry at the service's
// place; a contact without messages that the list drops is gone; the list's own rows come first
// and fill the cap before any kept row.
TEST(AppModelTest, ReplaceContactsKeepsEveryPeerOfAMessageTheListLacks) {
  constexpr std::uint64_t kWrittenTo = 123457;  // only ever written to by the own account
  // Carl has no messages; he is only ever a row of the service's lists.
  constexpr std::uint64_t kCarl = 100003;
  // Alice (selected, no messages), Bob (wrote once), then the one Ann wrote to, then the stranger
  // (wrote twice): the last two are not on the service's list.
  const auto with_conversations = [] {
    // AddServerMessage appends an unknown peer when its first message comes, so the rows are
    // Alice, Bob, kWrittenTo (added by the own message), then the stranger, with unread counts of
    // 0, 1, 0 and 2.
    AppModel model = TwoContactModel();
    EXPECT_TRUE(model.AddServerMessage(Message("s1", "c1", kBob, kOwn)));
    EXPECT_TRUE(model.AddServerMessage(Message("s2", "c2", kOwn, kWrittenTo)));
    EXPECT_TRUE(model.AddServerMessage(Message("s3", "c3", kStranger, kOwn)));
    EXPECT_TRUE(model.AddServerMessage(Message("s4", "c4", kStranger, kOwn)));
    return model;
  };
  // Service entries are Away in the group "Work", so they read differently from kept rows, which
  // show the "UIN n", "Ungrouped" and "Offline" placeholders.
  const auto named = [](std::uint64_t uin, std::string name) {
    ContactEntry entry = Contact(uin, std::move(name), Presence::kAway);
    entry.group = "Work";
    return entry;
  };
  // kWrittenTo has 0 unread because own messages never count; the stranger's two messages give it
  // 2.
  const std::string written_row = "123457|UIN 123457|Ungrouped|Offline|0";
  const std::string stranger_row = "123456|UIN 123456|Ungrouped|Offline|2";
  struct Case {
    const char* name;
    std::uint64_t selected_before;
    std::function<std::vector<ContactEntry>()> list;
    std::size_t size;
    std::vector<std::string> tail;  // the last rows
    std::uint64_t selected_after;
  };
  // Traced for the first case: the list gives Bobby (keeping Bob's 1) and Carl, Alice is dropped,
  // then the kept rows follow. Alice's selection has nothing to follow, so the first row, Bob,
  // becomes selected.
  const std::vector<Case> cases = {
      {"the peers the list lacks follow it, Alice without messages is gone", kAlice,
       [&] { return std::vector{named(kBob, "Bobby"), named(kCarl, "Carl")}; },
       4, {"100002|Bobby|Work|Away|1", "100003|Carl|Work|Away|0", written_row, stranger_row}, kBob},
      {"the selected stranger stays selected", kStranger, [&] { return std::vector{named(kCarl, "Carl")}; }, 4,
       {"100003|Carl|Work|Away|0", "100002|UIN 100002|Ungrouped|Offline|1", written_row, stranger_row}, kStranger},
      {"a list naming the stranger gives it the service's entry and place", kStranger,
       [&] { return std::vector{named(kStranger, "Sam"), named(kAlice, "Alice")}; }, 4,
       {"123456|Sam|Work|Away|2", "100001|Alice|Work|Away|0", "100002|UIN 100002|Ungrouped|Offline|1",
        written_row},
       kStranger},
      {"an empty list keeps only the peers", kAlice, [] { return std::vector<ContactEntry>{}; }, 3,
       {"100002|UIN 100002|Ungrouped|Offline|1", written_row, stranger_row}, kBob},
      {"a full list leaves no room", kStranger, [] { return ManyContacts(kMaxContacts); }, kMaxContacts,
       {"210239|name|Friends|Online|0"}, 200000},
      // Bob's row came first of the three the list lacks.
      {"one place left keeps the first peer", kWrittenTo, [] { return ManyContacts(kMaxContacts - 1); }, kMaxContacts,
       {"210238|name|Friends|Online|0", "100002|UIN 100002|Ungrouped|Offline|1"}, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel model = with_conversations();
    ASSERT_EQ(model.contacts.size(), 4u);
    // false keeps each row's unread count, so the stranger's 2 still shows in the expected rows
    // after it has been selected.
    ASSERT_TRUE(model.SelectContactByUin(c.selected_before, false));
    // Replacing the contacts never drops a message, not even one whose peer no longer has a row.
    const std::size_t message_count = model.messages.size();
    ASSERT_TRUE(model.ReplaceContacts(c.list()));
    const std::vector<std::string> rows = Rows(model);
    EXPECT_EQ(rows.size(), c.size);
    // A result shorter than the expected tail is already caught by the size check; this guard
    // keeps the slice from starting before begin().
    if (rows.size() >= c.tail.size()) {
      EXPECT_EQ(std::vector<std::string>(rows.end() - static_cast<std::ptrdiff_t>(c.tail.size()), rows.end()), c.tail);
    }
    EXPECT_EQ(SelectedUin(model), c.selected_after);
    EXPECT_TRUE(model.contact_list_synchronized);
    EXPECT_EQ(model.messages.size(), message_count);
  }
  // A kept peer goes on as any contact: a later list naming it puts it at the service's place, and
  // it counts what it sends.
  AppModel later = with_conversations();
  // After this list the rows are Carl, then kept Bob (1), kWrittenTo (0) and the stranger (2); the
  // next message raises kWrittenTo's count to 1, and Wendy's entry below carries that 1.
  ASSERT_TRUE(later.ReplaceContacts({named(kCarl, "Carl")}));
  ASSERT_TRUE(later.AddServerMessage(Message("s5", "c5", kWrittenTo, kOwn)));
  ASSERT_TRUE(later.ReplaceContacts({named(kWrittenTo, "Wendy"), named(kCarl, "Carl")}));
  EXPECT_EQ(Rows(later), (std::vector<std::string>{"123457|Wendy|Work|Away|1", "100003|Carl|Work|Away|0",
                                                   "100002|UIN 100002|Ungrouped|Offline|1", stranger_row}));
}

// A model rebuilt from the history takes the unread counts of the model it replaces, by UIN: for
// each contact both list, wherever each holds it; a contact only the rebuilt model lists keeps its
// own count, and one only the replaced model lists is not added.
TEST(AppModelTest, TakeUnreadCountsCopiesTheCountsOfTheReplacedModelByUin) {
  struct Case {
    const char* name;
    // Each pair is a UIN and its unread count; model_of turns the list into rows in the same
    // order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;  // UIN, unread count
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rebuilt;
    std::vector<std::uint64_t> counts;  // of the rebuilt model's rows, in order
  };
  const std::vector<Case> cases = {
      {"the same contacts in another order", {{kAlice, 3}, {kBob, 0}, {kStranger, 5}},
       {{kStranger, 0}, {kAlice, 0}, {kBob, 0}}, {5, 3, 0}},
      {"a contact the replaced model lacks keeps its count", {{kAlice, 3}}, {{kBob, 4}, {kAlice, 0}}, {4, 3}},
      {"a contact only the replaced model held is not added", {{kAlice, 3}, {kStranger, 9}}, {{kAlice, 0}}, {3}},
      {"a read contact reads as read", {{kAlice, 0}}, {{kAlice, 6}}, {0}},
      {"a fresh replaced model changes nothing", {}, {{kAlice, 2}, {kBob, 0}}, {2, 0}},
  };
  // Rows are pushed straight into contacts, past ReplaceContacts, so no checks run and nothing is
  // selected; only the count differs between the two models built from the same rows.
  const auto model_of = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows) {
    AppModel model(kOwn, "Me", SessionRoute{"auth", "node", "route"});
    for (const auto& [uin, unread] : rows) {
      ContactEntry contact = Contact(uin, "n" + std::to_string(uin));
      contact.unread_count = unread;
      model.contacts.push_back(contact);
    }
    return model;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppModel replaced = model_of(c.replaced);
    const std::string replaced_before = Describe(replaced);
    AppModel rebuilt = model_of(c.rebuilt);
    rebuilt.TakeUnreadCounts(replaced.contacts);
    std::vector<std::uint64_t> counts;
    // Each count is read and then zeroed, so that the rest of the rebuilt model can be compared
    // against a model built from the same rows whose counts were cleared too.
    for (ContactEntry& contact : rebuilt.contacts) {
      counts.push_back(contact.unread_count);
      contact.unread_count = 0;
    }
    EXPECT_EQ(counts, c.counts);
    // Nothing else changed, in either model.
    AppModel unread_cleared = model_of(c.rebuilt);
    for (ContactEntry& contact : unread_cleared.contacts) contact.unread_count = 0;
    EXPECT_EQ(Describe(rebuilt), Describe(unread_cleared));
    EXPECT_EQ(Describe(replaced), replaced_before);
  }
}

struct QueueCase {
  const char* name;
  // Runs on the model after Bob has been selected and before the snapshot is taken; it is used to
  // break the selection or to place a message that holds the ID.
  std::function<void(AppModel&)> prepare;
  std::string client_id;
  std::string body;
  std::int64_t time;
  std::string expected_error;  // empty: queued
};

// The error a case expects proves part of the order: a missing selection is reported before an
// empty body, and a used client ID before an empty body.
TEST(AppModelTest, QueueOutgoingChecksInOrder) {
  const std::string id = "0b6e5c1e-0000-4000-8000-000000000001";
  const std::vector<QueueCase> cases = {
      {"queued", [](AppModel&) {}, id, "hi", 5, ""},
      {"no selection and empty body", [](AppModel& m) { m.selected_contact = 9; }, id, "", 5,
       "Select a contact first."},
      {"empty client id", [](AppModel&) {}, "", "hi", 5, "The client message ID is missing or already used."},
      {"client id of an own message",
       [&](AppModel& m) { ASSERT_TRUE(m.ImportStoredMessage(Message("s1", id, kOwn, kBob))); }, id, "", 5,
       "The client message ID is missing or already used."},
      {"client id of a peer's message",
       [&](AppModel& m) { ASSERT_TRUE(m.ImportStoredMessage(Message("s1", id, kBob, kOwn))); }, id, "hi", 5,
       "The client message ID is missing or already used."},
      {"empty body", [](AppModel&) {}, id, "", 5, "A message cannot be empty."},
      {"body not UTF-8", [](AppModel&) {}, id, "a\xED\xA0\x80", 5, "A message must contain valid UTF-8."},
      {"16384-byte body", [](AppModel&) {}, id, std::string(16384, 'x'), 5, ""},
      {"16385-byte body", [](AppModel&) {}, id, std::string(16385, 'x'), 5,
       "The message exceeds the 16 KiB protocol limit."},
      {"time 0", [](AppModel&) {}, id, "hi", 0, "The message timestamp is invalid."},
      {"negative time", [](AppModel&) {}, id, "hi", -7, "The message timestamp is invalid."},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel model = TwoContactModel();
    // Bob is selected, so a queued message is addressed to kBob.
    ASSERT_TRUE(model.SelectContactAt(1, false));
    c.prepare(model);
    const std::string before = Describe(model);
    std::string client_id = c.client_id;
    std::string body = c.body;
    // A text that is already there shows that a successful call sets the error to an empty string
    // rather than leaving it as it was.
    std::string error = "stale";
    // The ID and the body are passed as modifiable strings; the checks after a queued call read
    // the expected values from the case instead.
    const bool queued = model.QueueOutgoing(client_id, body, c.time, error);
    EXPECT_EQ(queued, c.expected_error.empty());
    EXPECT_EQ(error, c.expected_error);
    if (!queued) {
      EXPECT_EQ(Describe(model), before);
      EXPECT_EQ(client_id, c.client_id);  // nothing taken over on a refusal
      EXPECT_EQ(body, c.body);
      continue;
    }
    // A queued message has no server ID yet and reads pending until the service answers.
    const ChatMessage& added = model.messages.back();
    EXPECT_EQ(added.server_message_id, "");
    EXPECT_EQ(added.client_message_id, c.client_id);
    EXPECT_EQ(added.sender_uin, kOwn);
    EXPECT_EQ(added.recipient_uin, kBob);
    EXPECT_EQ(added.body, c.body);
    EXPECT_EQ(added.unix_milliseconds, c.time);
    EXPECT_EQ(added.delivery_state, DeliveryState::kPending);
  }
}

// The three operations a DeliveryStateMoves case can apply to the single own message.
enum class Op { kAssign, kDeliver, kFail };

// One own message (client ID "c1", server ID as given) in a given state, then one operation.
TEST(AppModelTest, DeliveryStateMoves) {
  struct Case {
    DeliveryState from;
    std::string server_id;
    Op op;
    bool expected;
    DeliveryState to;
  };
  using D = DeliveryState;
  // The table's rules: a server ID can be assigned only while pending; delivery comes from pending
  // or server-accepted; failing works from any state but delivered, and failing a failed message
  // again returns true.
  const std::vector<Case> cases = {
      {D::kPending, "", Op::kAssign, true, D::kServerAccepted},
      {D::kServerAccepted, "", Op::kAssign, false, D::kServerAccepted},
      {D::kDelivered, "", Op::kAssign, false, D::kDelivered},
      {D::kFailed, "", Op::kAssign, false, D::kFailed},
      {D::kPending, "s1", Op::kDeliver, true, D::kDelivered},
      {D::kServerAccepted, "s1", Op::kDeliver, true, D::kDelivered},
      {D::kDelivered, "s1", Op::kDeliver, false, D::kDelivered},
      {D::kFailed, "s1", Op::kDeliver, false, D::kFailed},
      {D::kPending, "", Op::kFail, true, D::kFailed},
      {D::kServerAccepted, "s1", Op::kFail, true, D::kFailed},
      {D::kFailed, "s1", Op::kFail, true, D::kFailed},
      {D::kDelivered, "s1", Op::kFail, false, D::kDelivered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.from) << " op " << static_cast<int>(c.op));
    AppModel model = TwoContactModel();
    // The import keeps the state and server ID as given, so each case can start from any state.
    ASSERT_TRUE(model.ImportStoredMessage(Message(c.server_id, "c1", kOwn, kAlice, 10, c.from)));
    bool result = false;
    switch (c.op) {
      case Op::kAssign: result = model.AssignServerId("c1", "s-new"); break;
      case Op::kDeliver: result = model.MarkDeliveredByServerId("s1"); break;
      case Op::kFail: result = model.MarkFailedByClientId("c1"); break;
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(model.messages[0].delivery_state, c.to);
    // The server ID changes only on a successful assign; every other move keeps the one imported.
    EXPECT_EQ(model.messages[0].server_message_id, c.op == Op::kAssign && c.expected ? "s-new" : c.server_id);
  }
}

TEST(AppModelTest, StateMovesTouchOnlyOwnMessagesAndRefuseBadIds) {
  AppModel model = TwoContactModel();
  // A peer's pending message with the same client ID comes first in the list. The operations do
  // not let two messages share a client ID, so both are written directly: the state moves must
  // still pass over anything that is not an own message.
  model.messages.push_back(Message("", "c1", kAlice, kOwn, 10, DeliveryState::kPending));
  // This own message, the second in the list, is the one a lookup by "c1" has to reach.
  model.messages.push_back(Message("", "c1", kOwn, kAlice, 11, DeliveryState::kPending));
  ASSERT_TRUE(model.ImportStoredMessage(Message("", "c2", kOwn, kAlice, 12, DeliveryState::kPending)));
  ASSERT_TRUE(model.AddServerMessage(Message("peer-s", "p", kBob, kOwn, 13, DeliveryState::kPending)));
  // An own copy from the server that came without a client ID and still reads pending.
  ASSERT_TRUE(model.AddServerMessage(Message("copy-s", "", kOwn, kBob, 14, DeliveryState::kPending)));
  const std::string before = Describe(model);

  // An empty server ID is refused, just as an empty client ID is.
  EXPECT_FALSE(model.AssignServerId("c1", ""));
  EXPECT_FALSE(model.AssignServerId("c1", "peer-s"));  // server ID already carried
  EXPECT_FALSE(model.AssignServerId("", "s-x"));       // must not re-label the copy
  EXPECT_FALSE(model.AssignServerId("p", "s-x"));      // not an own message
  EXPECT_FALSE(model.MarkDeliveredByServerId(""));
  // "peer-s" belongs to Bob's message, and delivery marks only own messages.
  EXPECT_FALSE(model.MarkDeliveredByServerId("peer-s"));
  EXPECT_FALSE(model.MarkDeliveredByServerId("unknown"));
  EXPECT_FALSE(model.MarkFailedByClientId(""));
  EXPECT_FALSE(model.MarkFailedByClientId("p"));
  // None of the nine refusals changed anything, the two pending messages with "c1" included.
  EXPECT_EQ(Describe(model), before);

  EXPECT_TRUE(model.AssignServerId("c1", "s1"));
  // The peer's message with the same client ID keeps its state and gets no server ID.
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kPending);
  EXPECT_EQ(model.messages[1].server_message_id, "s1");
  // "s1" now belongs to the "c1" message, so the same ID cannot go to a second message.
  EXPECT_FALSE(model.AssignServerId("c2", "s1"));  // the second use of a server ID
  EXPECT_TRUE(model.MarkFailedByClientId("c1"));
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kPending);
  EXPECT_EQ(model.messages[1].delivery_state, DeliveryState::kFailed);
}

// Lookups are case-sensitive and match the whole text: no prefix and no empty ID is ever found.
TEST(AppModelTest, LookupsByIdCompareWholeTexts) {
  AppModel model = TwoContactModel();
  ASSERT_TRUE(model.AddServerMessage(Message("S-1", "C-1", kAlice, kOwn)));
  EXPECT_EQ(model.FindMessageByServerId("S-1"), &model.messages[0]);
  EXPECT_EQ(model.FindMessageByServerId("s-1"), nullptr);
  EXPECT_EQ(model.FindMessageByServerId("S-"), nullptr);
  EXPECT_EQ(model.FindMessageByServerId(""), nullptr);
  EXPECT_TRUE(model.IsClientMessageIdUsed("C-1"));  // any sender counts here
  EXPECT_FALSE(model.IsClientMessageIdUsed("c-1"));
  EXPECT_FALSE(model.IsClientMessageIdUsed(""));
}

// A client message ID held by any message, own or a peer's, received or stored, is used: neither
// a new own message nor a stored one of any sender may carry it again. The model under each try
// is a copy, which starts without its ID index: the lookups must build it, not visit every message.
TEST(AppModelTest, ClientMessageIdsAreUniqueAcrossEverySender) {
  // The two IDs differ only at their end, so a lookup that compared only a prefix would mix them
  // up.
  const std::string held_id = "0b6e5c1e-0000-4000-8000-0000000000aa";
  const std::string fresh_id = "0b6e5c1e-0000-4000-8000-0000000000bb";
  struct Holder {
    const char* name;
    std::function<void(AppModel&)> add;  // puts a message with held_id into the model
  };
  // Five ways a message with held_id enters the model: queued, stored own, stored from Alice,
  // received from Bob, and a received copy of an own message.
  const Holder holders[] = {
      {"own message queued",
       [&](AppModel& m) {
         std::string id = held_id;
         std::string body = "queued";
         std::string error;
         ASSERT_TRUE(m.QueueOutgoing(id, body, 7, error)) << error;
       }},
      {"own message stored", [&](AppModel& m) { ASSERT_TRUE(m.ImportStoredMessage(Message("s-h", held_id, kOwn, kBob))); }},
      {"Alice's message stored",
       [&](AppModel& m) { ASSERT_TRUE(m.ImportStoredMessage(Message("s-h", held_id, kAlice, kOwn))); }},
      {"Bob's message received",
       [&](AppModel& m) { ASSERT_TRUE(m.AddServerMessage(Message("s-h", held_id, kBob, kOwn))); }},
      {"own copy received",
       [&](AppModel& m) { ASSERT_TRUE(m.AddServerMessage(Message("s-h", held_id, kOwn, kAlice))); }},
  };
  struct Attempt {
    const char* name;
    std::function<bool(AppModel&, const std::string& id)> run;  // true: the model took the message
  };
  const Attempt attempts[] = {
      {"queue an own message",
       [](AppModel& m, const std::string& id) {
         std::string client_id = id;
         std::string body = "new";
         std::string error;
         const bool queued = m.QueueOutgoing(client_id, body, 9, error);
         // The ID error is expected only when the queue was refused; a queued message leaves the
         // error empty.
         EXPECT_EQ(error, queued ? "" : "The client message ID is missing or already used.");
         return queued;
       }},
      {"import an own message",
       [](AppModel& m, const std::string& id) { return m.ImportStoredMessage(Message("s-t", id, kOwn, kAlice)); }},
      {"import Alice's message",
       [](AppModel& m, const std::string& id) { return m.ImportStoredMessage(Message("s-t", id, kAlice, kOwn)); }},
      {"import Bob's message",
       [](AppModel& m, const std::string& id) { return m.ImportStoredMessage(Message("s-t", id, kBob, kOwn)); }},
      {"import a stranger's message",
       [](AppModel& m, const std::string& id) { return m.ImportStoredMessage(Message("s-t", id, kStranger, kOwn)); }},
  };
  for (const Holder& holder : holders) {
    AppModel model = TwoContactModel();  // Alice selected
    holder.add(model);
    EXPECT_TRUE(model.IsClientMessageIdUsed(held_id)) << holder.name;
    EXPECT_FALSE(model.IsClientMessageIdUsed(fresh_id)) << holder.name;
    for (const Attempt& attempt : attempts) {
      SCOPED_TRACE(std::string(holder.name) + ", then " + attempt.name);
      // A copy per attempt keeps the holder's model the same for every attempt and for the fresh
      // copy that follows.
      AppModel reused = model;
      const std::string before = Describe(reused);
      EXPECT_FALSE(attempt.run(reused, held_id));
      EXPECT_EQ(Describe(reused), before);
      // After a lookup on a copy the ID index exists, which shows the refusal went through the
      // index and did not scan every message.
      EXPECT_TRUE(reused.messages.IsIndexed());

      AppModel fresh = model;
      EXPECT_TRUE(attempt.run(fresh, fresh_id));
      // With an ID no message holds, every attempt adds exactly one message.
      EXPECT_EQ(fresh.messages.size(), model.messages.size() + 1);
    }
  }
}

TEST(AppModelTest, IncomingMessageFromUnknownPeerCreatesContact) {
  AppModel model = TwoContactModel();  // Alice selected
  // A failed state given by the server is kept as it is; AddServerMessage does not rewrite it.
  ChatMessage message = Message("s1", "c1", kStranger, kOwn, 5, DeliveryState::kFailed);
  ASSERT_TRUE(model.AddServerMessage(message));
  ASSERT_EQ(model.contacts.size(), 3u);
  const ContactEntry& created = model.contacts[2];
  EXPECT_EQ(created.uin, kStranger);
  // A row made from a received message uses the "UIN n" name, the group "Ungrouped" and offline,
  // and goes after the existing rows.
  EXPECT_EQ(created.display_name, "UIN 123456");
  EXPECT_EQ(created.group, "Ungrouped");
  EXPECT_EQ(created.presence, Presence::kOffline);
  EXPECT_EQ(created.unread_count, 1u);
  EXPECT_FALSE(created.birthday || created.mobile);
  // The new contact does not take the selection; Alice stays selected.
  EXPECT_EQ(model.selected_contact, 0u);
  // Client ID and state are kept as given.
  EXPECT_EQ(model.messages.back().delivery_state, DeliveryState::kFailed);
  EXPECT_EQ(model.messages.back().client_message_id, "c1");

  ASSERT_TRUE(model.AddServerMessage(Message("s2", "c2", kStranger, kOwn)));
  EXPECT_EQ(model.contacts[2].unread_count, 2u);
  ASSERT_TRUE(model.AddServerMessage(Message("s3", "c3", kAlice, kOwn)));
  EXPECT_EQ(model.contacts[0].unread_count, 0u);  // the selected contact reads along

  // A copy of an own message to an unknown recipient: contact created, no unread anywhere.
  ASSERT_TRUE(model.AddServerMessage(Message("s4", "c4", kOwn, 140000000)));
  EXPECT_EQ(model.contacts.back().uin, 140000000u);
  EXPECT_EQ(model.contacts.back().unread_count, 0u);
  ASSERT_TRUE(model.AddServerMessage(Message("s5", "c5", kOwn, kBob)));
  EXPECT_EQ(model.FindContact(kBob)->unread_count, 0u);
  // Contacts are Alice, Bob, the stranger and 140000000; all five messages were taken.
  EXPECT_EQ(model.contacts.size(), 4u);
  EXPECT_EQ(model.messages.size(), 5u);
}

TEST(AppModelTest, AddServerMessageRefusals) {
  struct Case {
    const char* name;
    std::function<void(AppModel&)> prepare;
    ChatMessage message;
  };
  // The base message is valid, from the stranger (who has no row) to the own account, and each
  // case changes one thing in it.
  auto with = [](std::function<void(ChatMessage&)> change) {
    ChatMessage message = Message("s-new", "c-new", kStranger, kOwn);
    change(message);
    return message;
  };
  auto nothing = [](AppModel&) {};
  const std::vector<Case> cases = {
      {"empty server id", nothing, with([](ChatMessage& m) { m.server_message_id.clear(); })},
      {"server id already held",
       [](AppModel& m) { ASSERT_TRUE(m.AddServerMessage(Message("s-new", "x", kAlice, kOwn))); }, with([](auto&) {})},
      {"invalid sender", nothing, with([](ChatMessage& m) { m.sender_uin = 99999; })},
      {"invalid recipient", nothing, with([](ChatMessage& m) { m.recipient_uin = 150000001; })},
      {"empty body", nothing, with([](ChatMessage& m) { m.body.clear(); })},
      {"16385-byte body", nothing, with([](ChatMessage& m) { m.body.assign(16385, 'b'); })},
      {"body not UTF-8", nothing, with([](ChatMessage& m) { m.body = "\xF4\x90\x80\x80"; })},
      {"time 0", nothing, with([](ChatMessage& m) { m.unix_milliseconds = 0; })},
      {"neither side is own", nothing, with([](ChatMessage& m) { m.recipient_uin = kAlice; })},
      {"own account on both sides", nothing, with([](ChatMessage& m) { m.sender_uin = kOwn; })},
      {"contact list full", [](AppModel& m) { ASSERT_TRUE(m.ReplaceContacts(ManyContacts(kMaxContacts))); },
       with([](auto&) {})},
      {"contact list full, own copy", [](AppModel& m) { ASSERT_TRUE(m.ReplaceContacts(ManyContacts(kMaxContacts))); },
       with([](ChatMessage& m) {
         m.sender_uin = kOwn;
         m.recipient_uin = kStranger;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel model = TwoContactModel();
    c.prepare(model);
    const std::string before = Describe(model);
    EXPECT_FALSE(model.AddServerMessage(c.message));
    EXPECT_EQ(Describe(model), before);
  }
  // A full list still takes messages from contacts it holds.
  AppModel full = TwoContactModel();
  ASSERT_TRUE(full.ReplaceContacts(ManyContacts(kMaxContacts)));
  EXPECT_TRUE(full.AddServerMessage(Message("s", "c", 200000, kOwn)));
}

TEST(AppModelTest, ImportStoredMessage) {
  AppModel model = TwoContactModel();
  model.contacts[1].unread_count = 3;
  // Unlike AddServerMessage, an import may come without a server ID; its new row goes in the group
  // "History", not "Ungrouped".
  ASSERT_TRUE(model.ImportStoredMessage(Message("", "c1", kStranger, kOwn, 1, DeliveryState::kDelivered)));
  ASSERT_EQ(model.contacts.size(), 3u);
  EXPECT_EQ(model.contacts[2].display_name, "UIN 123456");
  EXPECT_EQ(model.contacts[2].group, "History");
  EXPECT_EQ(model.contacts[2].unread_count, 0u);  // history never counts as unread
  ASSERT_TRUE(model.ImportStoredMessage(Message("", "c2", kBob, kOwn)));
  // Bob's held count stays 3: a stored message from him adds nothing to it.
  EXPECT_EQ(model.contacts[1].unread_count, 3u);
  // Client IDs are unique across senders: the same ID from the other side is refused too.
  EXPECT_FALSE(model.ImportStoredMessage(Message("s3", "c1", kOwn, kStranger)));
  EXPECT_TRUE(model.ImportStoredMessage(Message("s3", "c3", kOwn, kStranger)));
  EXPECT_EQ(model.messages.size(), 3u);

  struct Case {
    const char* name;
    ChatMessage message;
  };
  // The base message is a valid import from Alice; c3 and s3 are already held by the own message
  // to the stranger.
  auto with = [](std::function<void(ChatMessage&)> change) {
    ChatMessage message = Message("s-new", "c-new", kAlice, kOwn);
    change(message);
    return message;
  };
  const std::vector<Case> refusals = {
      {"empty client id", with([](ChatMessage& m) { m.client_message_id.clear(); })},
      {"invalid sender", with([](ChatMessage& m) { m.sender_uin = 1; })},
      {"invalid recipient", with([](ChatMessage& m) { m.recipient_uin = 0; })},
      {"empty body", with([](ChatMessage& m) { m.body.clear(); })},
      {"body too long", with([](ChatMessage& m) { m.body.assign(16385, 'b'); })},
      {"body not UTF-8", with([](ChatMessage& m) { m.body = "\xC1\xBF"; })},
      {"negative time", with([](ChatMessage& m) { m.unix_milliseconds = -1; })},
      {"neither side is own", with([](ChatMessage& m) { m.recipient_uin = kBob; })},
      {"own account on both sides", with([](ChatMessage& m) { m.sender_uin = kOwn; })},
      {"same sender reuses a client id", with([](ChatMessage& m) {
         m.sender_uin = kStranger;
         m.client_message_id = "c1";
       })},
      {"another sender reuses a client id", with([](ChatMessage& m) { m.client_message_id = "c3"; })},
      {"server id already held", with([](ChatMessage& m) { m.server_message_id = "s3"; })},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // Each refusal is tried on its own copy, so one case cannot change the state the next one
    // starts from.
    AppModel copy = model;
    const std::string before = Describe(copy);
    EXPECT_FALSE(copy.ImportStoredMessage(c.message));
    EXPECT_EQ(Describe(copy), before);
  }

  AppModel full = TwoContactModel();
  ASSERT_TRUE(full.ReplaceContacts(ManyContacts(kMaxContacts)));
  const std::string before = Describe(full);
  // Even a stored message is refused when its peer would need a row past the cap.
  EXPECT_FALSE(full.ImportStoredMessage(Message("", "c", kStranger, kOwn)));
  EXPECT_EQ(Describe(full), before);
}

TEST(AppModelTest, ConversationWithSortsStablyByTime) {
  AppModel model = TwoContactModel();
  // Assigned straight into messages, past the checks, so that equal times and a message between
  // two peers (g) can be set up.
  model.messages = {
      Message("a", "a", kOwn, kAlice, 30),   Message("b", "b", kAlice, kOwn, 10),
      Message("c", "c", kBob, kOwn, 5),      Message("d", "d", kOwn, kAlice, 20),
      Message("e", "e", kAlice, kOwn, 20),   Message("f", "f", kOwn, kBob, 1),
      Message("g", "g", kAlice, kBob, 2),
  };
  std::string order;
  // Only messages between the own account and the peer count, so g (Alice to Bob) is left out.
  // Traced by time: b at 10, then d and e both at 20, in list order since the sort is stable, then
  // a at 30, which makes "bdea".
  for (const ChatMessage& message : model.ConversationWith(kAlice)) order += message.server_message_id;
  EXPECT_EQ(order, "bdea");
  order.clear();
  for (const ChatMessage& message : model.ConversationWith(kBob)) order += message.server_message_id;
  EXPECT_EQ(order, "fc");
  EXPECT_TRUE(model.ConversationWith(kStranger).empty());
}

// Defaults to the stranger with a short name and message, all inside the request limits.
PendingRequest Request(std::string id, std::int64_t time, std::uint64_t uin = kStranger) {
  PendingRequest request;
  request.request_id = std::move(id);
  request.uin = uin;
  request.display_name = "Stranger";
  request.message = "let me in";
  request.unix_milliseconds = time;
  return request;
}

TEST(AppModelTest, AddPendingRequestChecksAndSorts) {
  AppModel model(kOwn, "Me", {});
  ASSERT_TRUE(model.AddPendingRequest(Request("r1", 50)));
  ASSERT_TRUE(model.AddPendingRequest(Request("r2", 10)));
  ASSERT_TRUE(model.AddPendingRequest(Request("r3", 50)));
  ASSERT_TRUE(model.AddPendingRequest(Request("r4", 10)));
  std::string order;
  for (const PendingRequest& request : model.pending_requests) order += request.request_id;
  // Traced: r2 and r4 at 10, then r1 and r3 at 50, each equal pair kept in arrival order.
  EXPECT_EQ(order, "r2r4r1r3");  // newcomers after older equals

  // Identical to the held r1, so it is accepted without a second row; a changed message or time
  // under the same ID is refused below.
  EXPECT_TRUE(model.AddPendingRequest(Request("r1", 50)));  // repeated delivery
  EXPECT_EQ(model.pending_requests.size(), 4u);

  struct Case {
    const char* name;
    std::function<void(PendingRequest&)> change;
  };
  const std::vector<Case> refusals = {
      {"same id, other message", [](PendingRequest& r) { r.request_id = "r1"; r.message = "other"; }},
      {"same id, other time", [](PendingRequest& r) { r.request_id = "r1"; r.unix_milliseconds = 51; }},
      {"empty id", [](PendingRequest& r) { r.request_id.clear(); }},
      {"own uin", [](PendingRequest& r) { r.uin = kOwn; }},
      {"invalid uin", [](PendingRequest& r) { r.uin = 99999; }},
      {"name of 257 code points", [](PendingRequest& r) { r.display_name = std::string(257, 'n'); }},
      {"name not UTF-8", [](PendingRequest& r) { r.display_name = "\xFF"; }},
      {"message of 1025 bytes", [](PendingRequest& r) { r.message = std::string(1025, 'm'); }},
      {"message not UTF-8", [](PendingRequest& r) { r.message = "\xC3"; }},
      {"time 0", [](PendingRequest& r) { r.unix_milliseconds = 0; }},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    PendingRequest request = Request("r-new", 50);
    c.change(request);
    const std::string before = Describe(model);
    EXPECT_FALSE(model.AddPendingRequest(request));
    EXPECT_EQ(Describe(model), before);
  }
  // 256 two-byte sequences (512 bytes) are accepted where 257 one-byte code points are refused, so
  // this name limit counts code points; 1024 bytes is the top of the message limit.
  PendingRequest limits = Request("r5", 60);
  limits.display_name.clear();
  for (int i = 0; i < 256; ++i) limits.display_name += "\xC3\xA4";
  limits.message = std::string(1024, 'm');
  EXPECT_TRUE(model.AddPendingRequest(limits));
}

TEST(AppModelTest, PendingRequestCapAndRemoval) {
  AppModel model(kOwn, "Me", {});
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) {
    // Times run from 1 to 7 ((i % 7) + 1), never 0, so no request is refused for its time while
    // the list fills.
    ASSERT_TRUE(model.AddPendingRequest(Request("r" + std::to_string(i), static_cast<std::int64_t>(i % 7) + 1)));
  }
  const std::string before = Describe(model);
  EXPECT_FALSE(model.AddPendingRequest(Request("one more", 1)));
  EXPECT_EQ(Describe(model), before);
  // r0 was added at time (0 % 7) + 1 = 1, so this is an identical repeat and is accepted even at
  // the cap.
  EXPECT_TRUE(model.AddPendingRequest(Request("r0", 1)));  // a repeat is still recognised

  AppModel small(kOwn, "Me", {});
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(small.AddPendingRequest(Request(id, 5)));
  // Removal matches the ID exactly ("B" is not "b"), and a second removal finds nothing.
  EXPECT_FALSE(small.RemovePendingRequest("B"));
  EXPECT_TRUE(small.RemovePendingRequest("b"));
  EXPECT_FALSE(small.RemovePendingRequest("b"));
  std::string order;
  for (const PendingRequest& request : small.pending_requests) order += request.request_id;
  EXPECT_EQ(order, "acd");
}

// The row is away with its presence shown; a valid row for any UIN, used as the base that cases
// change.
DirectoryEntry Row(std::uint64_t uin) {
  DirectoryEntry row;
  row.uin = uin;
  row.nickname = "nick";
  row.public_email = "x@y";
  row.presence = Presence::kAway;
  row.presence_visible = true;
  return row;
}

TEST(AppModelTest, ReplaceDirectoryResultsAllOrNothing) {
  std::vector<DirectoryEntry> fifty;
  for (std::uint64_t i = 0; i < 50; ++i) fifty.push_back(Row(300000 + i));
  struct Case {
    const char* name;
    std::vector<DirectoryEntry> rows;
    std::string cursor;
    bool expected;
  };
  // Bob's valid row comes first, so a refusal has to drop the whole page and not just the bad row.
  auto one = [](std::function<void(DirectoryEntry&)> change) {
    DirectoryEntry row = Row(kStranger);
    change(row);
    return std::vector<DirectoryEntry>{Row(kBob), row};
  };
  std::vector<DirectoryEntry> fifty_one = fifty;
  fifty_one.push_back(Row(kStranger));
  const std::vector<Case> cases = {
      {"fifty rows", fifty, std::string(256, 'c'), true},
      {"no hits", {}, "", true},
      {"invisible but hidden", one([](DirectoryEntry& r) {
         r.presence = Presence::kInvisible;
         // Invisible is allowed only while the presence is hidden; the "visible invisible" case
         // below is refused.
         r.presence_visible = false;
       }),
       "", true},
      {"51 rows", fifty_one, "", false},
      {"repeated uin", one([](DirectoryEntry& r) { r.uin = kBob; }), "", false},
      {"invalid uin", one([](DirectoryEntry& r) { r.uin = 0; }), "", false},
      {"visible invisible", one([](DirectoryEntry& r) { r.presence = Presence::kInvisible; }), "", false},
      {"257-byte cursor", {Row(kBob)}, std::string(257, 'c'), false},
      {"cursor not UTF-8", {Row(kBob)}, "\xE0\x80\x80", false},
      {"nickname of 257 code points", one([](DirectoryEntry& r) { r.nickname = std::string(257, 'n'); }), "", false},
      {"first name not UTF-8", one([](DirectoryEntry& r) { r.first_name = "\x80"; }), "", false},
      {"last name of 257 code points", one([](DirectoryEntry& r) { r.last_name = std::string(257, 'l'); }), "",
       false},
      {"bad e-mail", one([](DirectoryEntry& r) { r.public_email = "a@b@c"; }), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel model(kOwn, "Me", {});
    // A page of one row with the cursor "old" is held first, so that a refused page is seen to
    // keep it.
    ASSERT_TRUE(model.ReplaceDirectoryResults({Row(kAlice)}, "old"));
    const std::string before = Describe(model);
    EXPECT_EQ(model.ReplaceDirectoryResults(c.rows, c.cursor), c.expected);
    if (c.expected) {
      EXPECT_EQ(model.directory_results.size(), c.rows.size());
      EXPECT_EQ(model.directory_cursor, c.cursor);
    } else {
      EXPECT_EQ(Describe(model), before);
    }
  }
}

// Only the UIN and revision are set; every other field keeps the value a default ProfileRecord
// has.
ProfileRecord Profile(std::uint64_t uin, std::uint64_t revision) {
  ProfileRecord profile;
  profile.uin = uin;
  profile.revision = revision;
  return profile;
}

TEST(AppModelTest, StoreProfile) {
  struct Case {
    const char* name;
    ProfileRecord profile;
    bool own;
  };
  ProfileRecord bad_gender = Profile(kOwn, 2);
  bad_gender.gender = "x";
  // Refused: a revision of 0, a UIN of 0, the own flag with Alice's UIN, and a gender of "x".
  const std::vector<Case> refusals = {
      {"revision 0", Profile(kOwn, 0), true},
      {"uin 0", Profile(0, 1), false},
      {"own flag with another uin", Profile(kAlice, 1), true},
      {"invalid field", bad_gender, true},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    AppModel model(kOwn, "Me", {});
    const std::string before = Describe(model);
    EXPECT_FALSE(model.StoreProfile(c.profile, c.own));
    EXPECT_EQ(Describe(model), before);
  }

  AppModel model(kOwn, "Me", {});
  ProfileRecord own = Profile(kOwn, 4);
  own.first_name = "Ada";
  own.last_name = "Lovelace";
  ASSERT_TRUE(model.StoreProfile(own, true));
  // The display name is the first and last name joined by a space.
  EXPECT_EQ(model.own_display_name, "Ada Lovelace");
  EXPECT_EQ(model.own_profile->revision, 4u);
  EXPECT_FALSE(model.viewed_profile.has_value());

  ProfileRecord other = Profile(kAlice, 9);
  other.nickname = "Al";
  ASSERT_TRUE(model.StoreProfile(other, false));
  EXPECT_EQ(model.viewed_profile->nickname, "Al");
  // Storing a viewed profile leaves the own display name as it was.
  EXPECT_EQ(model.own_display_name, "Ada Lovelace");

  // A saved copy with no UIN and no revision becomes the own profile at the new revision.
  ProfileRecord saved;
  saved.nickname = "Countess";
  const std::string before = Describe(model);
  // A revision of 0 is refused here too, and the model is left unchanged.
  EXPECT_FALSE(model.StoreSavedOwnProfile(saved, 0));
  EXPECT_EQ(Describe(model), before);
  ASSERT_TRUE(model.StoreSavedOwnProfile(saved, 5));
  EXPECT_EQ(model.own_profile->uin, kOwn);
  EXPECT_EQ(model.own_profile->revision, 5u);
  // The saved copy has no first or last name, so the display name here follows its nickname.
  EXPECT_EQ(model.own_display_name, "Countess");
}

// What the service answered stays through a rebuild: the page of results with its cursor, both
// profiles and a kept refusal, while the rebuilt model's own contacts and messages stay its own. A
// model without an own profile leaves the rebuilt one's display name, and another account's model
// gives nothing.
TEST(AppModelTest, KeepAnswersOfTakesWhatTheServiceAnsweredInTheReplacedModelOfTheAccount) {
  // The model of an account after the service answered: a page of two directory rows with cursor
  // "page-2", the viewed profile of Alice, a refusal for Bob, an own profile if asked for, and a
  // row for Bob.
  const auto answered = [](std::uint64_t own_uin, bool with_own_profile) {
    AppModel model(own_uin, "UIN " + std::to_string(own_uin), {});
    EXPECT_TRUE(model.ReplaceDirectoryResults({Row(kAlice), Row(kStranger)}, "page-2"));
    if (with_own_profile) {
      ProfileRecord own = Profile(own_uin, 4);
      own.first_name = "Ada";
      EXPECT_TRUE(model.StoreProfile(own, true));
    }
    ProfileRecord other = Profile(kAlice, 9);
    other.nickname = "Al";
    EXPECT_TRUE(model.StoreProfile(other, false));
    EXPECT_TRUE(model.RecordProfileRefusal(kBob, "The profile is private."));
    model.contacts.push_back(Contact(kBob));
    return model;
  };
  // A rebuilt model whose only row and message are the stranger's, so contacts taken from the
  // replaced model would show up.
  const auto rebuilt = [] {
    AppModel model(kOwn, "Me", {});
    model.contacts.push_back(Contact(kStranger));
    EXPECT_TRUE(model.ImportStoredMessage(Message("s1", "c1", kStranger, kOwn)));
    return model;
  };
  struct Case {
    const char* name;
    AppModel replaced;
    bool kept;
    std::string display_name;
  };
  // kAlice + 50 is 100051, a valid UIN that is not kOwn, so it is the model of another account.
  const std::vector<Case> cases = {
      {"the same account", answered(kOwn, true), true, "Ada"},
      {"no own profile yet", answered(kOwn, false), true, "Me"},
      {"another account", answered(kAlice + 50, true), false, "Me"},
  };
  // Each case is taken by copy, so moving its model out leaves the cases vector untouched.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    AppModel model = rebuilt();
    const AppModel untouched = rebuilt();
    model.KeepAnswersOf(std::move(c.replaced));
    // "Ada" comes from the kept own profile's first name; with no own profile, the rebuilt "Me"
    // stays.
    EXPECT_EQ(model.own_display_name, c.display_name);
    if (!c.kept) {
      EXPECT_EQ(Describe(model), Describe(untouched));
      // The refusal is checked on its own, besides the Describe comparison.
      EXPECT_EQ(model.refused_profile_uin, 0u);
      continue;
    }
    ASSERT_EQ(model.directory_results.size(), 2u);
    EXPECT_EQ(model.directory_results[1].uin, kStranger);
    EXPECT_EQ(model.directory_cursor, "page-2");
    ASSERT_TRUE(model.viewed_profile.has_value());
    EXPECT_EQ(model.viewed_profile->nickname, "Al");
    // The own profile is present only when the replaced model had one.
    EXPECT_EQ(model.own_profile.has_value(), c.display_name == "Ada");
    EXPECT_EQ(model.refused_profile_uin, kBob);
    EXPECT_EQ(model.profile_refusal, "The profile is private.");
    // The rebuilt model's contacts and messages are its own.
    ASSERT_EQ(model.contacts.size(), 1u);
    EXPECT_EQ(model.contacts[0].uin, kStranger);
    EXPECT_EQ(model.messages.size(), 1u);
  }
}

}  // namespace
}  // namespace zelk::tui
