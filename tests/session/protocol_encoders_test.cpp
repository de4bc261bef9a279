// The frames the client builds: their fields on the wire, their checks in order, and what they
// leave in the session's tables and the model.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/session/protocol_test_support.h"

namespace zelk::tui::testframes {
namespace {

// A parse failure is recorded as a test failure, but the envelope is still returned, so the
// caller's payload_case check fails next instead of the test stopping here.
v1::Envelope Parse(const std::string& frame) {
  v1::Envelope envelope;
  EXPECT_TRUE(envelope.ParseFromString(frame));
  return envelope;
}

// The length-delimited fields of a serialized message, by field number, in wire order.
std::multimap<int, std::string> StringFields(const std::string& bytes) {
  // Reads the raw protobuf wire format so later checks do not go through the generated accessors.
  // The tag's low three bits are the wire type and the rest is the field number.
  std::multimap<int, std::string> fields;
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  // ReadTag yields 0 at the end of input, which ends the loop.
  while (const std::uint32_t tag = input.ReadTag()) {
    const int number = static_cast<int>(tag >> 3);
    switch (tag & 7) {
      // Varints such as the UIN are read and dropped. Only length-delimited fields are collected.
      case 0: {
        std::uint64_t ignored = 0;
        EXPECT_TRUE(input.ReadVarint64(&ignored));
        break;
      }
      case 2: {
        std::uint32_t length = 0;
        std::string value;
        EXPECT_TRUE(input.ReadVarint32(&length));
        EXPECT_TRUE(input.ReadString(&value, static_cast<int>(length)));
        // The multimap keeps equal keys in insertion order, so a repeated field such as the spoken
        // languages comes back in wire order.
        fields.emplace(number, value);
        break;
      }
      // Any other wire type (fixed-width or group) stops the scan with a failure and returns what
      // was gathered so far.
      default:
        ADD_FAILURE() << "unexpected wire type in field " << number;
        return fields;
    }
  }
  return fields;
}

// Every single text field of a profile record with its wire field number in UserProfile.
struct ProfileTextColumn {
  // A pointer to member, so one table drives filling the record, checking the encoded bytes and
  // checking the decoded record.
  std::string ProfileRecord::*field;
  int wire_number;
};
// Holds 31 columns. Wire number 7 is left out because it is the repeated spoken-language field,
// checked on its own. Number 1 is the varint UIN, which is not a text column.
const ProfileTextColumn kProfileColumns[] = {
    {&ProfileRecord::public_email, 2},        {&ProfileRecord::nickname, 3},
    {&ProfileRecord::first_name, 4},          {&ProfileRecord::last_name, 5},
    {&ProfileRecord::gender, 6},              {&ProfileRecord::birth_date, 8},
    {&ProfileRecord::homepage, 9},            {&ProfileRecord::home_street_address, 10},
    {&ProfileRecord::home_city, 11},          {&ProfileRecord::home_state, 12},
    {&ProfileRecord::home_postal_code, 13},   {&ProfileRecord::home_country, 14},
    {&ProfileRecord::home_phone, 15},         {&ProfileRecord::home_fax, 16},
    {&ProfileRecord::home_cellular, 17},      {&ProfileRecord::work_company, 18},
    {&ProfileRecord::work_division_department, 19}, {&ProfileRecord::work_position, 20},
    {&ProfileRecord::work_occupation, 21},    {&ProfileRecord::work_city, 22},
    {&ProfileRecord::work_country, 23},       {&ProfileRecord::work_homepage, 24},
    {&ProfileRecord::social_linkedin, 25},    {&ProfileRecord::social_facebook, 26},
    {&ProfileRecord::social_x_twitter, 27},   {&ProfileRecord::social_instagram, 28},
    {&ProfileRecord::social_telegram, 29},    {&ProfileRecord::social_planet, 30},
    {&ProfileRecord::social_whatsapp, 31},    {&ProfileRecord::social_vk, 32},
    {&ProfileRecord::about, 33},
};

// A profile that passes every check, with a distinct value in each field the rules allow.
ProfileRecord FullProfile() {
  ProfileRecord profile;
  for (const ProfileTextColumn& column : kProfileColumns) {
    // Every column first gets a value derived from its wire number, for example "value-3" for
    // nickname. The columns that have format rules are then overwritten with valid values.
    profile.*column.field = "value-" + std::to_string(column.wire_number);
  }
  profile.public_email = "me@example.org";
  profile.gender = "female";
  profile.birth_date = "1990-02-03";
  profile.uin = kOwnUin;
  profile.spoken_language_ids = {"en", "pt-BR", "deu"};
  // A nonzero revision is required: a record with revision 0 is refused with "Reload the profile
  // before saving it."
  profile.revision = 41;
  profile.privacy = {{3, 2}, {1, 0}, {32, 1}};
  return profile;
}

using ProtocolEncodersTest = ProtocolSessionTest;

// The client hello is the one frame that may be encoded before the session is ready, and it
// carries no request, event or idempotency ID.
TEST_F(ProtocolEncodersTest, HelloCarriesTheIdentityAndNoRequestId) {
  const std::string frame = session.EncodeClientHello(kToken);
  ASSERT_FALSE(frame.empty());
  const v1::Envelope envelope = Parse(frame);
  EXPECT_EQ(envelope.protocol_version(), 1U);
  EXPECT_TRUE(envelope.request_id().empty());
  EXPECT_TRUE(envelope.event_id().empty());
  EXPECT_TRUE(envelope.idempotency_key().empty());
  EXPECT_EQ(envelope.sequence_number(), 0U);
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kClientHello);
  const v1::ClientHello& hello = envelope.client_hello();
  EXPECT_EQ(hello.session_token(), kToken);
  EXPECT_EQ(hello.client_name(), "ZELK2 Unix TUI");
  EXPECT_EQ(hello.client_version(), "0.2.02a");
  EXPECT_EQ(hello.platform(), v1::CLIENT_PLATFORM_LINUX);
  EXPECT_EQ(hello.authority_server_id(), kDefaultAuthorityHost);
  EXPECT_EQ(hello.route_id(), "primary");
  EXPECT_TRUE(hello.resume_after_event_id().empty());
  EXPECT_EQ(std::vector<int>(hello.capabilities().begin(), hello.capabilities().end()),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(hello.safety_contract_version(), 1U);
  EXPECT_EQ(hello.safety_contract_revision(), 1U);
  // The capability list is written packed.
  EXPECT_NE(hello.SerializeAsString().find(std::string("\x42\x04\x01\x02\x03\x04", 6)), std::string::npos);
  // Sending the hello does not make the session ready. Readiness waits for the server hello.
  EXPECT_FALSE(session.ready);
}

TEST_F(ProtocolEncodersTest, HelloRefusesMalformedTokensAndIdentity) {
  // The good token is 43 characters long. Each refused token below keeps that length while adding
  // one of '+', '/' or '=', or it is one character short or long.
  const std::string good_token(kToken);
  struct Case {
    const char* name;
    std::string token;
    std::function<void(ProtocolSessionConfig&)> change;
    bool accepted;
  };
  const auto keep = [](ProtocolSessionConfig&) {};
  // The length bounds are shown by neighbouring cases: a 64-byte version is accepted and 65
  // refused; a 128-byte route is accepted and 129 refused. Name and authority are refused when
  // empty or at 129 bytes.
  const Case cases[] = {
      {"42 characters", good_token.substr(1), keep, false},
      {"44 characters", good_token + "A", keep, false},
      {"plus", "+" + good_token.substr(1), keep, false},
      {"slash", good_token.substr(1) + "/", keep, false},
      {"padding", good_token.substr(1) + "=", keep, false},
      {"empty token", "", keep, false},
      {"version of 65 bytes", good_token, [](ProtocolSessionConfig& c) { c.client_version.assign(65, 'v'); }, false},
      {"version of 64 bytes", good_token, [](ProtocolSessionConfig& c) { c.client_version.assign(64, 'v'); }, true},
      {"empty version", good_token, [](ProtocolSessionConfig& c) { c.client_version.clear(); }, false},
      {"empty route", good_token, [](ProtocolSessionConfig& c) { c.route_id.clear(); }, false},
      {"route of 129 bytes", good_token, [](ProtocolSessionConfig& c) { c.route_id.assign(129, 'r'); }, false},
      {"route of 128 bytes", good_token, [](ProtocolSessionConfig& c) { c.route_id.assign(128, 'r'); }, true},
      {"empty name", good_token, [](ProtocolSessionConfig& c) { c.client_name.clear(); }, false},
      {"name of 129 bytes", good_token, [](ProtocolSessionConfig& c) { c.client_name.assign(129, 'n'); }, false},
      {"empty authority", good_token, [](ProtocolSessionConfig& c) { c.authority_server_id.clear(); }, false},
      {"authority of 129 bytes", good_token,
       [](ProtocolSessionConfig& c) { c.authority_server_id.assign(129, 'a'); }, false},
  };
  for (const Case& c : cases) {
    // Each case builds its own session from a modified copy of the default config, so a change
    // never leaks into the next case.
    ProtocolSessionConfig config = SessionConfig();
    c.change(config);
    ProtocolSession fresh(model, std::move(config));
    // Refusal is detected only by an empty frame, since EncodeClientHello has no error
    // out-parameter.
    EXPECT_EQ(!fresh.EncodeClientHello(c.token).empty(), c.accepted) << c.name;
  }
}

TEST_F(ProtocolEncodersTest, EverythingButTheHelloWaitsForTheServerHello) {
  // Starting from "stale" proves that each refusing encoder overwrites the error text rather than
  // leaving it untouched.
  std::string error = "stale";
  // These four encoders take no error string; before the server hello they only return an empty
  // frame.
  EXPECT_TRUE(session.EncodeHeartbeat(1700000000000).empty());
  EXPECT_TRUE(session.EncodePresenceUpdate(Presence::kAway, kRequestA, 1700000000000).empty());
  EXPECT_TRUE(session.EncodeProcessedAck(kAuthorizationId, kRequestA, 1700000000000).empty());
  EXPECT_TRUE(session.EncodeDeliveredAck("m-1", kRequestA, 1700000000000).empty());

  struct Case {
    const char* name;
    std::function<std::string(std::string&)> encode;
    std::string_view sentence;
  };
  DirectoryQuery query;
  query.uin = kAliceUin;
  query.page_size = 20;
  ProfileRecord profile = FullProfile();
  const Case cases[] = {
      {"profile get", [&](std::string& e) { return session.EncodeProfileGet(0, kRequestA, e); },
       "The profile request is invalid."},
      {"profile update", [&](std::string& e) { return session.EncodeProfileUpdate(profile, kRequestA, e); },
       "The profile update is invalid."},
      {"directory", [&](std::string& e) { return session.EncodeDirectorySearch(query, kRequestA, e); },
       "The directory search is invalid."},
      {"contact request",
       [&](std::string& e) { return session.EncodeContactRequest(kAliceUin, "hi", kRequestA, e); },
       "The contact request is invalid."},
      {"decision",
       [&](std::string& e) { return session.EncodeAuthorizationDecision(kAuthorizationId, true, kRequestA, e); },
       "The contact authorization decision is invalid."},
      // Readiness is checked before anything else, even malformed IDs.
      {"message", [&](std::string& e) { return session.EncodeMessageSend(kAliceUin, "hi", "x", "y", 0, e); },
       "The protocol session is not ready."},
  };
  // The model's description is captured before and compared after, to show that refused encodes
  // leave no trace in the model.
  const std::string before = Describe(model);
  for (const Case& c : cases) {
    error = "stale";
    EXPECT_TRUE(c.encode(error).empty()) << c.name;
    EXPECT_EQ(error, c.sentence) << c.name;
  }
  EXPECT_EQ(Describe(model), before);
  // Nothing refused before readiness may occupy a slot in either pending table.
  EXPECT_TRUE(session.pending_operations.empty());
  EXPECT_TRUE(session.pending_messages.empty());
}

TEST_F(ProtocolEncodersTest, HeartbeatCarriesTheTimeAndNoRequestId) {
  MakeReady();
  // A zero timestamp is refused even once the session is ready.
  EXPECT_TRUE(session.EncodeHeartbeat(0).empty());
  const v1::Envelope envelope = Parse(session.EncodeHeartbeat(1700000000123));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kHeartbeat);
  EXPECT_TRUE(envelope.request_id().empty());
  EXPECT_EQ(envelope.heartbeat().sent_at_ms(), 1700000000123);
}

TEST_F(ProtocolEncodersTest, PresenceMapsToTheWireListAndOfflineForEverythingElse) {
  MakeReady();
  // Presences 0, 1, 2, 5 and 7 map to named wire statuses. Out-of-list values 8, 9 and -1 are sent
  // as offline rather than refused.
  const struct {
    int presence;
    v1::PresenceStatus wire;
  } cases[] = {
      {0, v1::PRESENCE_STATUS_OFFLINE},   {1, v1::PRESENCE_STATUS_ONLINE},
      {2, v1::PRESENCE_STATUS_AWAY},      {5, v1::PRESENCE_STATUS_DO_NOT_DISTURB},
      {7, v1::PRESENCE_STATUS_INVISIBLE}, {8, v1::PRESENCE_STATUS_OFFLINE},
      {9, v1::PRESENCE_STATUS_OFFLINE},   {-1, v1::PRESENCE_STATUS_OFFLINE},
  };
  for (const auto& c : cases) {
    const std::string frame = session.EncodePresenceUpdate(static_cast<Presence>(c.presence), kRequestB, 42);
    const v1::Envelope envelope = Parse(frame);
    ASSERT_EQ(envelope.payload_case(), v1::Envelope::kPresenceUpdate) << c.presence;
    EXPECT_EQ(envelope.request_id(), kRequestB);
    EXPECT_EQ(envelope.presence_update().status(), c.wire) << c.presence;
    EXPECT_EQ(envelope.presence_update().changed_at_ms(), 42);
    // The client's own presence update leaves the UIN and the mobile flag unset.
    EXPECT_EQ(envelope.presence_update().uin(), 0U);
    EXPECT_FALSE(envelope.presence_update().mobile());
  }
  // A request ID that is not a UUID, or a zero timestamp, gives an empty frame.
  EXPECT_TRUE(session.EncodePresenceUpdate(Presence::kAway, "not-a-uuid", 42).empty());
  EXPECT_TRUE(session.EncodePresenceUpdate(Presence::kAway, kRequestB, 0).empty());
}

TEST_F(ProtocolEncodersTest, ProfileGetAsksForTheOwnOrAValidUin) {
  MakeReady();
  std::string error = "stale";
  // UIN 0 asks for the session's own profile.
  const v1::Envelope own = Parse(session.EncodeProfileGet(0, kRequestA, error));
  EXPECT_EQ(error, "");
  ASSERT_EQ(own.payload_case(), v1::Envelope::kProfileGetRequest);
  EXPECT_EQ(own.request_id(), kRequestA);
  EXPECT_EQ(own.profile_get_request().uin(), 0U);
  // The own-profile request is an empty payload on the wire.
  EXPECT_EQ(own.profile_get_request().ByteSizeLong(), 0U);
  // A successful get is recorded under its request ID, so the later response can be matched to it.
  EXPECT_EQ(session.pending_operations.at(std::string(kRequestA)).kind, OperationKind::kProfileGet);

  EXPECT_EQ(Parse(session.EncodeProfileGet(kBobUin, kRequestB, error)).profile_get_request().uin(), kBobUin);
  // Both 99999 and one past kMaxUin are refused with the same sentence.
  for (const std::uint64_t bad : {std::uint64_t{99999}, kMaxUin + 1}) {
    EXPECT_TRUE(session.EncodeProfileGet(bad, kRequestC, error).empty());
    EXPECT_EQ(error, "The profile request is invalid.");
  }
  // A request ID cut short of the canonical UUID form is refused.
  EXPECT_TRUE(session.EncodeProfileGet(0, "0A1B2C3D-0000-4000-8000", error).empty());
  // Only kRequestA and kRequestB were accepted, so exactly two operations are pending.
  EXPECT_EQ(session.pending_operations.size(), 2U);
}

TEST_F(ProtocolEncodersTest, OperationEncodersShareTheBoundOfPendingOperations) {
  MakeReady();
  std::string error;
  DirectoryQuery query;
  query.uin = kAliceUin;
  query.page_size = 20;
  const ProfileRecord profile = FullProfile();
  // The five operation encoders share one pending table, so every one of them is tested against
  // both a duplicate ID and a full table.
  const std::vector<std::function<std::string(std::string_view, std::string&)>> encoders = {
      [&](std::string_view id, std::string& e) { return session.EncodeProfileGet(kBobUin, id, e); },
      [&](std::string_view id, std::string& e) { return session.EncodeProfileUpdate(profile, id, e); },
      [&](std::string_view id, std::string& e) { return session.EncodeDirectorySearch(query, id, e); },
      [&](std::string_view id, std::string& e) { return session.EncodeContactRequest(kBobUin, "", id, e); },
      [&](std::string_view id, std::string& e) {
        return session.EncodeAuthorizationDecision(kAuthorizationId, false, id, e);
      },
  };
  // A request ID already pending is refused like a full table, by every operation encoder.
  ASSERT_FALSE(session.EncodeProfileGet(0, kRequestA, error).empty());
  for (const auto& encode : encoders) {
    // A duplicate request ID is reported with the same sentence as a full table.
    EXPECT_TRUE(encode(kRequestA, error).empty());
    EXPECT_EQ(error, "Too many profile or directory operations are pending.");
  }
  // Each encoder fills the table in turn up to 128 entries.
  for (std::uint64_t n = 1; session.pending_operations.size() < kMaxAwaitedOperations; ++n) {
    ASSERT_FALSE(encoders[n % encoders.size()](NumberedUuid(n), error).empty()) << error;
  }
  // UUID 1000 was never used by the fill loop, so the refusals below can only come from the bound.
  const std::string fresh = NumberedUuid(1000);
  for (const auto& encode : encoders) {
    EXPECT_TRUE(encode(fresh, error).empty());
    EXPECT_EQ(error, "Too many profile or directory operations are pending.");
  }
  // Content is checked before the bound.
  EXPECT_TRUE(session.EncodeContactRequest(kOwnUin, "", fresh, error).empty());
  EXPECT_EQ(error, "The contact request is invalid.");
  // None of the refused attempts added an entry.
  EXPECT_EQ(session.pending_operations.size(), kMaxAwaitedOperations);
}

TEST_F(ProtocolEncodersTest, ProfileUpdateWritesEveryFieldUnderItsWireNumber) {
  MakeReady();
  std::string error;
  const ProfileRecord profile = FullProfile();
  const v1::Envelope envelope = Parse(session.EncodeProfileUpdate(profile, kRequestA, error));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kProfileUpdateRequest) << error;
  const v1::ProfileUpdateRequest& request = envelope.profile_update_request();
  EXPECT_EQ(request.revision(), 41U);
  EXPECT_EQ(request.profile().uin(), kOwnUin);

