// Server frames: the bounds every frame must meet, the hello contract, and each payload the client
// applies to its model, with the exact texts the worker reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/session/protocol_test_support.h"

namespace zelk::tui::testframes {
namespace {

// The frame with an unknown length-delimited field 47 appended so that it is exactly size bytes
// long; unknown fields are kept by the parser and change nothing.
std::string PaddedTo(std::string frame, std::size_t size) {
  // Callers must pass a size at least the frame's length plus the tag and a length byte. The room
  // left is split into the two tag bytes, the varint length and the filler.
  const std::size_t room = size - frame.size();
  // Tag of field 47 (two bytes), then a length of one, two or three bytes, then the filler.
  std::size_t length_bytes = 1;
  while (room - 2 - length_bytes >= (std::size_t{1} << (7 * length_bytes))) ++length_bytes;
  // The loop above grows the length prefix until the filler fits in 7 bits per byte. For example,
  // with 200 bytes of room, 197 does not fit one byte but 196 fits two, so the filler is 196 bytes
  // and the prefix is the two bytes 0xC4 0x01.
  std::size_t filler = room - 2 - length_bytes;
  frame += "\xFA\x02";
  // Writes the filler length as a little-endian varint, seven bits per byte. Every byte except the
  // last has its continuation bit set.
  for (std::size_t i = 0; i < length_bytes; ++i) {
    const auto bits = static_cast<unsigned char>((filler >> (7 * i)) & 0x7F);
    frame += static_cast<char>(i + 1 < length_bytes ? (bits | 0x80) : bits);
  }
  frame.append(filler, 'p');
  // Checks that the prefix arithmetic produced exactly the requested size before the frame is
  // used.
  EXPECT_EQ(frame.size(), size);
  return frame;
}

using ProtocolFramesTest = ProtocolSessionTest;

// ---------------------------------------------------------------------------------------------
// Bounds of every frame

TEST_F(ProtocolFramesTest, FrameSizeIsCheckedAgainstTheNegotiatedLimit) {
  // An empty frame gets the same text as an oversized one, so the two cases share a single check.
  EXPECT_EQ(Handle("").text, "The server frame is empty or exceeds the negotiated limit.");
  // A null pointer with a nonzero length is refused with the size text rather than read.
  EXPECT_EQ(session.HandleServerFrame(nullptr, 4).text, "The server frame is empty or exceeds the negotiated limit.");
  // Before the hello the fixed limit holds: 65536 bytes pass the size check (and then are
  // refused only as data before the hello), one more byte does not.
  EXPECT_EQ(Handle(PaddedTo(HeartbeatFrame(1), 65536)).text, "The server sent application data before ServerHello.");
  // One byte over the pre-hello limit fails on size first, before the frame's content is looked
  // at.
  EXPECT_EQ(Handle(PaddedTo(HeartbeatFrame(1), 65537)).text,
            "The server frame is empty or exceeds the negotiated limit.");

  // A hello that lowers the frame limit to 1000 bytes, so the bound checked below is the
  // negotiated one and not the fixed 65536.
  v1::ServerHello hello = GoodHello();
  hello.set_max_frame_bytes(1000);
  MakeReady(hello);
  EXPECT_EQ(session.max_frame_bytes, 1000U);
  // A frame of exactly the negotiated size is accepted, so the limit is inclusive.
  const FrameResult at_limit = Handle(PaddedTo(HeartbeatFrame(1), 1000));
  EXPECT_TRUE(at_limit.handled);
  EXPECT_FALSE(at_limit.fatal);
  // One byte past the negotiated limit is fatal, with the same text as before the hello.
  const FrameResult over = Handle(PaddedTo(HeartbeatFrame(1), 1001));
  EXPECT_TRUE(over.fatal);
  EXPECT_EQ(over.text, "The server frame is empty or exceeds the negotiated limit.");
}

// Any frame that does not parse as a version-1 envelope is fatal and leaves the model untouched.
TEST_F(ProtocolFramesTest, OnlyWellFormedVersionOneFramesAreAccepted) {
  MakeReadyWithContacts();
  v1::Envelope version0 = ServiceEnvelope();
  version0.set_protocol_version(0);
  version0.mutable_heartbeat();
  // Copied from the version-0 envelope so that the heartbeat payload is kept and only the version
  // number differs.
  v1::Envelope version2 = version0;
  version2.set_protocol_version(2);
  // A message event whose text holds the byte FF: the whole frame fails to parse.
  std::string bad_utf8 = IncomingFrame("srv-1", "ab");
  // The replacement has the same length as the text it replaces, so the length prefixes in the
  // serialized bytes stay valid. Only the UTF-8 check in the parser can reject the frame.
  bad_utf8.replace(bad_utf8.find("ab"), 2, "a\xFF");
  // The cases are wrong versions 0 and 2, bytes that are not an envelope, a string that is not
  // UTF-8, and a message frame cut to 20 bytes.
  const std::string cases[] = {Serialize(version0), Serialize(version2), "\xFF\xFF\xFF", bad_utf8,
                               IncomingFrame("srv-2").substr(0, 20)};
  // Snapshot of the whole model, used to show that refused frames change nothing.
  const std::string before = Describe(model);
  for (const std::string& frame : cases) {
    const FrameResult result = Handle(frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(result.text, "The server frame is not valid protocol v1.");
  }
  EXPECT_EQ(Describe(model), before);
}

// The request ID, event ID and idempotency key each allow 128 bytes and refuse 129.
TEST_F(ProtocolFramesTest, MetadataFieldsAreBoundedTo128Bytes) {
  MakeReady();
  const std::function<void(v1::Envelope&, std::string)> setters[] = {
      [](v1::Envelope& e, std::string v) { e.set_request_id(std::move(v)); },
      [](v1::Envelope& e, std::string v) { e.set_event_id(std::move(v)); },
      [](v1::Envelope& e, std::string v) { e.set_idempotency_key(std::move(v)); },
  };
  // Each setter is tried on its own fresh envelope, so only one field is oversized at a time.
  for (const auto& set : setters) {
    v1::Envelope envelope = ServiceEnvelope();
    envelope.mutable_heartbeat();
    set(envelope, std::string(128, 'm'));
    // Handled again after the previous iteration's fatal result, so a fatal result does not by
    // itself stop this session object from taking later frames.
    EXPECT_TRUE(Handle(Serialize(envelope)).handled);
    set(envelope, std::string(129, 'm'));
    const FrameResult result = Handle(Serialize(envelope));
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, "The server frame metadata exceeds protocol bounds.");
  }
}

// ---------------------------------------------------------------------------------------------
// The hello

TEST_F(ProtocolFramesTest, GoodHelloMakesTheSessionReadyAndOnline) {
  // Every value here lies inside the ranges probed in the safety-contract test, so the hello is
  // accepted and its limits replace the defaults.
  v1::ServerHello hello = GoodHello();
  hello.set_heartbeat_interval_seconds(45);
  hello.set_max_frame_bytes(4096);
  hello.set_max_message_bytes(2000);
  const FrameResult result = Handle(HelloFrame(hello));
  EXPECT_TRUE(result.handled);
  EXPECT_FALSE(result.fatal);
  // The hello reports exactly one status line.
  EXPECT_EQ(result.status_texts, std::vector<std::string>{"The protocol session is ready."});
  EXPECT_TRUE(session.ready);
  EXPECT_EQ(session.heartbeat_interval_seconds, 45U);
  EXPECT_EQ(session.max_frame_bytes, 4096U);
  EXPECT_EQ(session.max_message_bytes, 2000U);
  EXPECT_EQ(model.connection_state, ConnectionState::kOnline);
  // The authority, access node and route shown in the model come from the accepted hello.
  EXPECT_EQ(model.authority, kDefaultAuthorityHost);
  EXPECT_EQ(model.access_node, kAccessNode);
  EXPECT_EQ(model.route, "primary");

  // A second hello is fatal, but the session that is already ready stays ready.
  const FrameResult again = Handle(HelloFrame(hello));
  EXPECT_TRUE(again.fatal);
  EXPECT_EQ(again.text, "The server sent a duplicate session hello.");
  EXPECT_TRUE(session.ready);
}

TEST_F(ProtocolFramesTest, HelloMustSatisfyTheSafetyContract) {
  // One change to an otherwise good hello, and whether the session must accept the result.
  struct Case {
    const char* name;
    std::function<void(v1::ServerHello&)> change;
    bool accepted;
  };
  // Builds a change that replaces the capability list. The values are captured by copy, so the
  // returned lambda outlives the vector passed in.
  const auto capabilities = [](std::vector<int> values) {
    return [values](v1::ServerHello& h) {
      h.clear_capabilities();
      for (int v : values) h.add_capabilities(static_cast<v1::ProtocolCapability>(v));
    };
  };
  // The inclusive ranges shown here are an access node of 1 to 128 bytes, a heartbeat of 5 to 90
  // seconds, and a frame limit of 1 to 65536. Field 10 accepts 7 but not 0, and field 9 accepts 0
  // but not 2. The capabilities must include 1, 3 and 4; order, repeats and the extra 7 are
  // allowed.
  const Case cases[] = {
      {"other UIN", [](v1::ServerHello& h) { h.set_uin(kAliceUin); }, false},
      {"other authority", [](v1::ServerHello& h) { h.set_authority_server_id("elsewhere.example"); }, false},
      {"other route", [](v1::ServerHello& h) { h.set_selected_route_id("secondary"); }, false},
      {"empty access node", [](v1::ServerHello& h) { h.clear_access_node_id(); }, false},
      {"access node of 129 bytes", [](v1::ServerHello& h) { h.set_access_node_id(std::string(129, 'n')); }, false},
      {"access node of 128 bytes", [](v1::ServerHello& h) { h.set_access_node_id(std::string(128, 'n')); }, true},
      {"field 9 is 2", [](v1::ServerHello& h) { h.set_safety_contract_version(2); }, false},
      {"field 9 is 0", [](v1::ServerHello& h) { h.set_safety_contract_version(0); }, true},
      {"field 10 is 0", [](v1::ServerHello& h) { h.set_safety_contract_revision(0); }, false},
      {"field 10 is 7", [](v1::ServerHello& h) { h.set_safety_contract_revision(7); }, true},
      {"heartbeat 4", [](v1::ServerHello& h) { h.set_heartbeat_interval_seconds(4); }, false},
      {"heartbeat 5", [](v1::ServerHello& h) { h.set_heartbeat_interval_seconds(5); }, true},
      {"heartbeat 90", [](v1::ServerHello& h) { h.set_heartbeat_interval_seconds(90); }, true},
      {"heartbeat 91", [](v1::ServerHello& h) { h.set_heartbeat_interval_seconds(91); }, false},
      {"frame limit 0", [](v1::ServerHello& h) { h.set_max_frame_bytes(0); }, false},
      {"frame limit 1", [](v1::ServerHello& h) { h.set_max_frame_bytes(1); }, true},
      {"frame limit 65537", [](v1::ServerHello& h) { h.set_max_frame_bytes(65537); }, false},
      {"message limit 0", [](v1::ServerHello& h) { h.set_max_message_bytes(0); }, false},
      {"message limit 16385", [](v1::ServerHello& h) { h.set_max_message_bytes(16385); }, false},
      {"capabilities 1 and 3", capabilities({1, 3}), false},
      {"capabilities 3 and 4", capabilities({3, 4}), false},
      {"capabilities 1 and 4", capabilities({1, 4}), false},
      {"capabilities 4, 3, 1, 1, 7", capabilities({4, 3, 1, 1, 7}), true},
  };
  // Each case gets a new model and session, so an accepted case cannot make a later one fail as a
  // duplicate hello.
  for (const Case& c : cases) {
    // The route matches the one GoodHello names, so only the single change in each case can cause
    // a refusal.
    AppModel fresh_model(kOwnUin, "Me", SessionRoute{std::string(kDefaultAuthorityHost), "", "primary"});
    ProtocolSession fresh(fresh_model, SessionConfig());
    v1::ServerHello hello = GoodHello();
    c.change(hello);
    const std::string frame = HelloFrame(hello);
    const FrameResult result = fresh.HandleServerFrame(frame.data(), frame.size());
    EXPECT_EQ(fresh.ready, c.accepted) << c.name;
    EXPECT_EQ(result.handled, c.accepted) << c.name;
    // A refused hello must not apply any of its values. The session keeps the defaults of 65536
    // bytes and 30 seconds, and the model stays offline.
    if (!c.accepted) {
      EXPECT_TRUE(result.fatal) << c.name;
      EXPECT_EQ(result.text, "The server hello does not satisfy the ZELK2 safety contract.") << c.name;
      EXPECT_EQ(fresh_model.connection_state, ConnectionState::kOffline) << c.name;
      EXPECT_EQ(fresh.max_frame_bytes, 65536U) << c.name;
      EXPECT_EQ(fresh.heartbeat_interval_seconds, 30U) << c.name;
    }
  }
}

TEST_F(ProtocolFramesTest, NothingButAnErrorIsAcceptedBeforeTheHello) {
  // An envelope with no payload at all counts as application data here too.
  v1::Envelope no_payload = ServiceEnvelope();
  const std::string frames[] = {IncomingFrame("srv-1"), AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "x"),
                                StandardContactsFrame(), HeartbeatFrame(1), Serialize(no_payload), RevokedFrame()};
  const std::string before = Describe(model);
  for (const std::string& frame : frames) {
    const FrameResult result = Handle(frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, "The server sent application data before ServerHello.");
  }
  // The model is checked after all the refused frames together, so none of them may leave a trace.
  EXPECT_EQ(Describe(model), before);
  EXPECT_FALSE(session.ready);

