// The field numbers, wire types and enumeration values are the contract with the service:
// each message is filled in every field and its records are compared with the numbers
// the service expects.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proto/zelk_protocol.pb.h"
#include "tests/proto/wire_test_support.h"

namespace zelk::protocol::v1 {
namespace {

using testing::Records;

// One row of the contract table. The name labels failures, encode yields the serialized bytes, and
// records is the exact string that Records must produce from those bytes. Wire type 0 is a varint
// and 2 is length-delimited, so "3:2" means field 3 carried as a length-prefixed payload.
struct MessageCase {
  const char* name;
  // Called only inside the test loop, so each message is built and serialized while that row's
  // trace is active, not during static initialization.
  std::function<std::string()> encode;
  const char* records;  // "number:wiretype" of every record, in wire order
};

// Builds a default message, lets the fill callback set its fields, and returns the serialized
// bytes. The fills use non-zero, non-empty values such as 1, "a" and true, because a field without
// presence that holds its default may be left out by the serializer, and its record would then be
// missing.
template <typename Message>
std::string Encode(const std::function<void(Message&)>& fill) {
  Message message;
  fill(message);
  return message.SerializeAsString();
}

// Shared by the ServerPreferences row and the ServerPreferencesEvent row. In the first it yields
// four top-level varint records; in the second the same four fields sit inside one nested payload.
void FillServerPreferences(ServerPreferences& p) {
  p.set_require_authorization(true);
  p.set_hide_presence_from_non_contacts(true);
  p.set_keep_offline_messages(true);
  // Any non-zero revision works here; 4 only has to differ from the default so the record is
  // written.
  p.set_revision(4);
}

// Sets every UserProfile field. The serializer writes fields by field number, not in setter order,
// so the expected string runs 1 to 33 in ascending order whatever order the setters are called in.
void FillUserProfile(UserProfile& p) {
  p.set_uin(100000);
  p.set_public_email("a");
  p.set_nickname("a");
  p.set_first_name("a");
  p.set_last_name("a");
  p.set_gender("a");
  // A repeated string field writes one record per element, so the two languages appear as "7:2
  // 7:2". One element would not show that the field is repeated.
  p.add_spoken_language_ids("en");
  p.add_spoken_language_ids("de");
  p.set_birth_date("a");
  p.set_homepage("a");
  p.set_home_street_address("a");
  p.set_home_city("a");
  p.set_home_state("a");
  p.set_home_postal_code("a");
  p.set_home_country("a");
  p.set_home_phone("a");
  p.set_home_fax("a");
  p.set_home_cellular("a");
  p.set_work_company("a");
  p.set_work_division_department("a");
  p.set_work_position("a");
  p.set_work_occupation("a");
  p.set_work_city("a");
  p.set_work_country("a");
  p.set_work_homepage("a");
  p.set_social_linkedin("a");
  p.set_social_facebook("a");
  p.set_social_x_twitter("a");
  p.set_social_instagram("a");
  p.set_social_telegram("a");
  p.set_social_planet("a");
  p.set_social_whatsapp("a");
  p.set_social_vk("a");
  p.set_about("a");
}

// The wire contract, one row per message. Changing a field number or its scalar kind on either
// side makes that row's string differ.
const MessageCase kMessages[] = {
    {"Envelope",
     [] {
       // The expected "46:2" comes from the friend invitation submessage alone. A message field
       // that has been created is written even when empty, as a zero-length payload.
       return Encode<Envelope>([](Envelope& m) {
         m.set_protocol_version(1);
         m.set_request_id("a");
         m.set_event_id("a");
         m.set_idempotency_key("a");
         m.set_sequence_number(1);
         m.mutable_friend_invitation_send();
       });
     },
     "1:0 2:2 3:2 4:2 5:0 46:2"},
    {"ClientHello",
     [] {
       return Encode<ClientHello>([](ClientHello& m) {
         m.set_session_token("a");
         m.set_client_name("a");
         m.set_client_version("a");
         m.set_resume_after_event_id("a");
         // CLIENT_PLATFORM_LINUX is 5, as the enum test below checks; an enum travels as a varint,
         // giving "5:0".
         m.set_platform(CLIENT_PLATFORM_LINUX);
         m.set_authority_server_id("a");
         m.set_route_id("a");
         // Two capabilities still give a single "8:2" in the expected string, which shows the
         // repeated enum values are packed into one length-delimited record.
         m.add_capabilities(PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
         m.add_capabilities(PROTOCOL_CAPABILITY_ROUTE_DIAGNOSTICS_V1);
         // The safety contract version and revision are the final varints 9 and 10, after the four
         // string fields 5 to 8.
         m.set_safety_contract_version(1);
         m.set_safety_contract_revision(1);
       });
     },
     "1:2 2:2 3:2 4:2 5:0 6:2 7:2 8:2 9:0 10:0"},
    {"ServerHello",
     [] {
       // The limits 65536 and 4096 are multi-byte varints, yet each still counts as a single
       // record of wire type 0.
       return Encode<ServerHello>([](ServerHello& m) {
         m.set_uin(100000);
         m.set_heartbeat_interval_seconds(30);
         m.set_max_frame_bytes(65536);
         m.set_max_message_bytes(4096);
         m.set_authority_server_id("a");
         m.set_access_node_id("a");
         m.set_selected_route_id("a");
         m.add_capabilities(PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
         m.set_safety_contract_version(1);
         m.set_safety_contract_revision(1);
       });
     },
     "1:0 2:0 3:0 4:0 5:2 6:2 7:2 8:2 9:0 10:0"},
    {"Heartbeat", [] { return Encode<Heartbeat>([](Heartbeat& m) { m.set_sent_at_ms(1); }); },
     "1:0"},
    {"Acknowledgement",
     [] {
       // ACK_KIND_EVENT_PROCESSED is 3; kind is field 1 and is written as a varint.
       return Encode<Acknowledgement>([](Acknowledgement& m) {
         m.set_kind(ACK_KIND_EVENT_PROCESSED);
         m.set_target_id("a");
         m.set_acknowledged_at_ms(1);
       });
     },
     "1:0 2:2 3:0"},
    {"PresenceUpdate",
     [] {
       // None of the four setters maps to field number 3. The gap in "1:0 2:0 4:0 5:0" is part of
       // the contract, so a field renumbered into 3 would fail here.
       return Encode<PresenceUpdate>([](PresenceUpdate& m) {
         m.set_uin(100000);
         m.set_status(PRESENCE_STATUS_ONLINE);
         m.set_changed_at_ms(1);
         m.set_mobile(true);
       });
     },
     "1:0 2:0 4:0 5:0"},
    {"MessageSend",
     [] {
       // The sender's own message id is a string under field 1; the recipient is a varint under
       // field 2.
       return Encode<MessageSend>([](MessageSend& m) {
         m.set_client_message_id("a");
         m.set_recipient_uin(100000);
         m.set_text("a");
         m.set_sent_at_ms(1);
       });
     },
     "1:2 2:0 3:2 4:0"},
    {"MessageEvent",
     [] {
       // The sender and recipient use different uins so the two varint records 3 and 4 hold
       // distinct values.
       return Encode<MessageEvent>([](MessageEvent& m) {
         m.set_message_id("a");
         m.set_client_message_id("a");
         m.set_sender_uin(100000);
         m.set_recipient_uin(100001);
         m.set_text("a");
         m.set_sent_at_ms(1);
       });
     },
     "1:2 2:2 3:0 4:0 5:2 6:0"},
    {"ProtocolError",
     [] {
       // Two detail codes give a single "4:2", so the repeated integers are packed into one
       // record, like the capabilities in ClientHello.
       return Encode<ProtocolError>([](ProtocolError& m) {
         m.set_code("a");
         m.set_message("a");
         m.set_retryable(true);
         m.add_detail_codes(1);
         m.add_detail_codes(2);
       });
     },
     "1:2 2:2 3:0 4:2"},
    {"SessionListRequest", [] { return SessionListRequest().SerializeAsString(); }, ""},
    {"SessionListEvent",
     [] {
       // Repeated messages are never packed. Each element is its own "1:2" record, including the
       // second, empty one, which is still written with zero length.
       return Encode<SessionListEvent>([](SessionListEvent& m) {
         m.add_sessions()->set_session_id("a");
         m.add_sessions();
       });
     },
     "1:2 1:2"},
    {"SessionInfo",
     [] {
       // The platform enum sits at field 9 here, while ClientHello carries it at field 5.
       return Encode<SessionInfo>([](SessionInfo& m) {
         m.set_session_id("a");
         m.set_client_name("a");
         m.set_created_at_ms(1);
         m.set_last_seen_at_ms(1);
         m.set_expires_at_ms(1);
         m.set_current(true);
         m.set_client_product("a");
         m.set_client_version("a");
         m.set_platform(CLIENT_PLATFORM_LINUX);
       });
     },
     "1:2 2:2 3:0 4:0 5:0 6:0 7:2 8:2 9:0"},
    {"SessionRevokeRequest",
     [] {
       return Encode<SessionRevokeRequest>(
           [](SessionRevokeRequest& m) { m.set_session_id("a"); });
     },
     "1:2"},
    {"SessionRevokedEvent",
     [] {
       // current_session is a bool and travels as a varint.
       return Encode<SessionRevokedEvent>([](SessionRevokedEvent& m) {
         m.set_session_id("a");
         m.set_current_session(true);
       });
     },
     "1:2 2:0"},
    {"ContactAuthorizationSend",
     [] {
       return Encode<ContactAuthorizationSend>([](ContactAuthorizationSend& m) {
         m.set_recipient_uin(100000);
         m.set_message("a");
       });
     },
     "1:0 2:2"},
    {"ContactAuthorizationDecision",
     [] {
       // The accept flag is a bool varint after the string request id.
       return Encode<ContactAuthorizationDecision>([](ContactAuthorizationDecision& m) {
         m.set_authorization_request_id("a");
         m.set_accept(true);
       });
     },
     "1:2 2:0"},
    {"ContactAuthorizationEvent",
     [] {
       // Field 5 holds the request time as a varint.
       return Encode<ContactAuthorizationEvent>([](ContactAuthorizationEvent& m) {
         m.set_authorization_request_id("a");
         m.set_requester_uin(100000);
         m.set_requester_display_name("a");
         m.set_message("a");
         m.set_requested_at_ms(1);
       });
     },
     "1:2 2:0 3:2 4:2 5:0"},
    {"ContactAuthorizationResult",
     [] {
       // A result carries the accepted flag as field 4.
       return Encode<ContactAuthorizationResult>([](ContactAuthorizationResult& m) {
         m.set_authorization_request_id("a");
         m.set_contact_uin(100000);
         m.set_contact_display_name("a");
         m.set_accepted(true);
       });
     },
     "1:2 2:0 3:2 4:0"},
    {"ContactListRequest", [] { return ContactListRequest().SerializeAsString(); }, ""},
    {"ContactListEvent",
     [] {
       // One empty contact and one empty group are enough to pin the numbers of both repeated
       // message fields.
       return Encode<ContactListEvent>([](ContactListEvent& m) {
         m.add_contacts();
         m.add_groups();
       });
     },
     "1:2 2:2"},
    {"Contact",
     [] {
       // Number 5 is absent from the expected string; group_id is written under 6. Birthday and
       // mobile follow as the varints 7 and 8.
       return Encode<Contact>([](Contact& m) {
         m.set_uin(100000);
         m.set_display_name("a");
         m.set_local_alias("a");
         m.set_presence(PRESENCE_STATUS_ONLINE);
         m.set_group_id("a");
         m.set_birthday(true);
         m.set_mobile(true);
       });
     },
     "1:0 2:2 3:2 4:0 6:2 7:0 8:0"},
    {"ContactGroup",
     [] {
       return Encode<ContactGroup>([](ContactGroup& m) {
         m.set_group_id("a");
         m.set_name("a");
         // A negative sort order is still a single varint record, so the expected type stays 0
         // whatever integer encoding the field uses.
         m.set_sort_order(-1);
       });
     },
     "1:2 2:2 3:0"},
    {"ContactGroupCreate",
     [] { return Encode<ContactGroupCreate>([](ContactGroupCreate& m) { m.set_name("a"); }); },
     "1:2"},
    {"ContactGroupRename",
     [] {
       return Encode<ContactGroupRename>([](ContactGroupRename& m) {
         m.set_group_id("a");
         m.set_name("a");
       });
     },
     "1:2 2:2"},
    {"ContactGroupDelete",
     [] { return Encode<ContactGroupDelete>([](ContactGroupDelete& m) { m.set_group_id("a"); }); },
     "1:2"},
    {"ContactUpdate",
     [] {
       // Favorite and muted are the two bool varints 4 and 5.
       return Encode<ContactUpdate>([](ContactUpdate& m) {
         m.set_uin(100000);
         m.set_local_alias("a");
         m.set_group_id("a");
         m.set_favorite(true);
         m.set_muted(true);
       });
     },
     "1:0 2:2 3:2 4:0 5:0"},
    {"ContactDelete",
     [] { return Encode<ContactDelete>([](ContactDelete& m) { m.set_uin(100000); }); }, "1:0"},
    {"BlockUpdate",
     [] {
       // blocked is the bool varint at field 2.
       return Encode<BlockUpdate>([](BlockUpdate& m) {
         m.set_uin(100000);
         m.set_blocked(true);
       });
     },
     "1:0 2:0"},
    {"BlockListRequest", [] { return BlockListRequest().SerializeAsString(); }, ""},
    {"BlockListEvent",
     [] {
       // A single empty element is written as one "1:2" record.
       return Encode<BlockListEvent>([](BlockListEvent& m) { m.add_blocked_contacts(); });
     },
     "1:2"},
    {"BlockedContact",
     [] {
       // The display name is the only string, at field 2.
       return Encode<BlockedContact>([](BlockedContact& m) {
         m.set_uin(100000);
         m.set_display_name("a");
       });
     },
     "1:0 2:2"},
    {"UserProfile", [] { return Encode<UserProfile>(FillUserProfile); },
     "1:0 2:2 3:2 4:2 5:2 6:2 7:2 7:2 8:2 9:2 10:2 11:2 12:2 13:2 14:2 15:2 16:2 17:2 18:2 "
     "19:2 20:2 21:2 22:2 23:2 24:2 25:2 26:2 27:2 28:2 29:2 30:2 31:2 32:2 33:2"},
    {"ProfileFieldPrivacy",
     [] {
       // PROFILE_FIELD_ABOUT is 32 and PROFILE_VISIBILITY_PUBLIC is 2; both travel as varints.
       return Encode<ProfileFieldPrivacy>([](ProfileFieldPrivacy& m) {
         m.set_field(PROFILE_FIELD_ABOUT);
         m.set_visibility(PROFILE_VISIBILITY_PUBLIC);
       });
     },
     "1:0 2:0"},
    {"ProfileGetRequest",
     [] { return Encode<ProfileGetRequest>([](ProfileGetRequest& m) { m.set_uin(100000); }); },
     "1:0"},
    {"ProfileEvent",
     [] {
       // The empty profile still yields "1:2". The two privacy entries yield "2:2 2:2", followed
       // by the revision and own_profile varints.
       return Encode<ProfileEvent>([](ProfileEvent& m) {
         m.mutable_profile();
         m.add_privacy();
         m.add_privacy();
         m.set_revision(1);
         m.set_own_profile(true);
       });
     },
     "1:2 2:2 2:2 3:0 4:0"},
    {"ProfileUpdateRequest",
     [] {
       // Like ProfileEvent without own_profile; a single privacy entry gives one "2:2".
       return Encode<ProfileUpdateRequest>([](ProfileUpdateRequest& m) {
         m.mutable_profile();
         m.add_privacy();
         m.set_revision(1);
       });
     },
     "1:2 2:2 3:0"},
    {"ProfileUpdateResult",
     [] {
       return Encode<ProfileUpdateResult>([](ProfileUpdateResult& m) { m.set_revision(1); });
     },
     "1:0"},
    {"DirectoryCriterion",
     [] {
       // The criterion pairs an enum field selector (varint) with a string value.
       return Encode<DirectoryCriterion>([](DirectoryCriterion& m) {
         m.set_field(PROFILE_FIELD_NICKNAME);
         m.set_value("a");
       });
     },
     "1:0 2:2"},
    {"DirectorySearchRequest",
     [] {
       // Two criteria give "2:2 2:2". The ages, page size and online flag are varints; the cursor
       // is the string at field 5.
       return Encode<DirectorySearchRequest>([](DirectorySearchRequest& m) {
         m.set_uin(100000);
         m.add_criteria();
         m.add_criteria();
         m.set_min_age(18);
         m.set_max_age(99);
         m.set_cursor("a");
         m.set_page_size(20);
         m.set_online_only(true);
       });
     },
     "1:0 2:2 2:2 3:0 4:0 5:2 6:0 7:0"},
    {"DirectoryResult",
     [] {
       // PRESENCE_STATUS_AWAY is 3 and sits at field 6, after the four string fields.
       return Encode<DirectoryResult>([](DirectoryResult& m) {
         m.set_uin(100000);
         m.set_nickname("a");
         m.set_first_name("a");
         m.set_last_name("a");
         m.set_public_email("a");
         m.set_presence(PRESENCE_STATUS_AWAY);
         m.set_presence_visible(true);
       });
     },
     "1:0 2:2 3:2 4:2 5:2 6:0 7:0"},
    {"DirectorySearchEvent",
     [] {
       // One empty result and a cursor string fill both fields.
       return Encode<DirectorySearchEvent>([](DirectorySearchEvent& m) {
         m.add_results();
         m.set_next_cursor("a");
       });
     },
     "1:2 2:2"},
    {"FriendInvitationSend",
     [] {
       // Both invitation fields are strings.
       return Encode<FriendInvitationSend>([](FriendInvitationSend& m) {
         m.set_recipient_email("a");
         m.set_personal_message("a");
       });
     },
     "1:2 2:2"},
    {"ServerPreferences", [] { return Encode<ServerPreferences>(FillServerPreferences); },
     "1:0 2:0 3:0 4:0"},
    {"ServerPreferencesGetRequest",
     [] { return ServerPreferencesGetRequest().SerializeAsString(); }, ""},
    {"ServerPreferencesEvent",
     [] {
       // Only the outer "1:2" is expected; the four preference records travel inside its payload.
       return Encode<ServerPreferencesEvent>(
           [](ServerPreferencesEvent& m) { FillServerPreferences(*m.mutable_preferences()); });
     },
     "1:2"},
    {"ServerPreferencesUpdateRequest",
     [] {
       return Encode<ServerPreferencesUpdateRequest>([](ServerPreferencesUpdateRequest& m) {
         // An empty preferences message is still written, and expected_revision follows as a
         // varint.
         m.mutable_preferences();
         m.set_expected_revision(1);
       });
     },
     "1:2 2:0"},
    {"ServerPreferencesUpdateResult",
     [] {
       // Creating the preferences submessage is enough to produce its record.
       return Encode<ServerPreferencesUpdateResult>(
           [](ServerPreferencesUpdateResult& m) { m.mutable_preferences(); });
     },
     "1:2"},
};

// EXPECT_EQ keeps the loop going after a mismatch, so one run reports every broken message, each
// labelled by its name.
TEST(FieldNumbers, EveryFieldOfEveryMessageIsWrittenUnderItsNumber) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Records(c.encode()), c.records);
  }
}

// The lite type name is the full wire name, which the service uses to tell messages apart
// in its own diagnostics; a wrong package would change every one of them.
TEST(FieldNumbers, TypeNamesCarryThePackage) {
  // The lite type name includes the package. Checking the first and last messages covers the
  // package on both ends of the table.
  EXPECT_EQ(Envelope().GetTypeName(), "zelk.protocol.v1.Envelope");
  EXPECT_EQ(ServerPreferencesUpdateResult().GetTypeName(),
            "zelk.protocol.v1.ServerPreferencesUpdateResult");
}

// A name and the number the contract assigns to it.
struct EnumValue {
  const char* name;
  int value;
};

// Runs each name through the generated parse lookup and the number back through the name
// lookup, so a misnumbered or misnamed value fails in both directions.
template <typename Enum>
void ExpectEnumValues(bool (*parse)(const std::string&, Enum*), const std::string& (*name_of)(Enum),
                      std::initializer_list<EnumValue> values) {
  // Each listed value is checked in both directions: name to number through parse, and number to
  // name through name_of.
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    // Zero-initialized, so the variable holds a defined value before parse writes it.
    Enum parsed{};
    // On failure, ASSERT_TRUE returns from this helper only. The remaining values of this enum are
    // skipped, but the calling test goes on to the next enum.
    ASSERT_TRUE(parse(v.name, &parsed));
    EXPECT_EQ(static_cast<int>(parsed), v.value);
    // Casting the listed number back to the enum catches a name that parses correctly but is
    // attached to a different number.
    EXPECT_EQ(name_of(static_cast<Enum>(v.value)), v.name);
  }
}