  // The profile is reserialized and read back by wire number. This proves each column reaches its
  // exact field number, independent of the generated accessor names.
  const std::multimap<int, std::string> wire = StringFields(request.profile().SerializeAsString());
  for (const ProfileTextColumn& column : kProfileColumns) {
    // Each column must appear exactly once, which catches a value written twice or under the wrong
    // number.
    ASSERT_EQ(wire.count(column.wire_number), 1U) << column.wire_number;
    EXPECT_EQ(wire.find(column.wire_number)->second, profile.*column.field) << column.wire_number;
  }
  std::vector<std::string> languages;
  // Wire field 7 carries the spoken languages, one entry per language, and they must keep the
  // record's order.
  for (auto [it, end] = wire.equal_range(7); it != end; ++it) languages.push_back(it->second);
  EXPECT_EQ(languages, profile.spoken_language_ids);

  ASSERT_EQ(request.privacy_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<std::uint32_t>(request.privacy(i).field()), profile.privacy[i].field);
    EXPECT_EQ(static_cast<std::uint32_t>(request.privacy(i).visibility()), profile.privacy[i].visibility);
  }
  EXPECT_EQ(session.pending_operations.at(std::string(kRequestA)).kind, OperationKind::kProfileUpdate);
  // A copy of the submitted record is kept under the request ID alongside the pending operation.
  EXPECT_EQ(session.pending_profile_updates.at(std::string(kRequestA)).nickname, profile.nickname);
}

