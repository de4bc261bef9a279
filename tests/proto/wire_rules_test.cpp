// The encoding rules the client and the service both rely on, checked against the
// generated classes and the runtime actually linked.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proto/zelk_protocol.pb.h"
#include "tests/proto/wire_test_support.h"

namespace zelk::protocol::v1 {
namespace {

using testing::Bytes;
using testing::Hex;

template <typename Message>
bool Parse(Message& message, const std::string& bytes) {
  // ParseFromArray takes an int length, so the size is narrowed here; every buffer in these tests
  // is a few dozen bytes, far below the int limit.
  return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// One row of an encoding table: a label for SCOPED_TRACE, a lambda that builds and serializes one
// message, and the exact bytes expected, written as Hex prints them.
struct MessageBytes {
  const char* name;
  std::function<std::string()> encode;
  const char* hex;
};

// Singular scalars and strings equal to their default (empty, false, zero, the zero enum) are left
// out, while a sub-message that has been set is written even when it is empty.
TEST(WireDefaults, DefaultValuesAreNotWrittenAndMessagesAlwaysAre) {
  const MessageBytes cases[] = {
      {"explicit defaults in every kind of singular field",
       [] {
         // Setting every field to its default explicitly still encodes to no bytes at all, so
         // "set" and "unset" cannot be told apart on the wire for these fields.
         ProtocolError m;
         m.set_code("");
         m.set_message("");
         m.set_retryable(false);
         return m.SerializeAsString();
       },
       ""},
      {"retryable false leaves only the code",
       [] {
         ProtocolError m;
         m.set_code("c");
         return m.SerializeAsString();
       },
       "0a 01 63"},
      {"a declined decision has no field 2",
       [] {
         ContactAuthorizationDecision m;
         m.set_authorization_request_id("x");
         m.set_accept(false);
         return m.SerializeAsString();
       },
       "0a 01 78"},
      {"an authorization request with an empty message has only field 1",
       [] {
         // 100000 is the varint a0 8d 06: its low 7 bits 0x20 with the continuation bit give a0,
         // the next 7 bits 0x0d give 8d, and the remaining 6 gives 06.
         ContactAuthorizationSend m;
         m.set_recipient_uin(100000);
         return m.SerializeAsString();
       },
       "08 a0 8d 06"},
      {"the client's presence has no uin and no mobile flag",
       [] {
         PresenceUpdate m;
         m.set_status(PRESENCE_STATUS_AWAY);
         m.set_changed_at_ms(5);
         return m.SerializeAsString();
       },
       "10 03 20 05"},
      {"an unspecified presence has no field 2 either",
       [] {
         PresenceUpdate m;
         m.set_status(PRESENCE_STATUS_UNSPECIFIED);
         m.set_changed_at_ms(5);
         return m.SerializeAsString();
       },
       "20 05"},
      {"a message event with an empty text has no field 5",
       [] {
         MessageEvent m;
         m.set_message_id("m");
         m.set_sent_at_ms(1);
         return m.SerializeAsString();
       },
       "0a 01 6d 30 01"},
      {"a contact without a local alias has no field 3",
       [] {
         Contact m;
         m.set_uin(100000);
         m.set_display_name("d");
         m.set_presence(PRESENCE_STATUS_ONLINE);
         return m.SerializeAsString();
       },
       "08 a0 8d 06 12 01 64 20 02"},
      {"private visibility holds only the field",
       [] {
         ProfileFieldPrivacy m;
         m.set_field(PROFILE_FIELD_NICKNAME);
         m.set_visibility(PROFILE_VISIBILITY_PRIVATE);
         return m.SerializeAsString();
       },
       "08 02"},
      {"unspecified field with private visibility is an empty element",
       [] {
         ProfileUpdateRequest m;
         // add_privacy appends an element whose fields all hold their defaults, so it is written
         // as field 2 with length 0 rather than being dropped.
         m.add_privacy();
         return m.SerializeAsString();
       },
       "12 00"},
      {"an empty but set profile is still written",
       [] {
         ProfileEvent m;
         // mutable_profile marks the field present, which is why the result is tag 0a with a zero
         // length and not an empty string.
         m.mutable_profile();
         return m.SerializeAsString();
       },
       "0a 00"},
      {"spoken languages are separate records in order, empty ones included",
       [] {
         UserProfile m;
         m.add_spoken_language_ids("en");
         // Elements of a repeated string are never omitted, so the empty one still gets its own
         // tag and zero length.
         m.add_spoken_language_ids("");
         m.add_spoken_language_ids("de");
         return m.SerializeAsString();
       },
       "3a 02 65 6e 3a 00 3a 02 64 65"},
      {"an empty directory page is an empty message",
       [] { return DirectorySearchEvent().SerializeAsString(); }, ""},
      {"an empty contact list inside the envelope is tag and zero length",
       [] {
         Envelope m;
         m.mutable_contact_list_event();
         // The envelope tag needs two bytes: b2 01 is (0x32 + 1*128) = 178, which is field 22 with
         // wire type 2.
         return m.SerializeAsString();
       },
       "b2 01 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing hex text instead of raw bytes makes a failure print readable byte lists for both
    // sides.
    EXPECT_EQ(Hex(c.encode()), c.hex);
  }
}

TEST(WireDefaults, AbsentFieldsReadAsDefaults) {
  ContactAuthorizationDecision decision;
  ASSERT_TRUE(Parse(decision, Bytes("0a 01 78")));
  EXPECT_FALSE(decision.accept());

  ProtocolError error;
  ASSERT_TRUE(Parse(error, Bytes("0a 01 63")));
  EXPECT_FALSE(error.retryable());

  ProfileEvent without_profile;
  // Bytes 18 01 carry only field 3, so the profile sub-message never appears and has_profile stays
  // false; the next parse shows that a zero-length field 1 is enough to make it present.
  ASSERT_TRUE(Parse(without_profile, Bytes("18 01")));
  EXPECT_FALSE(without_profile.has_profile());
  ProfileEvent with_empty_profile;
  ASSERT_TRUE(Parse(with_empty_profile, Bytes("0a 00")));
  EXPECT_TRUE(with_empty_profile.has_profile());
}

// The client's hello is pinned byte for byte, so any change to field numbers, order or packing
// shows up here.
TEST(WireClientHello, HelloAsTheClientBuildsItIsExact) {
  ClientHello hello;
  hello.set_session_token("tok");
  hello.set_client_name("ZELK2 TUI");
  hello.set_client_version("0.2.02a");
  hello.set_platform(CLIENT_PLATFORM_LINUX);
  hello.set_authority_server_id("au");
  hello.set_route_id("ro");
  for (const auto capability :
       {PROTOCOL_CAPABILITY_ROUTE_PROBE_V1, PROTOCOL_CAPABILITY_ROUTE_DIAGNOSTICS_V1,
        PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1, PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1}) {
    // The four capabilities, added in this order, must come out as the packed run 01 02 03 04 in
    // the expected bytes.
    hello.add_capabilities(capability);
  }
  hello.set_safety_contract_version(1);
  hello.set_safety_contract_revision(1);
  EXPECT_EQ(Hex(hello.SerializeAsString()),
            "0a 03 74 6f 6b "                        // 1 session_token
            "12 09 5a 45 4c 4b 32 20 54 55 49 "      // 2 client_name
            "1a 07 30 2e 32 2e 30 32 61 "            // 3 client_version
            "28 05 "                                 // 5 platform; no field 4
            "32 02 61 75 "                           // 6 authority_server_id
            "3a 02 72 6f "                           // 7 route_id
            "42 04 01 02 03 04 "                     // 8 capabilities, packed
            "48 01 "                                 // 9
            "50 01");                                // 10
}

// Repeated numeric fields are written as one length-delimited record, but a parser must also
// accept one record per element and re-encode both inputs to the same packed form.
TEST(WirePacking, RepeatedNumbersAreWrittenPackedAndReadInBothForms) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reencode;
    const char* unpacked;
    const char* packed;
  };
  const Case cases[] = {
      {"client hello capabilities",
       [](const std::string& bytes) {
         ClientHello m;
         // Checking the element count and one value before re-encoding makes a parse that dropped
         // elements return "parse failed" instead of a shorter encoding.
         return Parse(m, bytes) && m.capabilities_size() == 4 && m.capabilities(3) == 4
                    ? m.SerializeAsString()
                    : std::string("parse failed");
       },
       "40 01 40 02 40 03 40 04", "42 04 01 02 03 04"},
      {"server hello capabilities with a zero and an unnamed value",
       [](const std::string& bytes) {
         // Element 0 is zero and element 2 is 7, showing that neither a default value nor a number
         // outside the named values is dropped from a repeated enum.
         ServerHello m;
         return Parse(m, bytes) && m.capabilities_size() == 3 && m.capabilities(0) == 0 &&
                        m.capabilities(2) == 7
                    ? m.SerializeAsString()
                    : std::string("parse failed");
       },
       "40 00 40 04 40 07", "42 03 00 04 07"},
      {"protocol error detail codes",
       [](const std::string& bytes) {
         ProtocolError m;
         // 300 needs two varint bytes (ac 02 = 0x2c + 2*128), so the packed record has length 3
         // for two elements.
         return Parse(m, bytes) && m.detail_codes_size() == 2 && m.detail_codes(1) == 300
                    ? m.SerializeAsString()
                    : std::string("parse failed");
       },
       "20 05 20 ac 02", "22 03 05 ac 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.reencode(Bytes(c.unpacked))), c.packed);
    // Re-encoding the packed input must be a fixed point: it comes back identical.
    EXPECT_EQ(Hex(c.reencode(Bytes(c.packed))), c.packed);
  }
}

TEST(WirePacking, MixedPackedAndUnpackedRecordsCollectAllElementsInOrder) {
  ServerHello hello;
  // The input is a packed record (4, 3), a single unpacked record (1) and another packed record
  // (1); all records of field 8 append to the same list in the order they arrive.
  ASSERT_TRUE(Parse(hello, Bytes("42 02 04 03 40 01 42 01 01")));
  ASSERT_EQ(hello.capabilities_size(), 4);
  EXPECT_EQ(hello.capabilities(0), PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1);
  EXPECT_EQ(hello.capabilities(1), PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1);
  EXPECT_EQ(hello.capabilities(2), PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
  EXPECT_EQ(hello.capabilities(3), PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
}

// Enum fields keep numbers that have no name, both when parsed and when set in code, and write
// them back unchanged.
TEST(WireEnums, UnnamedNumbersAreKeptAndWrittenBack) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reencode;
    const char* hex;
  };
  const Case cases[] = {
      {"presence 9",
       [](const std::string& bytes) {
         PresenceUpdate m;
         return Parse(m, bytes) && m.status() == 9 ? m.SerializeAsString() : std::string("lost");
       },
       "10 09"},
      {"visibility 3",
       [](const std::string& bytes) {
         ProfileFieldPrivacy m;
         return Parse(m, bytes) && m.visibility() == 3 ? m.SerializeAsString()
                                                       : std::string("lost");
       },
       "08 02 10 03"},
      {"ack kind 200 inside an envelope",
       [](const std::string& bytes) {
         Envelope m;
         // The acknowledgement is field 13 (tag 6a) and its kind 200 is the two-byte varint c8 01
         // (0x48 + 128).
         return Parse(m, bytes) && m.acknowledgement().kind() == 200 ? m.SerializeAsString()
                                                                     : std::string("lost");
       },
       "6a 03 08 c8 01"},
      {"a negative contact presence",
       [](const std::string& bytes) {
         Contact m;
         // A negative enum value is sign-extended to 64 bits, so -1 always takes the full ten
         // varint bytes.
         return Parse(m, bytes) && m.presence() == -1 ? m.SerializeAsString()
                                                      : std::string("lost");
       },
       "20 ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.reencode(Bytes(c.hex))), c.hex);
  }

  // An unnamed value can also be set by the client code and is written as given.
  PresenceUpdate update;
  // The cast lets code store a number with no name, and it serializes like any other value.
  update.set_status(static_cast<PresenceStatus>(9));
  EXPECT_EQ(Hex(update.SerializeAsString()), "10 09");
}

// Fields the envelope does not know are kept through parse and serialize, but they are always
// written after the known fields whatever order they arrived in.
TEST(WireUnknownFields, AreKeptAndWrittenBackAfterTheKnownFields) {
  struct Case {
    const char* name;
    const char* received;
    const char* written;
  };
  const Case cases[] = {
      {"envelope field 47 only", "f8 02 01", "f8 02 01"},
      {"envelope field 47 beside a payload", "08 01 62 02 08 05 f8 02 2a",
       "08 01 62 02 08 05 f8 02 2a"},
      {"unused envelope numbers 6 to 9 of every wire type",
       "30 01 39 01 02 03 04 05 06 07 08 42 02 68 69 4d 01 02 03 04",
       "30 01 39 01 02 03 04 05 06 07 08 42 02 68 69 4d 01 02 03 04"},
      {"unknown fields before known ones move behind them", "9a 06 01 7a 08 01",
       "08 01 9a 06 01 7a"},
      {"an unknown field inside a payload", "82 01 06 0a 01 6d 48 e7 07",
       "82 01 06 0a 01 6d 48 e7 07"},
      {"the unused presence field 3", "72 04 10 02 18 01", "72 04 10 02 18 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope;
    // Tag f8 02 is (0x78 + 2*128) = 376, field 47 with wire type 0; the varied cases cover unknown
    // numbers with each wire type.
    ASSERT_TRUE(Parse(envelope, Bytes(c.received)));
    EXPECT_EQ(Hex(envelope.SerializeAsString()), c.written);
  }

  Envelope only_unknown;
  ASSERT_TRUE(Parse(only_unknown, Bytes("f8 02 01")));
  // Unknown fields alone never select a payload, so the oneof still reports nothing set.
  EXPECT_EQ(only_unknown.payload_case(), Envelope::PAYLOAD_NOT_SET);
}

TEST(WireRepeatedFields, LaterSingularValuesWinAndRepeatedElementsCollect) {
  // request_id "a" then "b"; protocol_version 1 then 2; two contacts in separate payload
  // records of the same case, merged.
  Envelope envelope;
  // Bytes 12 = field 2, 08 = field 1; each appears twice, and field 22 appears twice with one
  // contact each.
  ASSERT_TRUE(Parse(envelope, Bytes("12 01 61 08 01 12 01 62 08 02 "
                                    "b2 01 04 0a 02 08 01 "
                                    "b2 01 04 0a 02 08 02")));
  // For a singular field the last value read wins: "b" and 2, not "a" and 1.
  EXPECT_EQ(envelope.request_id(), "b");
  EXPECT_EQ(envelope.protocol_version(), 2U);
  ASSERT_EQ(envelope.contact_list_event().contacts_size(), 2);
  EXPECT_EQ(envelope.contact_list_event().contacts(0).uin(), 1U);
  EXPECT_EQ(envelope.contact_list_event().contacts(1).uin(), 2U);

  // A sub-message field given twice is merged, not replaced.
  ProfileEvent event;
  // Field 1 arrives twice, first with nickname (field 3, tag 1a) and then with first_name (field
  // 4, tag 22); both survive because the second record merges into the first.
  ASSERT_TRUE(Parse(event, Bytes("0a 03 1a 01 6e 0a 03 22 01 66")));
  EXPECT_EQ(event.profile().nickname(), "n");
  EXPECT_EQ(event.profile().first_name(), "f");
}

// A valid frame of each shape, and the same frame with one string byte replaced by ff.
// The string sits at a different depth each time: in the envelope, in a payload, in a
// repeated string, in an element of a repeated message, in a sub-message.
TEST(WireUtf8, InvalidUtf8InAnyStringFieldFailsTheWholeParse) {
  struct Case {
    const char* name;
    const char* valid;
    const char* invalid;
  };
  // Each valid frame differs from its invalid twin by one byte; the last two pairs use well-formed
  // multi-byte sequences as the valid side so that only the validity of the sequence changes.
  const Case cases[] = {
      {"envelope request id", "08 01 12 01 61 62 00", "08 01 12 01 ff 62 00"},
      {"message event text", "82 01 08 0a 01 6d 18 01 2a 01 61", "82 01 08 0a 01 6d 18 01 2a 01 ff"},
      {"spoken language in a profile event", "aa 02 06 0a 04 3a 02 65 6e",
       "aa 02 06 0a 04 3a 02 65 ff"},
      {"nickname of a directory result", "ca 02 05 0a 03 12 01 61", "ca 02 05 0a 03 12 01 ff"},
      {"display name of a contact", "b2 01 05 0a 03 12 01 61", "b2 01 05 0a 03 12 01 ff"},
      {"protocol error message", "8a 01 03 12 01 61", "8a 01 03 12 01 ff"},
      {"client name of a session info", "ca 01 05 0a 03 12 01 61",
       "ca 01 05 0a 03 12 01 ff"},
      {"a lone surrogate encoded in three bytes", "8a 01 05 12 03 e2 82 ac",
       "8a 01 05 12 03 ed a0 80"},
      {"an overlong encoding of the slash", "8a 01 04 12 02 c3 a9", "8a 01 04 12 02 c0 af"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope;
    // The same envelope is reused, which works because each parse clears the message before
    // reading.
    EXPECT_TRUE(Parse(envelope, Bytes(c.valid)));
    // One bad string anywhere in the tree makes the whole parse return false.
    EXPECT_FALSE(Parse(envelope, Bytes(c.invalid)));
  }
}

// Serializing performs no such check: the ff byte is written as given and the call reports
// success.
TEST(WireUtf8, SerializingDoesNotRefuseInvalidUtf8AndWritesTheBytesAsGiven) {
  Envelope envelope;
  envelope.mutable_message_send()->set_text("\xff");
  std::string bytes;
  EXPECT_TRUE(envelope.SerializeToString(&bytes));
  EXPECT_EQ(Hex(bytes), "7a 03 1a 01 ff");
}

TEST(WireMalformed, BytesThatAreNoEnvelopeDoNotParse) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each case fails at the byte level: a varint or tag whose continuation bit runs off the end, a
  // varint of eleven bytes, lengths longer than the rest of the buffer or than the enclosing
  // record, field number 0, the unassigned wire types 6 and 7, an end-group marker with no open
  // group, and a length-delimited tag with no length.
  const Case cases[] = {
      {"truncated varint value", "08 81"},
      {"truncated tag", "82"},
      {"varint longer than ten bytes", "08 ff ff ff ff ff ff ff ff ff ff 01"},
      {"length past the end", "12 05 61 62"},
      {"payload length past the end", "62 05 08 01"},
      {"nested length past its parent", "82 01 03 2a 05 61"},
      {"field number zero", "00 01"},
      {"wire type 6", "0e"},
      {"wire type 7", "0f"},
      {"end group without a start", "0c"},
      {"tag without its length", "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope;
    // A fresh envelope per case keeps state from an earlier failed parse out of each check.
    EXPECT_FALSE(Parse(envelope, Bytes(c.hex)));
  }
}

}  // namespace
}  // namespace zelk::protocol::v1
