/*
 * Checks the Protocol Buffers wire behaviour of Envelope. Each payload in its oneof is written
 * under its own field number, known frames have exact bytes, and parsing follows protobuf rules
 * for empty strings, repeated oneof fields and a reused message object. kPayloadCases pairs each
 * payload with its Envelope field number and a filler that sets a non-default value.
 * LengthDelimitedTag computes the tag expected on the wire for that number. Bytes, Hex and Records
 * come from the wire support header; they convert between hex text and raw bytes and summarise
 * each record as its field number and wire type, which lets the expectations be written as short
 * strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "proto/zelk_protocol.pb.h"
#include "tests/proto/wire_test_support.h"

namespace zelk::protocol::v1 {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::Records;

struct PayloadCase {
  const char* name;
  int field;  // the payload's field number in Envelope
  // Calling the filler sets the payload, and that alone selects the oneof case; the envelope's
  // frame fields are set by the caller.
  std::function<void(Envelope&)> fill;
};

// Every payload case with a content that is not all defaults (except the messages
// without fields), so that a lost or misplaced payload changes the bytes.
const PayloadCase kPayloadCases[] = {
    {"ClientHello", 10,
     [](Envelope& e) {
       // ClientHello gets two fields, so a payload that kept only part of its content would also
       // change the bytes.
       auto* m = e.mutable_client_hello();
       m->set_client_name("ZELK2 TUI");
       m->add_capabilities(PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
     }},
    {"ServerHello", 11, [](Envelope& e) { e.mutable_server_hello()->set_uin(100000); }},
    {"Heartbeat", 12, [](Envelope& e) { e.mutable_heartbeat()->set_sent_at_ms(1700000000000); }},
    {"Acknowledgement", 13,
     [](Envelope& e) { e.mutable_acknowledgement()->set_kind(ACK_KIND_RECIPIENT_DELIVERED); }},
    {"PresenceUpdate", 14,
     [](Envelope& e) { e.mutable_presence_update()->set_status(PRESENCE_STATUS_AWAY); }},
    {"MessageSend", 15, [](Envelope& e) { e.mutable_message_send()->set_text("hi"); }},
    {"MessageEvent", 16, [](Envelope& e) { e.mutable_message_event()->set_message_id("m-1"); }},
    {"ProtocolError", 17, [](Envelope& e) { e.mutable_protocol_error()->set_retryable(true); }},
    {"ContactAuthorizationSend", 18,
     [](Envelope& e) { e.mutable_contact_authorization_send()->set_recipient_uin(123456); }},
    {"ContactAuthorizationDecision", 19,
     [](Envelope& e) { e.mutable_contact_authorization_decision()->set_accept(true); }},
    {"ContactAuthorizationEvent", 20,
     [](Envelope& e) { e.mutable_contact_authorization_event()->set_message("please"); }},
    {"ContactListRequest", 21, [](Envelope& e) { e.mutable_contact_list_request(); }},
    {"ContactListEvent", 22,
     [](Envelope& e) { e.mutable_contact_list_event()->add_contacts()->set_uin(100001); }},
    {"ContactAuthorizationResult", 23,
     [](Envelope& e) { e.mutable_contact_authorization_result()->set_accepted(true); }},
    {"SessionListRequest", 24, [](Envelope& e) { e.mutable_session_list_request(); }},
    {"SessionListEvent", 25,
     [](Envelope& e) { e.mutable_session_list_event()->add_sessions()->set_session_id("s"); }},
    {"SessionRevokeRequest", 26,
     [](Envelope& e) { e.mutable_session_revoke_request()->set_session_id("s"); }},
    {"SessionRevokedEvent", 27,
     [](Envelope& e) { e.mutable_session_revoked_event()->set_session_id("s"); }},
    {"ContactGroupCreate", 28, [](Envelope& e) { e.mutable_contact_group_create()->set_name("g"); }},
    {"ContactGroupRename", 29, [](Envelope& e) { e.mutable_contact_group_rename()->set_name("g"); }},
    {"ContactGroupDelete", 30,
     [](Envelope& e) { e.mutable_contact_group_delete()->set_group_id("g"); }},
    {"ContactUpdate", 31, [](Envelope& e) { e.mutable_contact_update()->set_local_alias("a"); }},
    {"ContactDelete", 32, [](Envelope& e) { e.mutable_contact_delete()->set_uin(100002); }},
    {"BlockUpdate", 33, [](Envelope& e) { e.mutable_block_update()->set_uin(100003); }},
    {"BlockListRequest", 34, [](Envelope& e) { e.mutable_block_list_request(); }},
    {"BlockListEvent", 35,
     [](Envelope& e) { e.mutable_block_list_event()->add_blocked_contacts()->set_uin(100004); }},
    {"ProfileGetRequest", 36, [](Envelope& e) { e.mutable_profile_get_request()->set_uin(100005); }},
    {"ProfileEvent", 37,
     [](Envelope& e) { e.mutable_profile_event()->mutable_profile()->set_nickname("nick"); }},
    {"ProfileUpdateRequest", 38,
     [](Envelope& e) { e.mutable_profile_update_request()->set_revision(7); }},
    {"ProfileUpdateResult", 39,
     [](Envelope& e) { e.mutable_profile_update_result()->set_revision(8); }},
    {"DirectorySearchRequest", 40,
     [](Envelope& e) { e.mutable_directory_search_request()->set_page_size(20); }},
    {"DirectorySearchEvent", 41,
     [](Envelope& e) { e.mutable_directory_search_event()->set_next_cursor("c"); }},
    {"ServerPreferencesGetRequest", 42,
     [](Envelope& e) { e.mutable_server_preferences_get_request(); }},
    {"ServerPreferencesEvent", 43,
     [](Envelope& e) { e.mutable_server_preferences_event()->mutable_preferences(); }},
    {"ServerPreferencesUpdateRequest", 44,
     [](Envelope& e) { e.mutable_server_preferences_update_request()->mutable_preferences(); }},
    {"ServerPreferencesUpdateResult", 45,
     [](Envelope& e) { e.mutable_server_preferences_update_result()->mutable_preferences(); }},
    {"FriendInvitationSend", 46,
     [](Envelope& e) { e.mutable_friend_invitation_send()->set_recipient_email("a@b.example"); }},
};

// The tag of a length-delimited field, as it appears on the wire.
std::string LengthDelimitedTag(int field) {
  std::string tag;
  // A tag is the field number shifted left three bits, with wire type 2 in the low bits, written
  // as a varint.
  unsigned value = (static_cast<unsigned>(field) << 3) | 2U;
  // A varint holds seven bits per byte, and every byte but the last has its high bit set. Field 15
  // gives 122, one byte 7a, while field 16 gives 130, written as 82 01.
  while (value >= 0x80) {
    tag += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  tag += static_cast<char>(value);
  return tag;
}

TEST(EnvelopePayloads, EveryCaseRoundTripsUnderItsOwnFieldNumber) {
  std::set<int> fields;
  for (const auto& c : kPayloadCases) {
    SCOPED_TRACE(c.name);
    fields.insert(c.field);

    Envelope sent;
    sent.set_protocol_version(1);
    sent.set_request_id("0f8fad5b-d9cb-469f-a165-70867728950e");
    c.fill(sent);
    // Generated oneof case values equal the field numbers, so the cast compares directly with the
    // table's field.
    ASSERT_EQ(static_cast<int>(sent.payload_case()), c.field);

    std::string bytes;
    ASSERT_TRUE(sent.SerializeToString(&bytes));
    // Field 1, field 2, then the payload as one length-delimited record.
    EXPECT_EQ(Records(bytes), "1:0 2:2 " + std::to_string(c.field) + ":2");
    // The expected head is protocol_version 1, then request_id's tag and its 36-byte length
    // (0x24), then the id itself and the payload's tag.
    const std::string head = Bytes("08 01 12 24") + sent.request_id() + LengthDelimitedTag(c.field);
    EXPECT_EQ(Hex(bytes.substr(0, head.size())), Hex(head));

    Envelope received;
    ASSERT_TRUE(received.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(static_cast<int>(received.payload_case()), c.field);
    EXPECT_EQ(received.protocol_version(), 1U);
    EXPECT_EQ(received.request_id(), sent.request_id());
    // Writing the parsed envelope back out gives the same bytes, so nothing was lost or reordered
    // on the way through.
    EXPECT_EQ(Hex(received.SerializeAsString()), Hex(bytes));
  }
  // The case list is contiguous from 10 to 46, one case per message type.
  EXPECT_EQ(fields.size(), 37U);
  EXPECT_EQ(*fields.begin(), 10);
  EXPECT_EQ(*fields.rbegin(), 46);
}

TEST(EnvelopePayloads, EmptyPayloadOfEveryCaseKeepsItsCase) {
  for (const auto& c : kPayloadCases) {
    SCOPED_TRACE(c.name);
    // The zero byte is the length varint of an empty submessage: a payload present with no
    // content.
    const std::string bytes = LengthDelimitedTag(c.field) + '\0';
    Envelope envelope;
    ASSERT_TRUE(envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(static_cast<int>(envelope.payload_case()), c.field);
    // An empty payload is written back with its zero length, because setting a oneof member is
    // kept even when its fields are all defaults.
    EXPECT_EQ(Hex(envelope.SerializeAsString()), Hex(bytes));
  }
}

struct EncodingCase {
  const char* name;
  std::function<void(Envelope&)> build;
  const char* hex;
};

TEST(EnvelopeEncoding, KnownFramesHaveExactBytes) {
  const EncodingCase cases[] = {
      {"heartbeat sent at 1",
       [](Envelope& e) {
         e.set_protocol_version(1);
         e.mutable_heartbeat()->set_sent_at_ms(1);
       },
       "08 01 62 02 08 01"},
      {"heartbeat sent at 0 keeps the empty payload",
       [](Envelope& e) {
         e.set_protocol_version(1);
         e.mutable_heartbeat()->set_sent_at_ms(0);
       },
       "08 01 62 00"},
      {"payload 15 has a one-byte tag", [](Envelope& e) { e.mutable_message_send(); }, "7a 00"},
      {"payload 16 has a two-byte tag", [](Envelope& e) { e.mutable_message_event(); }, "82 01 00"},
      {"contact list request alone", [](Envelope& e) { e.mutable_contact_list_request(); },
       "aa 01 00"},
      {"own profile request is an empty payload", [](Envelope& e) { e.mutable_profile_get_request(); },
       "a2 02 00"},
      {"empty request id is not written",
       [](Envelope& e) {
         e.set_protocol_version(1);
         // An empty request_id is a proto3 scalar at its default, so it is left out entirely.
         e.set_request_id("");
       },
       "08 01"},
      {"frame fields in ascending order before the payload",
       [](Envelope& e) {
         // The setters run in reverse field order, but the serialized bytes follow field numbers,
         // with the payload at field 12 after the lower frame fields.
         e.mutable_heartbeat()->set_sent_at_ms(2);
         e.set_sequence_number(3);
         e.set_idempotency_key("k");
         e.set_event_id("e");
         e.set_request_id("r");
         e.set_protocol_version(1);
       },
       "08 01 12 01 72 1a 01 65 22 01 6b 28 03 62 02 08 02"},
      {"nothing set is nothing written", [](Envelope&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope;
    c.build(envelope);
    EXPECT_EQ(Hex(envelope.SerializeAsString()), c.hex);
  }
}

TEST(EnvelopeParsing, EmptyRequestIdOnTheWireEqualsAbsentOne) {
  const std::string with_empty = Bytes("08 01 12 00 62 00");
  Envelope envelope;
  ASSERT_TRUE(envelope.ParseFromArray(with_empty.data(), static_cast<int>(with_empty.size())));
  EXPECT_EQ(envelope.request_id(), "");
  // The empty id read from the wire is not written back, so an absent id and an empty one look the
  // same after a round trip.
  EXPECT_EQ(Hex(envelope.SerializeAsString()), "08 01 62 00");
}

TEST(EnvelopeParsing, LaterPayloadOfAnotherCaseReplacesTheEarlier) {
  struct Case {
    const char* hex;
    Envelope::PayloadCase expected;
    const char* reserialized;
  };
  // Protobuf parsing keeps the last member of a oneof it reads; when the same member appears
  // twice, the two submessages are merged field by field.
  const Case cases[] = {
      // heartbeat{sent_at_ms 5} then message_send{text "x"}
      {"62 02 08 05 7a 03 1a 01 78", Envelope::kMessageSend, "7a 03 1a 01 78"},
      // message_send{text "x"} then heartbeat{sent_at_ms 5}
      {"7a 03 1a 01 78 62 02 08 05", Envelope::kHeartbeat, "62 02 08 05"},
      // the same case twice is merged: message_id from the first, text from the second
      {"82 01 03 0a 01 6d 82 01 03 2a 01 74", Envelope::kMessageEvent, "82 01 06 0a 01 6d 2a 01 74"},
      // no payload field at all
      {"08 01", Envelope::PAYLOAD_NOT_SET, "08 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string bytes = Bytes(c.hex);
    Envelope envelope;
    ASSERT_TRUE(envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(envelope.payload_case(), c.expected);
    EXPECT_EQ(Hex(envelope.SerializeAsString()), c.reserialized);
  }
}

TEST(EnvelopeObject, SettingAnotherCaseReplacesThePayloadAndClearingDropsIt) {
  Envelope envelope;
  EXPECT_EQ(envelope.payload_case(), Envelope::PAYLOAD_NOT_SET);
  EXPECT_EQ(envelope.request_id(), "");
  // An unset payload reads as the shared default instance.
  EXPECT_EQ(&envelope.heartbeat(), &Heartbeat::default_instance());
  EXPECT_EQ(envelope.heartbeat().sent_at_ms(), 0);

  envelope.mutable_heartbeat()->set_sent_at_ms(9);
  // Asking for a mutable message_send switches the oneof case and discards the heartbeat together
  // with its value 9.
  envelope.mutable_message_send()->set_text("t");
  EXPECT_FALSE(envelope.has_heartbeat());
  EXPECT_TRUE(envelope.has_message_send());
  // The heartbeat reads as the default again, so the earlier 9 cannot come back.
  EXPECT_EQ(envelope.heartbeat().sent_at_ms(), 0);

  // Clear resets the case to not set and leaves nothing to serialize.
  envelope.Clear();
  EXPECT_EQ(envelope.payload_case(), Envelope::PAYLOAD_NOT_SET);
  EXPECT_EQ(envelope.SerializeAsString(), "");
}

TEST(EnvelopeParsing, ParseFromArrayClearsWhatTheEnvelopeHeldBefore) {
  Envelope envelope;
  envelope.set_request_id("old");
  envelope.mutable_heartbeat()->set_sent_at_ms(4);
  const std::string bytes = Bytes("08 01");
  // ParseFromArray clears the message before reading, unlike a merge, so the old id and heartbeat
  // do not survive into the parsed result.
  ASSERT_TRUE(envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(envelope.request_id(), "");
  EXPECT_EQ(envelope.payload_case(), Envelope::PAYLOAD_NOT_SET);
}

}  // namespace
}  // namespace zelk::protocol::v1