TEST_F(ProtocolEncodersTest, ProfileUpdateKeepsTheValidatorsSentence) {
  MakeReady();
  struct Case {
    const char* name;
    std::function<void(ProfileRecord&)> change;
    std::string_view sentence;
  };
  // Each case breaks exactly one rule of an otherwise valid profile, so the sentence returned must
  // be that rule's own.
  const Case cases[] = {
      {"never loaded", [](ProfileRecord& p) { p.revision = 0; }, "Reload the profile before saving it."},
      {"someone else's", [](ProfileRecord& p) { p.uin = kAliceUin; }, "The profile UIN is invalid."},
      {"gender", [](ProfileRecord& p) { p.gender = "Male"; }, "Gender must be empty, male, or female."},
      {"privacy", [](ProfileRecord& p) { p.privacy.push_back({33, 0}); }, "The profile privacy map is invalid."},
  };
  for (const Case& c : cases) {
    ProfileRecord profile = FullProfile();
    c.change(profile);
    std::string error = "stale";
    EXPECT_TRUE(session.EncodeProfileUpdate(profile, kRequestA, error).empty()) << c.name;
    EXPECT_EQ(error, c.sentence) << c.name;
  }
  // A record without a UIN is saved as the own profile.
  ProfileRecord anonymous = FullProfile();
  anonymous.uin = 0;
  std::string error = "stale";
  EXPECT_FALSE(session.EncodeProfileUpdate(anonymous, kRequestB, error).empty());
  EXPECT_EQ(error, "");
  // The refused cases added nothing, so only the anonymous save is pending in both tables.
  EXPECT_EQ(session.pending_operations.size(), 1U);
  EXPECT_EQ(session.pending_profile_updates.size(), 1U);
}