  // A protocol error ends the session with the server's message, or its code.
  const struct {
    // The serialized protocol-error frame for one case.
    std::string frame;
    // The text the session must report for that frame.
    std::string_view text;
  } errors[] = {
      {ProtocolErrorFrame("", "AUTH_FAILED", "The session token is not valid.", true), "The session token is not valid."},
      {ProtocolErrorFrame("", "AUTH_FAILED", "", false), "AUTH_FAILED"},
  };
  // Neither error asks to retry, even the one sent with the retry flag set, because no session
  // exists yet to resume.
  for (const auto& e : errors) {
    const FrameResult result = Handle(e.frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_FALSE(result.retry);
    EXPECT_EQ(result.text, e.text);
  }
}

// ---------------------------------------------------------------------------------------------
// Protocol errors

TEST_F(ProtocolFramesTest, ProtocolErrorsFindTheirRequest) {
  // Contacts are loaded so that messages to Alice can be sent.
  MakeReadyWithContacts();
  // Requests A and B each await a message, and request C below awaits an operation.
  SendToAlice(kRequestA, kClientIdA);
  SendToAlice(kRequestB, kClientIdB);
  std::string error;
  // A profile request for UIN 0, which is the own profile, left pending under request C.
  ASSERT_FALSE(session.EncodeProfileGet(0, kRequestC, error).empty());

  // A retryable error about a pending message: reconnect, the message failed but not rejected.
  FrameResult retry = Handle(ProtocolErrorFrame(kRequestA, "BUSY", "Try again later.", true));
  // A retryable error for a message asks for a reconnect rather than ending the session.
  EXPECT_TRUE(retry.retry);
  EXPECT_FALSE(retry.fatal);
  EXPECT_FALSE(retry.handled);
  EXPECT_EQ(retry.text, "Try again later.");
  // The client ID is not listed as rejected, because a retry leaves the message free to be sent
  // again.
  EXPECT_TRUE(retry.rejected_client_ids.empty());
  // The message is marked failed and dropped from the pending map, so a later frame naming request
  // A finds nothing.
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kFailed);
  EXPECT_EQ(session.pending_messages.count(std::string(kRequestA)), 0U);