// Only the listed pairs are checked, so a value added to an enum needs its own row here to be
// covered.
TEST(EnumValues, EveryValueHasItsNumber) {
  ExpectEnumValues<ClientPlatform>(ClientPlatform_Parse,
                                   ClientPlatform_Name,
                                   {{"CLIENT_PLATFORM_UNSPECIFIED", 0},
                                    {"CLIENT_PLATFORM_WINDOWS", 1},
                                    {"CLIENT_PLATFORM_MACOS", 2},
                                    {"CLIENT_PLATFORM_IOS", 3},
                                    {"CLIENT_PLATFORM_ANDROID", 4},
                                    {"CLIENT_PLATFORM_LINUX", 5}});
  ExpectEnumValues<ProtocolCapability>(ProtocolCapability_Parse,
                                       ProtocolCapability_Name,
                                       {{"PROTOCOL_CAPABILITY_UNSPECIFIED", 0},
                                        {"PROTOCOL_CAPABILITY_ROUTE_PROBE_V1", 1},
                                        {"PROTOCOL_CAPABILITY_ROUTE_DIAGNOSTICS_V1", 2},
                                        {"PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1", 3},
                                        {"PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1", 4}});
  ExpectEnumValues<AckKind>(AckKind_Parse,
                            AckKind_Name,
                            {{"ACK_KIND_UNSPECIFIED", 0},
                             {"ACK_KIND_SERVER_ACCEPTED", 1},
                             {"ACK_KIND_RECIPIENT_DELIVERED", 2},
                             {"ACK_KIND_EVENT_PROCESSED", 3}});
  ExpectEnumValues<PresenceStatus>(PresenceStatus_Parse,
                                   PresenceStatus_Name,
                                   {{"PRESENCE_STATUS_UNSPECIFIED", 0},
                                    {"PRESENCE_STATUS_OFFLINE", 1},
                                    {"PRESENCE_STATUS_ONLINE", 2},
                                    {"PRESENCE_STATUS_AWAY", 3},
                                    {"PRESENCE_STATUS_NOT_AVAILABLE", 4},
                                    {"PRESENCE_STATUS_OCCUPIED", 5},
                                    {"PRESENCE_STATUS_DO_NOT_DISTURB", 6},
                                    {"PRESENCE_STATUS_FREE_FOR_CHAT", 7},
                                    {"PRESENCE_STATUS_INVISIBLE", 8}});
  ExpectEnumValues<ProfileField>(ProfileField_Parse,
                                 ProfileField_Name,
                                 {{"PROFILE_FIELD_UNSPECIFIED", 0},
                                  {"PROFILE_FIELD_PUBLIC_EMAIL", 1},
                                  {"PROFILE_FIELD_NICKNAME", 2},
                                  {"PROFILE_FIELD_FIRST_NAME", 3},
                                  {"PROFILE_FIELD_LAST_NAME", 4},
                                  {"PROFILE_FIELD_GENDER", 5},
                                  {"PROFILE_FIELD_BIRTH_DATE", 6},
                                  {"PROFILE_FIELD_SPOKEN_LANGUAGE", 7},
                                  {"PROFILE_FIELD_HOMEPAGE", 8},
                                  {"PROFILE_FIELD_HOME_STREET_ADDRESS", 9},
                                  {"PROFILE_FIELD_HOME_CITY", 10},
                                  {"PROFILE_FIELD_HOME_STATE", 11},
                                  {"PROFILE_FIELD_HOME_POSTAL_CODE", 12},
                                  {"PROFILE_FIELD_HOME_COUNTRY", 13},
                                  {"PROFILE_FIELD_HOME_PHONE", 14},
                                  {"PROFILE_FIELD_HOME_FAX", 15},
                                  {"PROFILE_FIELD_HOME_CELLULAR", 16},
                                  {"PROFILE_FIELD_WORK_COMPANY", 17},
                                  {"PROFILE_FIELD_WORK_DIVISION_DEPARTMENT", 18},
                                  {"PROFILE_FIELD_WORK_POSITION", 19},
                                  {"PROFILE_FIELD_WORK_OCCUPATION", 20},
                                  {"PROFILE_FIELD_WORK_CITY", 21},
                                  {"PROFILE_FIELD_WORK_COUNTRY", 22},
                                  {"PROFILE_FIELD_WORK_HOMEPAGE", 23},
                                  {"PROFILE_FIELD_SOCIAL_LINKEDIN", 24},
                                  {"PROFILE_FIELD_SOCIAL_FACEBOOK", 25},
                                  {"PROFILE_FIELD_SOCIAL_X_TWITTER", 26},
                                  {"PROFILE_FIELD_SOCIAL_INSTAGRAM", 27},
                                  {"PROFILE_FIELD_SOCIAL_TELEGRAM", 28},
                                  {"PROFILE_FIELD_SOCIAL_PLANET", 29},
                                  {"PROFILE_FIELD_SOCIAL_WHATSAPP", 30},
                                  {"PROFILE_FIELD_SOCIAL_VK", 31},
                                  {"PROFILE_FIELD_ABOUT", 32}});
  // This enum has no UNSPECIFIED entry; its zero is PROFILE_VISIBILITY_PRIVATE, the value a
  // default-initialized visibility holds.
  ExpectEnumValues<ProfileVisibility>(ProfileVisibility_Parse,
                                      ProfileVisibility_Name,
                                      {{"PROFILE_VISIBILITY_PRIVATE", 0},
                                       {"PROFILE_VISIBILITY_CONTACTS", 1},
                                       {"PROFILE_VISIBILITY_PUBLIC", 2}});
}