TEST_F(ProtocolEncodersTest, DirectorySearchCopiesTheQueryAndTrimsCriteria) {
  MakeReady();
  DirectoryQuery query;
  // Criterion keys are carried as profile field values. Their text values are trimmed, so "
  // \tzelda\r\n" becomes "zelda" and "female " becomes "female".
  query.criteria = {{2, " \tzelda\r\n"}, {5, "female "}, {7, "pt-BR"}};
  query.min_age = 18;
  query.max_age = 40;
  query.cursor = "page-2";
  query.page_size = 20;
  query.online_only = true;
  std::string error;
  const v1::Envelope envelope = Parse(session.EncodeDirectorySearch(query, kRequestA, error));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kDirectorySearchRequest) << error;
  const v1::DirectorySearchRequest& request = envelope.directory_search_request();
  // The query set no UIN, so the request carries 0.
  EXPECT_EQ(request.uin(), 0U);
  ASSERT_EQ(request.criteria_size(), 3);
  EXPECT_EQ(request.criteria(0).field(), v1::PROFILE_FIELD_NICKNAME);
  EXPECT_EQ(request.criteria(0).value(), "zelda");
  EXPECT_EQ(request.criteria(1).field(), v1::PROFILE_FIELD_GENDER);
  EXPECT_EQ(request.criteria(1).value(), "female");
  EXPECT_EQ(request.criteria(2).field(), v1::PROFILE_FIELD_SPOKEN_LANGUAGE);
  EXPECT_EQ(request.min_age(), 18U);
  EXPECT_EQ(request.max_age(), 40U);
  EXPECT_EQ(request.cursor(), "page-2");
  EXPECT_EQ(request.page_size(), 20U);
  EXPECT_TRUE(request.online_only());
  EXPECT_EQ(session.pending_operations.at(std::string(kRequestA)).kind, OperationKind::kDirectorySearch);

  // A query with a valid page size but no criteria is refused.
  DirectoryQuery empty;
  empty.page_size = 20;
  EXPECT_TRUE(session.EncodeDirectorySearch(empty, kRequestB, error).empty());
  EXPECT_EQ(error, "Enter at least one directory search criterion.");
  // A page size of 20 is accepted above; 51 is refused.
  query.page_size = 51;
  EXPECT_TRUE(session.EncodeDirectorySearch(query, kRequestB, error).empty());
  EXPECT_EQ(error, "The directory search bounds are invalid.");
}