  // A final error about a pending message: the message is rejected for good.
  FrameResult rejected = Handle(ProtocolErrorFrame(kRequestB, "FORBIDDEN", "", false));
  // A final error for a message ends the session, unlike the retryable one.
  EXPECT_TRUE(rejected.fatal);
  EXPECT_FALSE(rejected.retry);
  // With no message text, the code is reported instead.
  EXPECT_EQ(rejected.text, "FORBIDDEN");
  // A final error reports the client ID of the rejected message so that the caller can act on it.
  EXPECT_EQ(rejected.rejected_client_ids, std::vector<std::string>{std::string(kClientIdB)});
  EXPECT_EQ(model.messages[1].delivery_state, DeliveryState::kFailed);

  // An error about a pending operation is only reported, whatever it says about retrying.
  FrameResult operation = Handle(ProtocolErrorFrame(kRequestC, "", "", false));
  // An operation error is handled without ending the session, even though the retry flag plays no
  // part here.
  EXPECT_TRUE(operation.handled);
  EXPECT_FALSE(operation.fatal);
  EXPECT_FALSE(operation.retry);
  // An empty code and message give a fixed sentence for the status line.
  EXPECT_EQ(operation.status_texts, std::vector<std::string>{"The requested operation failed."});
  // The operation is removed from the pending set once its error arrives.
  EXPECT_TRUE(session.pending_operations.empty());

  // An error that answers nothing pending decides between reconnecting and ending.
  FrameResult unknown_retry = Handle(ProtocolErrorFrame(kRequestD, "", "Overloaded.", true));
  EXPECT_TRUE(unknown_retry.retry);
  EXPECT_FALSE(unknown_retry.fatal);
  FrameResult unknown_final = Handle(ProtocolErrorFrame(kRequestD, "GONE", "", false));
  EXPECT_TRUE(unknown_final.fatal);
  // With an empty message, the code is used as the fatal text.
  EXPECT_EQ(unknown_final.text, "GONE");
}

// A refused request for another user's profile is kept with the refusal's sentence for the view
// that waits for it (the own profile's refusal is the status line's alone); asking for that user
// again, or the profile arriving, forgets it.
TEST_F(ProtocolFramesTest, ARefusedContactProfileIsKeptUntilAskedForAgainOrLoaded) {
  // The first request asks for UIN 0, the own profile, whose refusal is not kept for a view.
  MakeReady();
  std::string error;
  ASSERT_FALSE(session.EncodeProfileGet(0, kRequestA, error).empty());
  Handle(ProtocolErrorFrame(kRequestA, "NOT_FOUND", "", false));
  // The own profile's refusal leaves the kept UIN at 0.
  EXPECT_EQ(model.refused_profile_uin, 0U);

  ASSERT_FALSE(session.EncodeProfileGet(kAliceUin, kRequestB, error).empty());
  // A refusal for another user carries the server's message both to the status line and to the
  // kept refusal.
  const FrameResult refused = Handle(ProtocolErrorFrame(kRequestB, "NOT_FOUND", "No such user.", false));
  EXPECT_EQ(refused.status_texts, std::vector<std::string>{"No such user."});
  EXPECT_EQ(model.refused_profile_uin, kAliceUin);
  EXPECT_EQ(model.profile_refusal, "No such user.");

  // Encoding a new request for the same user already forgets the kept refusal, before any answer
  // arrives.
  ASSERT_FALSE(session.EncodeProfileGet(kAliceUin, kRequestC, error).empty());
  EXPECT_EQ(model.refused_profile_uin, 0U) << "asked again: waiting for the new answer";
  Handle(ProtocolErrorFrame(kRequestC, "", "", false));
  // An error with no text is still kept, under the fixed fallback sentence.
  EXPECT_EQ(model.refused_profile_uin, kAliceUin);
  EXPECT_EQ(model.profile_refusal, "The requested operation failed.");

  // Request D was never sent, yet the profile still applies and clears the refusal.
  Handle(ProfileEventFrame(kRequestD, kAliceUin, "Al", 2, false));
  EXPECT_EQ(model.refused_profile_uin, 0U);
  EXPECT_TRUE(model.profile_refusal.empty());
}

// Two contacts' profiles asked for at once, answered out of order: the refusal kept for one is not
// forgotten when the other is asked for again or its profile arrives.
TEST_F(ProtocolFramesTest, ARefusalIsKeptWhileAnotherUsersProfileIsAskedForAndArrives) {
  // Requests A and B ask for Alice and Bob at the same time.
  MakeReadyWithContacts();
  std::string error;
  ASSERT_FALSE(session.EncodeProfileGet(kAliceUin, kRequestA, error).empty());
  ASSERT_FALSE(session.EncodeProfileGet(kBobUin, kRequestB, error).empty());
  Handle(ProtocolErrorFrame(kRequestA, "NOT_FOUND", "No such user.", false));
  ASSERT_EQ(model.refused_profile_uin, kAliceUin);

  // A new request for Bob must not clear the refusal kept for Alice.
  ASSERT_FALSE(session.EncodeProfileGet(kBobUin, kRequestC, error).empty());
  EXPECT_EQ(model.refused_profile_uin, kAliceUin) << "Bob's profile asked for again";
  // The answer to the earlier Bob request arrives while request C is still open.
  ASSERT_TRUE(Handle(ProfileEventFrame(kRequestB, kBobUin, "Bob", 2, false)).handled);
  ASSERT_TRUE(model.viewed_profile.has_value());
  EXPECT_EQ(model.viewed_profile->uin, kBobUin);
  // Bob's profile lands in the viewed slot, while the refusal kept for Alice stays.
  EXPECT_EQ(model.refused_profile_uin, kAliceUin) << "Bob's profile arrived";
  EXPECT_EQ(model.profile_refusal, "No such user.");
}

// An update's error clears both the kept profile and the pending operation, so nothing is left to
// match a later result.
TEST_F(ProtocolFramesTest, ProtocolErrorForAProfileUpdateDropsTheKeptProfile) {
  MakeReady();
  ProfileRecord profile;
  profile.uin = kOwnUin;
  profile.revision = 3;
  std::string error;
  // The update is kept under request A until an acknowledgement, result or error answers it.
  ASSERT_FALSE(session.EncodeProfileUpdate(profile, kRequestA, error).empty()) << error;
  const FrameResult result = Handle(ProtocolErrorFrame(kRequestA, "CONFLICT", "The profile changed meanwhile.", false));
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.status_texts, std::vector<std::string>{"The profile changed meanwhile."});
  EXPECT_TRUE(session.pending_profile_updates.empty());
  EXPECT_TRUE(session.pending_operations.empty());
}