TEST(EnumValues, LookupsOfUnlistedNumbersAndNames) {
  // 9 is one past PRESENCE_STATUS_INVISIBLE (8). Looking up a number with no listed value returns
  // an empty name rather than failing.
  EXPECT_EQ(PresenceStatus_Name(static_cast<PresenceStatus>(9)), "");
  EXPECT_EQ(PresenceStatus_Name(PRESENCE_STATUS_INVISIBLE), "PRESENCE_STATUS_INVISIBLE");

  // Starting from PUBLIC lets the next check show that a successful parse overwrote the variable.
  ProfileVisibility visibility = PROFILE_VISIBILITY_PUBLIC;
  EXPECT_TRUE(ProfileVisibility_Parse("PROFILE_VISIBILITY_CONTACTS", &visibility));
  EXPECT_EQ(visibility, PROFILE_VISIBILITY_CONTACTS);
  // Parsing is exact: a bare suffix, a lowercase name, a trailing space and an empty name must all
  // be refused.
  const char* const refused[] = {"CONTACTS", "profile_visibility_contacts",
                                 "PROFILE_VISIBILITY_CONTACTS ", ""};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    // The same variable is reused for each refused name; only the false result is checked, not
    // what the variable holds afterwards.
    EXPECT_FALSE(ProfileVisibility_Parse(name, &visibility));
  }
}

}  // namespace
}  // namespace zelk::protocol::v1