TEST_F(ProtocolEncodersTest, ContactRequestChecksTheRecipientAndTrimsTheMessage) {
  MakeReady();
  std::string error;
  // Leading spaces and a trailing CR LF are trimmed from the note.
  const v1::Envelope envelope = Parse(session.EncodeContactRequest(kBobUin, "  let me in\r\n", kRequestA, error));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kContactAuthorizationSend) << error;
  EXPECT_EQ(envelope.contact_authorization_send().recipient_uin(), kBobUin);
  EXPECT_EQ(envelope.contact_authorization_send().message(), "let me in");
  EXPECT_EQ(session.pending_operations.at(std::string(kRequestA)).kind, OperationKind::kContactRequest);

  // The limit applies to the untrimmed text; an all-blank note goes out empty.
  EXPECT_FALSE(session.EncodeContactRequest(kBobUin, std::string(1024, ' '), kRequestB, error).empty());
  const struct {
    const char* name;
    std::uint64_t uin;
    std::string message;
  } refused[] = {
      {"own UIN", kOwnUin, "hi"},
      {"invalid UIN", 99999, "hi"},
      {"1025 bytes", kBobUin, std::string(1023, 'x') + "\r\n"},
      {"invalid UTF-8", kBobUin, "caf\xC3"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(session.EncodeContactRequest(c.uin, c.message, kRequestC, error).empty()) << c.name;
    EXPECT_EQ(error, "The contact request is invalid.") << c.name;
  }
  // Only kRequestA and the all-blank note under kRequestB were accepted.
  EXPECT_EQ(session.pending_operations.size(), 2U);
}