// A code over 128 bytes or a message over 512 bytes makes the whole error invalid, and nothing in
// it is acted on.
TEST_F(ProtocolFramesTest, OversizedProtocolErrorsAreInvalid) {
  MakeReadyWithContacts();
  SendToAlice(kRequestA, kClientIdA);
  for (const std::string& frame : {ProtocolErrorFrame(kRequestA, std::string(129, 'c'), "", true),
                                   ProtocolErrorFrame(kRequestA, "", std::string(513, 'm'), true)}) {
    const FrameResult result = Handle(frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_FALSE(result.retry);
    EXPECT_EQ(result.text, "The server returned an invalid protocol error.");
  }
  // The pending message was left alone by both invalid errors.
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kPending);
  EXPECT_EQ(session.pending_messages.size(), 1U);
  // At exactly 128 and 512 bytes the error is valid, and its retry flag is honoured.
  EXPECT_TRUE(Handle(ProtocolErrorFrame(kRequestA, std::string(128, 'c'), std::string(512, 'm'), true)).retry);
}

// ---------------------------------------------------------------------------------------------
// Acknowledgements

TEST_F(ProtocolFramesTest, AcceptanceMatchesOperationsThenMessagesThenNothing) {
  // When one request ID awaits both an operation and a message, an acceptance settles the
  // operation first.
  MakeReadyWithContacts();
  // One request ID awaiting both an operation and a message.
  SendToAlice(kRequestA, kClientIdA);
  std::string error;
  // The contact request goes under the same request ID as the message to Alice.
  ASSERT_FALSE(session.EncodeContactRequest(kStrangerUin, "", kRequestA, error).empty()) << error;

  // The first acceptance goes to the contact request and leaves the message pending.
  const FrameResult first = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-1"));
  EXPECT_TRUE(first.handled);
  EXPECT_EQ(first.status_texts, std::vector<std::string>{"The contact request is awaiting authorization."});
  EXPECT_TRUE(first.accepted_messages.empty());
  EXPECT_TRUE(session.pending_operations.empty());
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kPending);

  // The same acceptance again now finds only the message and gives it the server ID.
  const FrameResult second = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-1"));
  EXPECT_TRUE(second.handled);
  ASSERT_EQ(second.accepted_messages.size(), 1U);
  // Each accepted pair is the client ID and the server-assigned ID.
  EXPECT_EQ(second.accepted_messages[0], std::make_pair(std::string(kClientIdA), std::string("srv-1")));
  EXPECT_EQ(model.messages[0].server_message_id, "srv-1");
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kServerAccepted);
  EXPECT_TRUE(session.pending_messages.empty());

  const std::string before = Describe(model);
  // A third acceptance matches nothing. It is still handled, but changes nothing.
  const FrameResult third = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-1"));
  EXPECT_TRUE(third.handled);
  EXPECT_FALSE(third.fatal);
  EXPECT_TRUE(third.accepted_messages.empty());
  EXPECT_TRUE(third.status_texts.empty());
  EXPECT_EQ(Describe(model), before);

  // A protocol error looks at messages first.
  SendToAlice(kRequestB, kClientIdB);
  // Request B now awaits both a message and the own profile.
  ASSERT_FALSE(session.EncodeProfileGet(0, kRequestB, error).empty());
  // The error takes the message first and leaves the operation pending.
  EXPECT_TRUE(Handle(ProtocolErrorFrame(kRequestB, "", "Busy.", true)).retry);
  EXPECT_EQ(session.pending_operations.size(), 1U);
  EXPECT_TRUE(session.pending_messages.empty());
}

// An accepted authorization decision removes the request it answered, but only once the service
// acknowledges it.
TEST_F(ProtocolFramesTest, AcceptedAuthorizationDecisionRemovesTheAnsweredRequest) {
  MakeReady();
  // An incoming authorization request puts one entry into the pending list.
  ASSERT_TRUE(Handle(AuthorizationEventFrame(kAuthorizationId, kStrangerUin, "Zed", "add me")).handled);
  ASSERT_EQ(model.pending_requests.size(), 1U);
  std::string error;
  ASSERT_FALSE(session.EncodeAuthorizationDecision(kAuthorizationId, true, kRequestA, error).empty());
  // Until the service accepts the decision the request stays listed.
  EXPECT_EQ(model.pending_requests.size(), 1U);
  // The acceptance of the decision is what removes the listed request.
  const FrameResult result = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "op-1"));
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.status_texts,
            std::vector<std::string>{"The contact authorization decision was accepted by the service."});
  EXPECT_TRUE(model.pending_requests.empty());
}

// Acceptance alone does not settle a profile update; the kept profile waits for the result frame.
TEST_F(ProtocolFramesTest, AcceptanceOfAProfileUpdateKeepsTheProfileForItsResult) {
  MakeReady();
  ProfileRecord profile;
  profile.uin = kOwnUin;
  profile.nickname = "me";
  profile.revision = 3;
  std::string error;
  ASSERT_FALSE(session.EncodeProfileUpdate(profile, kRequestA, error).empty()) << error;
  const FrameResult accepted = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "op-1"));
  EXPECT_TRUE(accepted.handled);
  // The acceptance adds no status line of its own.
  EXPECT_TRUE(accepted.status_texts.empty());
  EXPECT_EQ(session.pending_profile_updates.size(), 1U);
  // The result still finds the kept profile.
  const FrameResult saved = Handle(ProfileUpdateResultFrame(kRequestA, 4));
  EXPECT_TRUE(saved.handled);
  ASSERT_TRUE(model.own_profile.has_value());
  EXPECT_EQ(model.own_profile->revision, 4U);
}

// An acceptance that would give a pending message a server ID already held by a stored message is
// fatal.
TEST_F(ProtocolFramesTest, AcceptanceThatCannotBeAppliedIsFatal) {
  MakeReadyWithContacts();
  // Stores an incoming message that holds the server ID srv-taken.
  ASSERT_TRUE(Handle(IncomingFrame("srv-taken")).handled);
  SendToAlice(kRequestA, kClientIdA);
  // The acceptance names srv-taken for the message under request A.
  const FrameResult result = Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-taken"));
  EXPECT_TRUE(result.fatal);
  EXPECT_EQ(result.text, "A server acceptance did not match a pending message.");
  // No accepted pair is reported when the acceptance cannot be applied.
  EXPECT_TRUE(result.accepted_messages.empty());
}