TEST_F(ProtocolEncodersTest, AuthorizationDecisionNeedsCanonicalIds) {
  MakeReady();
  std::string error;
  const v1::Envelope declined =
      Parse(session.EncodeAuthorizationDecision(kAuthorizationId, false, kRequestA, error));
  ASSERT_EQ(declined.payload_case(), v1::Envelope::kContactAuthorizationDecision) << error;
  EXPECT_EQ(declined.contact_authorization_decision().authorization_request_id(), kAuthorizationId);
  EXPECT_FALSE(declined.contact_authorization_decision().accept());
  // The pending entry also stores which authorization request was decided, so a later result can
  // be tied back to it.
  const AwaitedOperation& pending = session.pending_operations.at(std::string(kRequestA));
  EXPECT_EQ(pending.kind, OperationKind::kAuthorizationDecision);
  EXPECT_EQ(pending.authorization_request_id, kAuthorizationId);
  EXPECT_TRUE(Parse(session.EncodeAuthorizationDecision(kAuthorizationId, true, kRequestB, error))
                  .contact_authorization_decision()
                  .accept());

  // An authorization ID that is not a canonical UUID is refused, as is an empty request ID below.
  EXPECT_TRUE(session.EncodeAuthorizationDecision("req-1", true, kRequestC, error).empty());
  EXPECT_EQ(error, "The contact authorization decision is invalid.");
  EXPECT_TRUE(session.EncodeAuthorizationDecision(kAuthorizationId, true, "", error).empty());
  EXPECT_EQ(error, "The contact authorization decision is invalid.");
}

TEST_F(ProtocolEncodersTest, MessageSendQueuesTheMessageAndRemembersTheRequest) {
  MakeReadyWithContacts();
  // Selecting the recipient first is required; a send to an unselected contact is refused.
  ASSERT_TRUE(model.SelectContactByUin(kAliceUin, false));
  std::string error = "stale";
  const std::string frame = session.EncodeMessageSend(kAliceUin, "hello there", kClientIdA, kRequestA, 1234, error);
  ASSERT_FALSE(frame.empty()) << error;
  EXPECT_EQ(error, "");
  const v1::Envelope envelope = Parse(frame);
  EXPECT_EQ(envelope.request_id(), kRequestA);
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kMessageSend);
  EXPECT_EQ(envelope.message_send().client_message_id(), kClientIdA);
  EXPECT_EQ(envelope.message_send().recipient_uin(), kAliceUin);
  EXPECT_EQ(envelope.message_send().text(), "hello there");
  EXPECT_EQ(envelope.message_send().sent_at_ms(), 1234);

  // The message enters the model at once in the pending state, before any server acknowledgement.
  ASSERT_EQ(model.messages.size(), 1U);
  EXPECT_EQ(model.messages[0].client_message_id, kClientIdA);
  EXPECT_EQ(model.messages[0].sender_uin, kOwnUin);
  EXPECT_EQ(model.messages[0].recipient_uin, kAliceUin);
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kPending);
  // pending_messages maps the request ID to the client message ID, which lets a later
  // acknowledgement find the queued message.
  EXPECT_EQ(session.pending_messages.at(std::string(kRequestA)), kClientIdA);
}

TEST_F(ProtocolEncodersTest, MessageSendRefusalsComeInOrderAndChangeNothing) {
  v1::ServerHello hello = GoodHello();
  // A 10-byte negotiated limit keeps the size cases short.
  hello.set_max_message_bytes(10);
  MakeReady(hello);
  ASSERT_TRUE(Handle(StandardContactsFrame()).handled);
  ASSERT_TRUE(model.SelectContactByUin(kAliceUin, false));
  // This send takes kRequestD as a pending request ID and kClientIdB as a used client ID, for the
  // cases below.
  SendToAlice(kRequestD, kClientIdB);  // the client ID kClientIdB is now taken

  struct Case {
    const char* name;
    std::uint64_t recipient;
    std::string body;
    std::string client_id;
    std::string request_id;
    std::int64_t sent_at_ms;
    std::string_view sentence;
  };
  const std::string a(kClientIdA);
  const std::string r(kRequestA);
  // The cases pin the order of checks: IDs, timestamp, pending request, negotiated size, selected
  // recipient, empty body, used client ID, UTF-8. Where a case breaks two rules, the earlier rule
  // wins. A bad ID with time 0 gets the ID sentence. An 11-byte body to unselected Bob gets the
  // size sentence.
  const Case cases[] = {
      {"client ID", kAliceUin, "hi", "c-1", r, 5, "Message and request IDs must be canonical UUIDs."},
      {"request ID", kAliceUin, "hi", a, "r-1", 5, "Message and request IDs must be canonical UUIDs."},
      {"IDs before time", kAliceUin, "hi", a, "r-1", 0, "Message and request IDs must be canonical UUIDs."},
      {"time", kAliceUin, "hi", a, r, 0, "The message timestamp is invalid."},
      {"request pending", kAliceUin, "hi", a, std::string(kRequestD), 5,
       "Too many message operations are awaiting server acceptance."},
      {"over the negotiated limit", kAliceUin, "12345678901", a, r, 5,
       "The message exceeds the negotiated server limit."},
      {"limit before recipient", kBobUin, "12345678901", a, r, 5,
       "The message exceeds the negotiated server limit."},
      {"recipient not selected", kBobUin, "hi", a, r, 5, "Open the intended recipient before sending."},
      {"empty body", kAliceUin, "", a, r, 5, "A message cannot be empty."},
      {"client ID used", kAliceUin, "hi", std::string(kClientIdB), r, 5,
       "The client message ID is missing or already used."},
      {"invalid UTF-8", kAliceUin, "\xFF", a, r, 5, "A message must contain valid UTF-8."},
  };
  const std::string before = Describe(model);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(session.EncodeMessageSend(c.recipient, c.body, c.client_id, c.request_id, c.sent_at_ms, error)
                    .empty())
        << c.name;
    EXPECT_EQ(error, c.sentence) << c.name;
  }
  // No refusal touched the model, and only the setup send is still pending.
  EXPECT_EQ(Describe(model), before);
  EXPECT_EQ(session.pending_messages.size(), 1U);

  // Exactly at the negotiated limit the message goes out.
  std::string error;
  // Ten bytes equals the limit and is accepted, so the bound is inclusive.
  EXPECT_FALSE(session.EncodeMessageSend(kAliceUin, "1234567890", a, r, 5, error).empty()) << error;
}

TEST_F(ProtocolEncodersTest, MessageSendStopsAt128AwaitingAcceptance) {
  MakeReadyWithContacts();
  for (std::uint64_t n = 1; n <= kMaxPendingMessageSends; ++n) {
    // Request IDs 1..128 and client IDs 5001..5128 never collide, so every send succeeds until the
    // bound.
    SendToAlice(NumberedUuid(n), NumberedUuid(5000 + n));
  }
  std::string error;
  EXPECT_TRUE(session.EncodeMessageSend(kAliceUin, "hi", kClientIdA, kRequestA, 5, error).empty());
  EXPECT_EQ(error, "Too many message operations are awaiting server acceptance.");
  // The refused send did not add a message to the model.
  EXPECT_EQ(model.messages.size(), kMaxPendingMessageSends);
  // An acceptance frees a slot.
  ASSERT_TRUE(Handle(AckFrame(NumberedUuid(1), v1::ACK_KIND_SERVER_ACCEPTED, "srv-1")).handled);
  EXPECT_FALSE(session.EncodeMessageSend(kAliceUin, "hi", kClientIdA, kRequestA, 5, error).empty()) << error;
}

TEST_F(ProtocolEncodersTest, EnvelopeLimitIsTheFixedFrameSize) {
  // Version (2 bytes) plus field 2 with a three-byte length: 6 bytes of framing.
  v1::Envelope envelope = ServiceEnvelope(std::string(65530, 'r'));
  // 65530 bytes of request ID plus 6 bytes of framing gives exactly 65536, which is accepted.
  EXPECT_EQ(EncodeEnvelope(envelope).size(), 65536U);
  // One more byte makes 65537 and the envelope is refused; the length prefix is still three bytes.
  envelope.set_request_id(std::string(65531, 'r'));
  EXPECT_TRUE(EncodeEnvelope(envelope).empty());
  // An envelope with nothing in it serializes to no bytes at all.
  EXPECT_TRUE(EncodeEnvelope(v1::Envelope()).empty());
  // The heartbeat of the wire conventions, byte for byte.
  v1::Envelope heartbeat = ServiceEnvelope();
  heartbeat.mutable_heartbeat()->set_sent_at_ms(1);
  EXPECT_EQ(EncodeEnvelope(heartbeat), std::string("\x08\x01\x62\x02\x08\x01", 6));
}