// A delivery acknowledgement is matched by its target server message ID, not by its request ID.
// Request B is never pending here.
TEST_F(ProtocolFramesTest, AcknowledgementTargetsAndKinds) {
  MakeReadyWithContacts();
  SendToAlice(kRequestA, kClientIdA);
  // After this acceptance the message to Alice carries the server ID srv-1.
  ASSERT_TRUE(Handle(AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-1")).handled);

  // An empty target or one of 129 bytes is refused.
  for (const std::string& target : {std::string(), std::string(129, 't')}) {
    const FrameResult result = Handle(AckFrame(kRequestB, v1::ACK_KIND_RECIPIENT_DELIVERED, target));
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, "The acknowledgement target is invalid.");
  }
  // Delivery of an unknown message: not handled, not fatal, nothing changes.
  const std::string before = Describe(model);
  // A delivery for a server ID no message has is neither applied nor fatal.
  const FrameResult unknown = Handle(AckFrame(kRequestB, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-404"));
  EXPECT_FALSE(unknown.handled);
  EXPECT_FALSE(unknown.fatal);
  EXPECT_EQ(Describe(model), before);
  // Kinds without effect are handled.
  for (const int kind : {0, 3, 9}) {
    // The values 0, 3 and 9 stand for kinds with no effect here. They are handled so that the
    // session does not end.
    const FrameResult result = Handle(AckFrame(kRequestB, static_cast<v1::AckKind>(kind), "srv-1"));
    EXPECT_TRUE(result.handled) << kind;
    EXPECT_EQ(Describe(model), before) << kind;
  }

  // The delivery moves the accepted message to delivered and reports its server ID.
  const FrameResult delivered = Handle(AckFrame(kRequestB, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-1"));
  EXPECT_TRUE(delivered.handled);
  EXPECT_EQ(delivered.delivered_message_ids, std::vector<std::string>{"srv-1"});
  EXPECT_EQ(model.messages[0].delivery_state, DeliveryState::kDelivered);
  // A second delivery finds nothing left to move.
  EXPECT_FALSE(Handle(AckFrame(kRequestB, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-1")).handled);
}

// ---------------------------------------------------------------------------------------------
// Presence and messages

TEST_F(ProtocolFramesTest, PresenceUpdatesApplyOnlyToKnownContactsAndNamedValues) {
  // Presence applies only to contacts already in the list and only to named status values;
  // anything else is ignored without ending the session.
  MakeReadyWithContacts();
  // The mobile flag is stored together with the presence.
  const FrameResult mobile = Handle(PresenceFrame(kBobUin, v1::PRESENCE_STATUS_FREE_FOR_CHAT, true));
  EXPECT_TRUE(mobile.handled);
  EXPECT_EQ(model.FindContact(kBobUin)->presence, Presence::kFreeForChat);
  EXPECT_TRUE(model.FindContact(kBobUin)->mobile);
  // With invisible presence the mobile flag is stored as false, even though the frame sets it.
  EXPECT_TRUE(Handle(PresenceFrame(kBobUin, v1::PRESENCE_STATUS_INVISIBLE, true)).handled);
  EXPECT_EQ(model.FindContact(kBobUin)->presence, Presence::kInvisible);
  EXPECT_FALSE(model.FindContact(kBobUin)->mobile);

  const std::string before = Describe(model);
  // The cases are a contact not in the list, status 0 and status 9. Each is skipped without a
  // fatal result.
  for (const std::string& frame : {PresenceFrame(kStrangerUin, v1::PRESENCE_STATUS_ONLINE, false),
                                   PresenceFrame(kBobUin, 0, false), PresenceFrame(kBobUin, 9, false)}) {
    const FrameResult result = Handle(frame);
    EXPECT_FALSE(result.handled);
    EXPECT_FALSE(result.fatal);
  }
  EXPECT_EQ(Describe(model), before);
}

TEST_F(ProtocolFramesTest, InvalidMessageEventsAreFatal) {
  // A message limit of 8 bytes makes the text bound easy to probe below.
  v1::ServerHello hello = GoodHello();
  hello.set_max_message_bytes(8);
  MakeReady(hello);
  // Contacts are loaded so that messages from Alice are not refused for an unknown sender.
  ASSERT_TRUE(Handle(StandardContactsFrame()).handled);
  // The canonical client ID shared by the cases, so that only the named field is wrong in each
  // one.
  const std::string c(kClientIdA);
  const struct {
    const char* name;
    v1::MessageEvent event;
  } cases[] = {
      {"no message ID", MessageEvent("", c, kAliceUin, kOwnUin, "hi")},
      {"message ID of 129 bytes", MessageEvent(std::string(129, 'm'), c, kAliceUin, kOwnUin, "hi")},
      {"client ID not canonical", MessageEvent("srv-1", "c-1", kAliceUin, kOwnUin, "hi")},
      {"empty text", MessageEvent("srv-1", c, kAliceUin, kOwnUin, "")},
      {"text over the negotiated limit", MessageEvent("srv-1", c, kAliceUin, kOwnUin, "123456789")},
      {"no time", MessageEvent("srv-1", c, kAliceUin, kOwnUin, "hi", 0)},
      {"negative time", MessageEvent("srv-1", c, kAliceUin, kOwnUin, "hi", -5)},
      {"from and to the own UIN", MessageEvent("srv-1", c, kOwnUin, kOwnUin, "hi")},
  };
  // The model must stay the same across all the invalid events.
  const std::string before = Describe(model);
  for (const auto& test : cases) {
    const FrameResult result = Handle(MessageFrame(test.event));
    EXPECT_TRUE(result.fatal) << test.name;
    EXPECT_EQ(result.text, "The server sent an invalid message event.") << test.name;
  }
  EXPECT_EQ(Describe(model), before);
  // No refused event is left waiting for an acknowledgement.
  EXPECT_TRUE(session.unacknowledged_message_ids.empty());

  // Bounds of the model itself: a sender that is not a valid UIN, a message between others.
  for (const v1::MessageEvent& event : {MessageEvent("srv-1", c, 99, kOwnUin, "hi"),
                                        MessageEvent("srv-1", c, kAliceUin, kBobUin, "hi")}) {
    const FrameResult result = Handle(MessageFrame(event));
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, "The incoming message violates local bounds.");
  }
  // The model's own refusals also leave it unchanged.
  EXPECT_EQ(Describe(model), before);
  // Exactly at the negotiated limit the message is taken.
  EXPECT_TRUE(Handle(MessageFrame(MessageEvent("srv-1", c, kAliceUin, kOwnUin, "12345678"))).handled);
}

TEST_F(ProtocolFramesTest, IncomingMessageIsAppliedAndAwaitsItsAcknowledgement) {
  MakeReadyWithContacts();
  // Bob's chat is selected, so a message from Alice counts as unread.
  ASSERT_TRUE(model.SelectContactByUin(kBobUin, false));
  // IncomingFrame gives a message from Alice to the own UIN.
  const FrameResult result = Handle(IncomingFrame("srv-1", "hello"));
  EXPECT_TRUE(result.handled);
  ASSERT_EQ(result.incoming_messages.size(), 1U);
  const ChatMessage& message = result.incoming_messages[0];
  EXPECT_EQ(message.server_message_id, "srv-1");
  EXPECT_EQ(message.client_message_id, kClientIdB);
  EXPECT_EQ(message.sender_uin, kAliceUin);
  EXPECT_EQ(message.recipient_uin, kOwnUin);
  EXPECT_EQ(message.body, "hello");
  EXPECT_EQ(message.unix_milliseconds, 1700000000000);
  // An incoming message is stored as already delivered.
  EXPECT_EQ(message.delivery_state, DeliveryState::kDelivered);
  ASSERT_EQ(model.messages.size(), 1U);
  EXPECT_EQ(model.FindContact(kAliceUin)->unread_count, 1U);
  // The server ID is kept until an acknowledgement is encoded for it.
  EXPECT_EQ(session.unacknowledged_message_ids.count("srv-1"), 1U);

  // A stranger's message creates a contact for the peer.
  EXPECT_TRUE(Handle(MessageFrame(MessageEvent("srv-2", kClientIdA, kStrangerUin, kOwnUin, "yo"))).handled);
  // A message from someone not in the list adds them as a contact.
  ASSERT_NE(model.FindContact(kStrangerUin), nullptr);
  // The fallback display name is built from the sender's UIN.
  EXPECT_EQ(model.FindContact(kStrangerUin)->display_name, "UIN 100009");
}

TEST_F(ProtocolFramesTest, CopyOfAnOwnMessageIsStoredAndAcknowledgedLikeAnyOther) {
  MakeReadyWithContacts();
  // A copy of a message the own user sent elsewhere arrives as an event from the own UIN.
  const FrameResult result = Handle(MessageFrame(MessageEvent("srv-own", kClientIdA, kOwnUin, kBobUin, "sent elsewhere")));
  EXPECT_TRUE(result.handled);
  ASSERT_EQ(result.incoming_messages.size(), 1U);
  EXPECT_EQ(result.incoming_messages[0].sender_uin, kOwnUin);
  EXPECT_EQ(result.incoming_messages[0].recipient_uin, kBobUin);
  // An own message does not add to the peer's unread count.
  EXPECT_EQ(model.FindContact(kBobUin)->unread_count, 0U);
  // The acknowledgement encodes, so the copy was recorded as awaiting one, like any other message.
  EXPECT_FALSE(session.EncodeDeliveredAck("srv-own", kRequestA, 5).empty());
}

TEST_F(ProtocolFramesTest, RepeatedDeliveryIsStoredOnceAndReportedEachTime) {
  MakeReadyWithContacts();
  ASSERT_TRUE(model.SelectContactByUin(kBobUin, false));
  // The same bytes are handled twice.
  const std::string frame = IncomingFrame("srv-1", "hello");
  const FrameResult first = Handle(frame);
  ASSERT_TRUE(first.handled);
  // Acknowledging the first copy clears its waiting entry before the repeat arrives.
  ASSERT_FALSE(session.EncodeDeliveredAck("srv-1", kRequestA, 5).empty());
  // The repeat is reported again to the caller, but not stored a second time.
  const FrameResult second = Handle(frame);
  EXPECT_TRUE(second.handled);
  ASSERT_EQ(second.incoming_messages.size(), 1U);
  EXPECT_EQ(second.incoming_messages[0].body, "hello");
  EXPECT_EQ(model.messages.size(), 1U);
  // The unread count stays at 1, so a repeat does not count twice.
  EXPECT_EQ(model.FindContact(kAliceUin)->unread_count, 1U);
  // It awaits its acknowledgement again.
  EXPECT_FALSE(session.EncodeDeliveredAck("srv-1", kRequestB, 5).empty());

  const struct {
    const char* name;
    v1::MessageEvent event;
  } changed[] = {
      {"body", MessageEvent("srv-1", kClientIdB, kAliceUin, kOwnUin, "HELLO")},
      {"client ID", MessageEvent("srv-1", kClientIdA, kAliceUin, kOwnUin, "hello")},
      {"sender", MessageEvent("srv-1", kClientIdB, kBobUin, kOwnUin, "hello")},
      {"recipient", MessageEvent("srv-1", kClientIdB, kAliceUin, kBobUin, "hello")},
      {"time", MessageEvent("srv-1", kClientIdB, kAliceUin, kOwnUin, "hello", 1700000000001)},
  };
  // Each changed field is tried on its own. The same server ID with any different field is fatal
  // and changes nothing.
  const std::string before = Describe(model);
  for (const auto& c : changed) {
    const FrameResult result = Handle(MessageFrame(c.event));
    EXPECT_TRUE(result.fatal) << c.name;
    EXPECT_EQ(result.text, "The server reused a message ID for different content.") << c.name;
  }
  EXPECT_EQ(Describe(model), before);
}

// At most 128 incoming messages may wait for acknowledgement at once.
TEST_F(ProtocolFramesTest, At128UnacknowledgedMessagesNoNewOneIsTaken) {
  MakeReadyWithContacts();
  // Fills all 128 places with srv-0 to srv-127, each using NumberedUuid(n + 1) as its client ID.
  for (int n = 0; n < 128; ++n) {
    ASSERT_TRUE(Handle(MessageFrame(MessageEvent("srv-" + std::to_string(n), NumberedUuid(n + 1), kAliceUin,
                                                 kOwnUin, "m")))
                    .handled);
  }
  const std::string before = Describe(model);
  // The 129th distinct ID is refused and leaves the model unchanged.
  const FrameResult new_one =
      Handle(MessageFrame(MessageEvent("srv-128", NumberedUuid(200), kAliceUin, kOwnUin, "m")));
  EXPECT_TRUE(new_one.fatal);
  EXPECT_EQ(new_one.text, "Too many incoming messages await durable persistence.");
  EXPECT_EQ(Describe(model), before);

  // A repeat of a message still awaiting its acknowledgement is taken ...
  EXPECT_TRUE(Handle(MessageFrame(MessageEvent("srv-5", NumberedUuid(6), kAliceUin, kOwnUin, "m"))).handled);
  // ... a repeat of an acknowledged one would need a 129th place.
  ASSERT_FALSE(session.EncodeDeliveredAck("srv-7", kRequestA, 5).empty());
  // srv-129 takes the freed place, bringing the count back to 128.
  ASSERT_TRUE(Handle(MessageFrame(MessageEvent("srv-129", NumberedUuid(201), kAliceUin, kOwnUin, "m"))).handled);
  // srv-7 no longer holds a place after its acknowledgement, so its repeat would make 129 and is
  // refused.
  const FrameResult repeat = Handle(MessageFrame(MessageEvent("srv-7", NumberedUuid(8), kAliceUin, kOwnUin, "m")));
  EXPECT_TRUE(repeat.fatal);
  EXPECT_EQ(repeat.text, "Too many incoming messages await durable persistence.");
}

// ---------------------------------------------------------------------------------------------
// Contacts and authorization

TEST_F(ProtocolFramesTest, ContactListReplacesTheContactsWhole) {
  // The list replaces all contacts at once. Rows keep their order, and groups are resolved from ID
  // to name.
  MakeReady();
  // A local alias takes the place of the contact's name for display.
  v1::Contact aliased = MakeContact(kAliceUin, "Alice", v1::PRESENCE_STATUS_ONLINE, "g1");
  aliased.set_local_alias("Al");
  aliased.set_mobile(true);
  aliased.set_birthday(true);
  // Bob has no group and invisible presence, so his mobile flag is not kept.
  v1::Contact hidden = MakeContact(kBobUin, "Bob", v1::PRESENCE_STATUS_INVISIBLE);
  hidden.set_mobile(true);
  // The offline contact's group g2 has an empty name, so it shows no group.
  v1::Contact offline = MakeContact(kStrangerUin, "Zed", v1::PRESENCE_STATUS_OFFLINE, "g2");
  offline.set_mobile(true);
  const FrameResult result =
      Handle(ContactListFrame({aliased, hidden, offline}, {MakeGroup("g1", "Friends"), MakeGroup("g2", "")}));
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.status_texts, std::vector<std::string>{"The contact list was synchronized."});
  ASSERT_EQ(model.contacts.size(), 3U);
  EXPECT_EQ(model.contacts[0].display_name, "Al");
  EXPECT_EQ(model.contacts[0].group, "Friends");
  EXPECT_EQ(model.contacts[0].presence, Presence::kOnline);
  EXPECT_TRUE(model.contacts[0].mobile);
  EXPECT_TRUE(model.contacts[0].birthday);
  EXPECT_EQ(model.contacts[1].display_name, "Bob");
  EXPECT_EQ(model.contacts[1].group, "");
  // Invisible, like offline below, drops the mobile flag.
  EXPECT_FALSE(model.contacts[1].mobile);
  EXPECT_EQ(model.contacts[2].group, "");
  EXPECT_FALSE(model.contacts[2].mobile);

  // An empty list empties the contacts.
  EXPECT_TRUE(Handle(ContactListFrame({})).handled);
  // An empty list is valid and leaves no contacts.
  EXPECT_TRUE(model.contacts.empty());
}

// One bad row or group refuses the whole list and keeps the old contacts.
TEST_F(ProtocolFramesTest, ContactListIsAllOrNothing) {
  MakeReadyWithContacts();
  // A valid row that comes first in each case, so a refusal cannot stop at the first row.
  const v1::Contact good = MakeContact(kStrangerUin, "Zed", v1::PRESENCE_STATUS_ONLINE);
  v1::Contact long_alias = MakeContact(kBobUin, "Bob", v1::PRESENCE_STATUS_AWAY);
  // Aliases, like display names, allow at most 256 bytes.
  long_alias.set_local_alias(std::string(257, 'a'));
  const struct {
    const char* name;
    std::vector<v1::Contact> contacts;
    std::vector<v1::ContactGroup> groups;
    std::string_view text;
  } cases[] = {
      {"empty group ID", {good}, {MakeGroup("", "x")}, "The contact group list is invalid."},
      {"group ID of 129 bytes", {good}, {MakeGroup(std::string(129, 'g'), "x")}, "The contact group list is invalid."},
      {"group name of 257 bytes", {good}, {MakeGroup("g1", std::string(257, 'n'))}, "The contact group list is invalid."},
      {"group twice", {good}, {MakeGroup("g1", "a"), MakeGroup("g1", "b")}, "The contact group list is invalid."},
      {"unspecified presence", {good, MakeContact(kBobUin, "Bob", v1::PRESENCE_STATUS_UNSPECIFIED)}, {},
       "The contact list contains an invalid row."},
      {"presence 9", {good, MakeContact(kBobUin, "Bob", static_cast<v1::PresenceStatus>(9))}, {},
       "The contact list contains an invalid row."},
      {"unknown group", {good, MakeContact(kBobUin, "Bob", v1::PRESENCE_STATUS_AWAY, "g9")}, {MakeGroup("g1", "a")},
       "The contact list contains an invalid row."},
      {"display name of 257 bytes", {good, MakeContact(kBobUin, std::string(257, 'b'), v1::PRESENCE_STATUS_AWAY)}, {},
       "The contact list contains an invalid row."},
      {"alias of 257 bytes", {good, long_alias}, {}, "The contact list contains an invalid row."},
      {"own UIN", {good, MakeContact(kOwnUin, "Me", v1::PRESENCE_STATUS_AWAY)}, {},
       "The contact list violates local bounds."},
      {"invalid UIN", {good, MakeContact(99, "Tiny", v1::PRESENCE_STATUS_AWAY)}, {},
       "The contact list violates local bounds."},
      {"UIN twice", {good, good}, {}, "The contact list violates local bounds."},
  };
  const std::string before = Describe(model);
  // Each case is checked against the same snapshot, so no case may leave a partial list.
  for (const auto& c : cases) {
    const FrameResult result = Handle(ContactListFrame(c.contacts, c.groups));
    EXPECT_TRUE(result.fatal) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(Describe(model), before) << c.name;
  }
}

TEST_F(ProtocolFramesTest, AuthorizationRequestsAreKeptAsPendingRequests) {
  MakeReady();
  // The last argument gives the time, 42, which is stored in unix milliseconds.
  const FrameResult result = Handle(AuthorizationEventFrame(kAuthorizationId, kStrangerUin, "Zed", "add me", 42));
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.status_texts, std::vector<std::string>{"A contact authorization request arrived."});
  ASSERT_EQ(model.pending_requests.size(), 1U);
  EXPECT_EQ(model.pending_requests[0].request_id, kAuthorizationId);
  EXPECT_EQ(model.pending_requests[0].uin, kStrangerUin);
  EXPECT_EQ(model.pending_requests[0].display_name, "Zed");
  EXPECT_EQ(model.pending_requests[0].message, "add me");
  EXPECT_EQ(model.pending_requests[0].unix_milliseconds, 42);

  const std::string before = Describe(model);
  // The refused cases are the ID req-1, a request from the own UIN, a time of 0, and the known ID
  // sent again with a changed message.
  for (const std::string& frame : {AuthorizationEventFrame("req-1", kStrangerUin, "Zed", "hi"),
                                   AuthorizationEventFrame(kRequestA, kOwnUin, "Me", "hi"),
                                   AuthorizationEventFrame(kRequestA, kStrangerUin, "Zed", "hi", 0),
                                   AuthorizationEventFrame(kAuthorizationId, kStrangerUin, "Zed", "changed", 42)}) {
    const FrameResult refused = Handle(frame);
    EXPECT_TRUE(refused.fatal);
    EXPECT_EQ(refused.text, "The contact authorization request is invalid.");
  }
  // The refused requests leave the list as it was.
  EXPECT_EQ(Describe(model), before);
}

TEST_F(ProtocolFramesTest, AuthorizationResultsAreReportedForAcknowledgement) {
  MakeReady();
  ASSERT_TRUE(Handle(AuthorizationEventFrame(kAuthorizationId, kStrangerUin, "Zed", "add me")).handled);
  // A result for a listed request removes it and reports its ID for acknowledgement.
  const FrameResult accepted = Handle(AuthorizationResultFrame(kAuthorizationId, kStrangerUin, "Zed", true));
  EXPECT_TRUE(accepted.handled);
  EXPECT_EQ(accepted.status_texts, std::vector<std::string>{"The contact request was accepted."});
  EXPECT_EQ(accepted.processed_authorization_ids, std::vector<std::string>{std::string(kAuthorizationId)});
  EXPECT_TRUE(model.pending_requests.empty());
  // A declined result for an ID that was never listed still gets its own status text.
  const FrameResult declined = Handle(AuthorizationResultFrame(kRequestB, kStrangerUin, "", false));
  EXPECT_EQ(declined.status_texts, std::vector<std::string>{"The contact request was not accepted."});

  // The refused cases are the ID req-1, UIN 99999 and a 257-byte name. None of them reports an ID.
  for (const std::string& frame : {AuthorizationResultFrame("req-1", kStrangerUin, "Zed", true),
                                   AuthorizationResultFrame(kRequestA, 99999, "Zed", true),
                                   AuthorizationResultFrame(kRequestA, kStrangerUin, std::string(257, 'z'), true)}) {
    const FrameResult result = Handle(frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, "The contact authorization result is invalid.");
    EXPECT_TRUE(result.processed_authorization_ids.empty());
  }
}

// Revocation ends the session, puts the connection in the error state and marks the contacts
// offline.
TEST_F(ProtocolFramesTest, RevokedSessionEndsWithAnError) {
  MakeReadyWithContacts();
  const FrameResult result = Handle(RevokedFrame());
  EXPECT_TRUE(result.fatal);
  EXPECT_EQ(result.text, "The current session was revoked.");
  EXPECT_EQ(model.connection_state, ConnectionState::kError);
  EXPECT_EQ(model.FindContact(kAliceUin)->presence, Presence::kOffline);
}

// ---------------------------------------------------------------------------------------------
// Profiles and the directory

TEST_F(ProtocolFramesTest, ProfileEventsStoreOwnAndViewedProfiles) {
  // Profile events go to the own slot or the viewed slot, and invalid ones change neither.
  MakeReady();
  std::string error;
  ASSERT_FALSE(session.EncodeProfileGet(0, kRequestA, error).empty());
  // The fifth argument is true for the own profile. The event also settles the pending request A.
  const FrameResult own = Handle(ProfileEventFrame(kRequestA, kOwnUin, "Captain", 7, true));
  EXPECT_TRUE(own.handled);
  EXPECT_EQ(own.status_texts, std::vector<std::string>{"Your profile was loaded."});
  ASSERT_TRUE(model.own_profile.has_value());
  EXPECT_EQ(model.own_profile->nickname, "Captain");
  EXPECT_EQ(model.own_profile->revision, 7U);
  EXPECT_TRUE(session.pending_operations.empty());

  // Applied even when nothing asked for it.
  const FrameResult viewed = Handle(ProfileEventFrame(kRequestB, kAliceUin, "Al", 2, false));
  EXPECT_EQ(viewed.status_texts, std::vector<std::string>{"The contact profile was loaded."});
  ASSERT_TRUE(model.viewed_profile.has_value());
  EXPECT_EQ(model.viewed_profile->uin, kAliceUin);

  // An event that has only a revision and no profile message.
  v1::Envelope without_profile = ServiceEnvelope(kRequestC);
  without_profile.mutable_profile_event()->set_revision(3);
  const struct {
    std::string frame;
    std::string_view text;
  } refused[] = {
      {Serialize(without_profile), "The server returned an empty profile."},
      {ProfileEventFrame(kRequestC, kAliceUin, "Al", 0, false), "The server returned a profile outside local bounds."},
      {ProfileEventFrame(kRequestC, kAliceUin, "Al", 3, true), "The server returned a profile outside local bounds."},
      {ProfileEventFrame(kRequestC, 0, "", 3, false), "The server returned a profile outside local bounds."},
  };
  // The refused events change neither profile slot.
  const std::string before = Describe(model);
  for (const auto& r : refused) {
    const FrameResult result = Handle(r.frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, r.text);
  }
  EXPECT_EQ(Describe(model), before);
}

TEST_F(ProtocolFramesTest, ProfileUpdateResultNeedsAKeptProfile) {
  MakeReady();
  // A result with no update kept for its request ID is fatal.
  const FrameResult unmatched = Handle(ProfileUpdateResultFrame(kRequestA, 4));
  EXPECT_TRUE(unmatched.fatal);
  EXPECT_EQ(unmatched.text, "The profile update result did not match a pending update.");

  // The UIN is left unset, but the saved profile below gets the own UIN.
  ProfileRecord profile;
  profile.nickname = "Captain";
  profile.revision = 3;
  std::string error;
  ASSERT_FALSE(session.EncodeProfileUpdate(profile, kRequestA, error).empty()) << error;
  // A result with revision 0 is refused and leaves the own profile empty.
  const FrameResult zero = Handle(ProfileUpdateResultFrame(kRequestA, 0));
  EXPECT_TRUE(zero.fatal);
  EXPECT_EQ(zero.text, "The profile update result did not match a pending update.");
  EXPECT_FALSE(model.own_profile.has_value());

  // The zero result did not use up the kept update, so this one still matches it.
  const FrameResult saved = Handle(ProfileUpdateResultFrame(kRequestA, 4));
  EXPECT_TRUE(saved.handled);
  EXPECT_EQ(saved.status_texts, std::vector<std::string>{"Your profile was saved."});
  ASSERT_TRUE(model.own_profile.has_value());
  EXPECT_EQ(model.own_profile->uin, kOwnUin);
  EXPECT_EQ(model.own_profile->revision, 4U);
  EXPECT_EQ(model.own_profile->nickname, "Captain");
  // A saved result clears both the kept update and its pending operation.
  EXPECT_TRUE(session.pending_profile_updates.empty());
  EXPECT_TRUE(session.pending_operations.empty());
}

TEST_F(ProtocolFramesTest, DirectoryPagesReplaceTheResults) {
  MakeReady();
  // The query asks for one UIN with a page size of 20.
  DirectoryQuery query;
  query.uin = kAliceUin;
  query.page_size = 20;
  std::string error;
  ASSERT_FALSE(session.EncodeDirectorySearch(query, kRequestA, error).empty()) << error;
  // The second row has presence 0 with visibility off, which is allowed and shown as offline.
  const FrameResult page = Handle(DirectoryFrame(kRequestA,
                                                 {DirectoryRow(kAliceUin, "Al", v1::PRESENCE_STATUS_AWAY, true),
                                                  DirectoryRow(kBobUin, "Bob", 0, false)},
                                                 "next-2"));
  EXPECT_TRUE(page.handled);
  EXPECT_EQ(page.status_texts, std::vector<std::string>{"Directory results were loaded."});
  ASSERT_EQ(model.directory_results.size(), 2U);
  EXPECT_EQ(model.directory_results[0].presence, Presence::kAway);
  EXPECT_TRUE(model.directory_results[0].presence_visible);
  EXPECT_EQ(model.directory_results[1].presence, Presence::kOffline);
  EXPECT_FALSE(model.directory_results[1].presence_visible);
  // The cursor for the next page is stored with the results.
  EXPECT_EQ(model.directory_cursor, "next-2");
  EXPECT_TRUE(session.pending_operations.empty());

  std::vector<v1::DirectoryResult> too_many;
  // 51 rows, each with its own UIN from kMinUin up, exceed the page bound on count alone.
  for (std::uint64_t n = 0; n < 51; ++n) too_many.push_back(DirectoryRow(kMinUin + n, "x", 0, false));
  const struct {
    std::string frame;
    std::string_view text;
  } refused[] = {
      {DirectoryFrame(kRequestB, {DirectoryRow(kAliceUin, "Al", v1::PRESENCE_STATUS_INVISIBLE, true)}),
       "A directory row contains invalid visible presence."},
      {DirectoryFrame(kRequestB, {DirectoryRow(kAliceUin, "Al", 0, true)}),
       "A directory row contains invalid visible presence."},
      {DirectoryFrame(kRequestB, too_many), "The directory results violate local bounds."},
      {DirectoryFrame(kRequestB, {DirectoryRow(kAliceUin, "a", 2, false), DirectoryRow(kAliceUin, "b", 2, false)}),
       "The directory results violate local bounds."},
      {DirectoryFrame(kRequestB, {}, std::string(257, 'c')), "The directory results violate local bounds."},
  };
  const std::string before = Describe(model);
  for (const auto& r : refused) {
    const FrameResult result = Handle(r.frame);
    EXPECT_TRUE(result.fatal);
    EXPECT_EQ(result.text, r.text);
  }
  // The refused pages leave the earlier results in place.
  EXPECT_EQ(Describe(model), before);

  // An empty page clears the results and reports that no users were found.
  const FrameResult empty = Handle(DirectoryFrame(kRequestC, {}));
  EXPECT_EQ(empty.status_texts, std::vector<std::string>{"No users found."});
  EXPECT_TRUE(model.directory_results.empty());
}

// Payloads the client has no use for, including ones only a client sends, are handled silently and
// change nothing.
TEST_F(ProtocolFramesTest, PayloadsTheClientDoesNotUseAreIgnored) {
  MakeReadyWithContacts();
  std::vector<std::string> frames;
  const std::function<void(v1::Envelope&)> payloads[] = {
      [](v1::Envelope& e) { e.mutable_server_preferences_event()->mutable_preferences()->set_require_authorization(true); },
      [](v1::Envelope& e) { e.mutable_server_preferences_update_result(); },
      [](v1::Envelope& e) { e.mutable_block_list_event()->add_blocked_contacts()->set_uin(kBobUin); },
      [](v1::Envelope& e) { e.mutable_session_list_event()->add_sessions()->set_session_id("s"); },
      [](v1::Envelope& e) { e.mutable_contact_delete()->set_uin(kAliceUin); },
      [](v1::Envelope& e) { e.mutable_client_hello()->set_client_name("x"); },
      [](v1::Envelope& e) { e.mutable_message_send()->set_text("x"); },
      [](v1::Envelope& e) { e.mutable_heartbeat(); },
      [](v1::Envelope&) {},
  };
  const std::string before = Describe(model);
  for (const auto& fill : payloads) {
    // Each payload goes into a fresh envelope under request A.
    v1::Envelope envelope = ServiceEnvelope(kRequestA);
    fill(envelope);
    const FrameResult result = Handle(Serialize(envelope));
    EXPECT_TRUE(result.handled);
    EXPECT_FALSE(result.fatal);
    EXPECT_TRUE(result.status_texts.empty());
  }
  // A field the schema does not know is kept aside and changes nothing either.
  EXPECT_TRUE(Handle(PaddedTo(Serialize(ServiceEnvelope()), 40)).handled);
  // Neither the ignored payloads nor the unknown field changed the model.
  EXPECT_EQ(Describe(model), before);
}

}  // namespace
}  // namespace zelk::tui::testframes