TEST_F(ProtocolEncodersTest, DeliveredAckOnlyOnceForAMessageAwaitingIt) {
  MakeReadyWithContacts();
  // No frame is produced before the message has arrived, since nothing is awaiting
  // acknowledgement.
  EXPECT_TRUE(session.EncodeDeliveredAck("srv-9", kRequestA, 5).empty());
  ASSERT_TRUE(Handle(IncomingFrame("srv-9")).handled);
  // A malformed request ID or a zero time is refused, and the message stays awaiting.
  EXPECT_TRUE(session.EncodeDeliveredAck("srv-9", "r", 5).empty());
  EXPECT_TRUE(session.EncodeDeliveredAck("srv-9", kRequestA, 0).empty());
  EXPECT_EQ(session.unacknowledged_message_ids.count("srv-9"), 1U);

  const v1::Envelope envelope = Parse(session.EncodeDeliveredAck("srv-9", kRequestA, 77));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kAcknowledgement);
  EXPECT_EQ(envelope.request_id(), kRequestA);
  EXPECT_EQ(envelope.acknowledgement().kind(), v1::ACK_KIND_RECIPIENT_DELIVERED);
  EXPECT_EQ(envelope.acknowledgement().target_id(), "srv-9");
  EXPECT_EQ(envelope.acknowledgement().acknowledged_at_ms(), 77);
  // A successful acknowledgement removes the ID from the awaiting set, which is why the repeat
  // below is refused.
  EXPECT_TRUE(session.unacknowledged_message_ids.empty());
  EXPECT_TRUE(session.EncodeDeliveredAck("srv-9", kRequestB, 78).empty());
}

TEST_F(ProtocolEncodersTest, ProcessedAckNamesTheAuthorizationRequest) {
  MakeReady();
  const v1::Envelope envelope = Parse(session.EncodeProcessedAck(kAuthorizationId, kRequestA, 77));
  ASSERT_EQ(envelope.payload_case(), v1::Envelope::kAcknowledgement);
  EXPECT_EQ(envelope.acknowledgement().kind(), v1::ACK_KIND_EVENT_PROCESSED);
  EXPECT_EQ(envelope.acknowledgement().target_id(), kAuthorizationId);
  // A target that is not a canonical authorization ID is refused, as is a zero time.
  EXPECT_TRUE(session.EncodeProcessedAck("srv-1", kRequestA, 77).empty());
  EXPECT_TRUE(session.EncodeProcessedAck(kAuthorizationId, kRequestA, 0).empty());
}

TEST(ProfileFromWireTest, ReadsEveryFieldFromItsWireNumber) {
  // A UserProfile written field by field, independent of the generated setters.
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream out(&stream);
    // Field 1 with wire type 0 is the UIN as a varint.
    out.WriteTag(1 << 3);
    out.WriteVarint64(kAliceUin);
    const auto write_text = [&](int number, const std::string& text) {
      // Shifting the number left by three and setting wire type 2 marks a length-delimited field.
      out.WriteTag(static_cast<std::uint32_t>(number << 3 | 2));
      out.WriteVarint32(static_cast<std::uint32_t>(text.size()));
      out.WriteString(text);
    };
    // Each column gets "w" followed by its wire number, so a field read from the wrong number
    // shows up as a mismatched value.
    for (const ProfileTextColumn& column : kProfileColumns) write_text(column.wire_number, "w" + std::to_string(column.wire_number));
    // Two entries under field 7 make the repeated languages field; their order must survive
    // decoding.
    write_text(7, "en");
    write_text(7, "fr");
  }
  // The CodedOutputStream and its stream are destroyed at the closing brace, which flushes
  // everything into bytes before it is parsed.
  v1::ProfileEvent event;
  ASSERT_TRUE(event.mutable_profile()->ParseFromString(bytes));
  event.set_revision(9);
  v1::ProfileFieldPrivacy* privacy = event.add_privacy();
  privacy->set_field(v1::PROFILE_FIELD_ABOUT);
  privacy->set_visibility(v1::PROFILE_VISIBILITY_CONTACTS);
  // The second privacy entry sets only its field, so its visibility decodes as 0.
  event.add_privacy()->set_field(v1::PROFILE_FIELD_NICKNAME);

  // Revision and privacy come from the event; the rest comes from the profile message.
  const ProfileRecord record = ProfileFromWire(event.profile(), event);
  EXPECT_EQ(record.uin, kAliceUin);
  for (const ProfileTextColumn& column : kProfileColumns) {
    EXPECT_EQ(record.*column.field, "w" + std::to_string(column.wire_number)) << column.wire_number;
  }
  EXPECT_EQ(record.spoken_language_ids, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(record.revision, 9U);
  ASSERT_EQ(record.privacy.size(), 2U);
  // The about field with contacts visibility is expected as 32 and 1, and nickname as 2.
  EXPECT_EQ(record.privacy[0].field, 32U);
  EXPECT_EQ(record.privacy[0].visibility, 1U);
  EXPECT_EQ(record.privacy[1].field, 2U);
  EXPECT_EQ(record.privacy[1].visibility, 0U);
}

TEST(PresenceFromWireTest, ShiftsTheWireListDownByOne) {
  // Wire values 0, 9 and -1 have no presence.
  EXPECT_FALSE(PresenceFromWire(0).has_value());
  EXPECT_FALSE(PresenceFromWire(9).has_value());
  EXPECT_FALSE(PresenceFromWire(-1).has_value());
  // Each wire value from 1 to 8 maps to the presence one below it, for example wire 3 to presence
  // 2.
  for (int wire = 1; wire <= 8; ++wire) {
    ASSERT_TRUE(PresenceFromWire(wire).has_value());
    EXPECT_EQ(static_cast<int>(*PresenceFromWire(wire)), wire - 1);
  }
}

}  // namespace
}  // namespace zelk::tui::testframes
