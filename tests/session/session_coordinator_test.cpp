/*
 * Unit tests for SessionCoordinator that use no network. Each fixture builds a coordinator from
 * TestCoordinatorConfig over a MemoryHistory and a ScriptedConnectionProvider, with an
 * EventRecorder as the event sink, and all three write to one shared CallLog. The tests cover
 * Start's config checks and starting again after the join. They cover the state after a fatal
 * error, where queued requests are refused but presence and messages are still accepted. They
 * cover the bounded operation queue, which a consumer empties by CopyFrontOperation and then
 * PopFrontOperation with the copied sequence, and the validation each request kind applies before
 * queuing. They also cover the presence slot's Take and Submitted handshake, and SendMessage
 * writing pending rows straight to the history.
 */
#include "session/session_coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/profile_validation.h"
#include "model/validators.h"
#include "testing/session_doubles.h"
#include "tests/session/session_test_config.h"

namespace zelk::tui {
namespace {

using namespace std::chrono_literals;

constexpr auto kGenerous = 10s;  // only bounds a hang; the conditions end the waits
// The session's own account: sending a message to it or asking it for contact is refused, as the
// ToSelf and ContactRequestToSelf cases show.
constexpr std::uint64_t kOwnUin = 123456;
constexpr std::uint64_t kPeerUin = 200000;
// The refusal every queued request gives when no worker runs: before Start, after Stop, after a
// refused Start, and once a fatal error has ended the worker.
constexpr const char* kNotRunning = "The live session is not running.";

// The doubles are fresh fields for each test and are all built over log_. An empty log after a
// test therefore shows that no double was called at all.
class CoordinatorTest : public ::testing::Test {
 protected:
  // Builds a new config on each call from the shared history and provider, so a test can change
  // one field before it builds a coordinator.
  SessionCoordinatorConfig MakeConfig() { return TestCoordinatorConfig(kOwnUin, history_, provider_); }

  // The recorder's sink receives every event; the coordinator is built but not started.
  std::unique_ptr<SessionCoordinator> MakeCoordinator() {
    return std::make_unique<SessionCoordinator>(MakeConfig(), recorder_.Sink());
  }

  // A coordinator whose worker is running.
  std::unique_ptr<SessionCoordinator> StartCoordinator() {
    auto coordinator = MakeCoordinator();
    std::string error;
    EXPECT_TRUE(coordinator->Start(error)) << error;
    // Waiting for Connecting makes sure the worker has begun before the test queues anything.
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(recorder_.WaitFor(SessionEventKind::kConnecting, "Connecting to the service.", kGenerous));
    return coordinator;
  }

  // Every queued operation, taken off the queue the way the worker takes them.
  static std::vector<PendingOperation> DrainQueue(SessionCoordinator& coordinator) {
    std::vector<PendingOperation> drained;
    PendingOperation operation;
    // Copy first, then pop with the copied sequence. PopFrontOperation removes the front only when
    // the sequence matches, so each pass removes exactly the operation it copied, and the loop
    // ends on an empty queue.
    while (coordinator.CopyFrontOperation(operation)) {
      coordinator.PopFrontOperation(operation.sequence);
      drained.push_back(operation);
    }
    return drained;
  }

  // Shared by every double, so a test can check the order of calls across all of them, or that
  // none happened.
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<MemoryHistory> history_ = std::make_shared<MemoryHistory>(kOwnUin, log_);
  std::shared_ptr<ScriptedConnectionProvider> provider_ = std::make_shared<ScriptedConnectionProvider>(log_);
  EventRecorder recorder_{log_};
};

// ---- Start ----

struct StartRefusal {
  const char* name;
  std::function<void(SessionCoordinatorConfig&)> change;
  const char* error;
};

class StartRefusalTest : public CoordinatorTest, public ::testing::WithParamInterface<StartRefusal> {};

// A refused Start leaves nothing running: requests still get kNotRunning, and not even a
// Connecting event reaches the recorder.
TEST_P(StartRefusalTest, RefusesWithASentenceAndStaysStartable) {
  SessionCoordinatorConfig config = MakeConfig();
  GetParam().change(config);
  SessionCoordinator coordinator(std::move(config), recorder_.Sink());
  std::string error;
  EXPECT_FALSE(coordinator.Start(error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_FALSE(coordinator.RequestProfile(0, error));
  EXPECT_EQ(error, kNotRunning);
  EXPECT_TRUE(recorder_.Events().empty());
}

// Each case breaks one field. The UIN cases 0, 99999 and 150000001 fall outside the accepted
// range, and StartsAtTheEdgesOfTheLimits accepts kMaxUin, a 64-byte version, a zero liveness
// timeout and a 1 ms poll. Liveness may therefore be 0 while the poll interval must be at least 1.
// The token from TestCoordinatorConfig is accepted as it is, so one byte less, or '=' in its last
// byte, is refused.
INSTANTIATE_TEST_SUITE_P(
    Configs, StartRefusalTest,
    ::testing::Values(
        StartRefusal{"UinZero", [](auto& c) { c.uin = 0; }, "The session UIN is invalid."},
        StartRefusal{"UinBelowRange", [](auto& c) { c.uin = 99999; }, "The session UIN is invalid."},
        StartRefusal{"UinAboveRange", [](auto& c) { c.uin = 150000001; }, "The session UIN is invalid."},
        StartRefusal{"EmptyDisplayName", [](auto& c) { c.display_name.clear(); },
                     "The session display name is missing."},
        StartRefusal{"EmptyClientVersion", [](auto& c) { c.client_version.clear(); },
                     "The client version must be between 1 and 64 bytes."},
        StartRefusal{"LongClientVersion", [](auto& c) { c.client_version.assign(65, 'v'); },
                     "The client version must be between 1 and 64 bytes."},
        StartRefusal{"NoHistory", [](auto& c) { c.history = nullptr; }, "The session history is not available."},
        StartRefusal{"NegativeLiveness", [](auto& c) { c.liveness_timeout_ms = -1; },
                     "The liveness timeout must not be negative."},
        StartRefusal{"ZeroPollInterval", [](auto& c) { c.route_poll_interval_ms = 0; },
                     "The route poll interval must be positive."},
        StartRefusal{"NegativePollInterval", [](auto& c) { c.route_poll_interval_ms = -250; },
                     "The route poll interval must be positive."},
        StartRefusal{"ShortToken", [](auto& c) { c.session_token.pop_back(); }, "The session token is malformed."},
        StartRefusal{"TokenWithPadding", [](auto& c) { c.session_token.back() = '='; },
                     "The session token is malformed."}),
    [](const ::testing::TestParamInfo<StartRefusal>& param_info) { return std::string(param_info.param.name); });

// Every limit at its accepted edge at once, in a single Start.
TEST_F(CoordinatorTest, StartsAtTheEdgesOfTheLimits) {
  SessionCoordinatorConfig config = MakeConfig();
  config.uin = kMaxUin;
  config.client_version.assign(64, 'v');
  config.liveness_timeout_ms = 0;
  config.route_poll_interval_ms = 1;
  SessionCoordinator coordinator(std::move(config), recorder_.Sink());
  // Start must clear the caller's error text on success, hence the non-empty start value.
  std::string error = "stale.";
  EXPECT_TRUE(coordinator.Start(error));
  EXPECT_EQ(error, "");
}

// A second Start is refused while running, and Stop may be called twice. After the join, Start
// works again, and the events are Connecting, Stopped, Connecting, Stopped.
TEST_F(CoordinatorTest, RunsUntilStoppedAndCanBeStartedAgainAfterTheJoin) {
  auto coordinator = StartCoordinator();
  std::string error;
  EXPECT_FALSE(coordinator->Start(error));
  EXPECT_EQ(error, "The live session was already started.");

  coordinator->Stop();
  coordinator->Stop();  // harmless
  ASSERT_TRUE(recorder_.WaitFor(SessionEventKind::kStopped, "The session stopped.", kGenerous));
  EXPECT_FALSE(coordinator->RequestProfile(0, error));
  EXPECT_EQ(error, kNotRunning);

  EXPECT_TRUE(coordinator->Start(error)) << error;
  // A count of 2, because the first Connecting was already recorded by StartCoordinator.
  EXPECT_TRUE(recorder_.WaitForCount(SessionEventKind::kConnecting, 2, kGenerous));
  coordinator.reset();  // the destructor stops and joins
  // Without a scripted connection each attempt also reports its reconnect; those are left aside.
  std::vector<SessionEvent> events = recorder_.Events();
  std::erase_if(events, [](const SessionEvent& event) { return event.kind == SessionEventKind::kReconnecting; });
  // Four remain; the second Stopped comes from the stop inside the destructor.
  ASSERT_EQ(events.size(), 4u);
  const SessionEventKind expected[] = {SessionEventKind::kConnecting, SessionEventKind::kStopped,
                                       SessionEventKind::kConnecting, SessionEventKind::kStopped};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i]) << i;
    // Lifecycle events carry no model snapshot.
    EXPECT_EQ(events[i].snapshot, nullptr) << i;
  }
}

// Building and destroying without Start emits no Stopped event and calls no double.
TEST_F(CoordinatorTest, NeverStartedCoordinatorReportsNothing) {
  MakeCoordinator().reset();
  EXPECT_TRUE(recorder_.Events().empty());
  EXPECT_TRUE(log_->Entries().empty());
}

// ---- A fatal error ----

TEST_F(CoordinatorTest, AfterAFatalErrorRequestsAreRefusedWhilePresenceAndMessagesAreKept) {
  // Failing LoadRecent makes history recovery fail once the worker starts. The coordinator reports
  // it as kError, with the history's text after a fixed prefix.
  history_->FailOperation(HistoryOperation::kLoadRecent, "The disk is gone.");
  auto coordinator = MakeCoordinator();
  // A sink that reacts to the error with a request must find the session no longer running.
  std::optional<std::string> reaction_error;
  // The reaction runs inside the sink call for the error event, so the running state must already
  // be cleared when that event is emitted.
  recorder_.SetReaction([&](const SessionEvent& event) {
    if (event.kind == SessionEventKind::kError) {
      std::string error;
      coordinator->RequestProfile(0, error);
      reaction_error = error;
    }
  });
  ASSERT_TRUE(coordinator->Start());
  ASSERT_TRUE(
      recorder_.WaitFor(SessionEventKind::kError, "Protected history recovery failed: The disk is gone.", kGenerous));
  coordinator->Stop();  // joins the ended worker, so the reaction has run
  ASSERT_TRUE(reaction_error.has_value());
  EXPECT_EQ(*reaction_error, kNotRunning);

  const std::vector<SessionEvent> events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);  // connecting, error; no stopped event after an error
  EXPECT_EQ(events[1].kind, SessionEventKind::kError);
  EXPECT_EQ(events[1].snapshot, nullptr);
}

// Until Stop joins the ended worker, Start still refuses as already started, while each of the
// four request kinds tried here is refused as not running.
TEST_F(CoordinatorTest, EndedWorkerKeepsStartRefusedUntilJoined) {
  history_->FailOperation(HistoryOperation::kLoadRecent, "The disk is gone.");
  auto coordinator = MakeCoordinator();
  ASSERT_TRUE(coordinator->Start());
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kError, 1, kGenerous));

  std::string error;
  EXPECT_FALSE(coordinator->Start(error));
  EXPECT_EQ(error, "The live session was already started.");
  const std::function<bool(std::string&)> requests[] = {
      [&](std::string& e) { return coordinator->RequestProfile(0, e); },
      [&](std::string& e) { return coordinator->SearchDirectory(DirectoryQuery{kPeerUin, {}, 0, 0, {}, 20, false}, e); },
      [&](std::string& e) { return coordinator->RequestContact(kPeerUin, "hi", e); },
      [&](std::string& e) { return coordinator->DecideAuthorization("123e4567-e89b-42d3-a456-426614174000", true, e); },
  };
  for (const auto& request : requests) {
    error.clear();
    EXPECT_FALSE(request(error));
    EXPECT_EQ(error, kNotRunning);
  }
  // Presence and SendMessage do not depend on the worker. Value 7 is accepted and 8 is refused,
  // and the message is still written to the history.
  EXPECT_TRUE(coordinator->SetPresence(7, error));
  EXPECT_FALSE(coordinator->SetPresence(8, error));
  EXPECT_EQ(error, "The requested presence is invalid.");
  std::string client_message_id;
  EXPECT_TRUE(coordinator->SendMessage(kPeerUin, "still stored", client_message_id, error)) << error;
  ASSERT_EQ(history_->Rows().size(), 1u);
  EXPECT_EQ(history_->Rows()[0].client_message_id, client_message_id);
}

// After an error the token is no longer kept, so a new Start fails the token check instead of the
// already-started check.
TEST_F(CoordinatorTest, ASessionEndedByAnErrorKeepsNoToken) {
  history_->FailOperation(HistoryOperation::kLoadRecent, "The disk is gone.");
  auto coordinator = MakeCoordinator();
  ASSERT_TRUE(coordinator->Start());
  ASSERT_TRUE(recorder_.WaitForCount(SessionEventKind::kError, 1, kGenerous));
  // Joining the ended worker removes the already-started refusal seen in
  // EndedWorkerKeepsStartRefusedUntilJoined.
  coordinator->Stop();
  // Joined, the coordinator could start again, had it kept the token.
  std::string error;
  EXPECT_FALSE(coordinator->Start(error));
  EXPECT_EQ(error, "The session token is malformed.");
}

// ---- The operation queue ----

TEST_F(CoordinatorTest, QueueHoldsAtMost128AndAcceptsAgainOnceOneIsTaken) {
  auto coordinator = StartCoordinator();
  std::string error;
  // 128 profile requests fill the queue. The next request, of another kind, gets the same
  // sentence, because profile, directory and contact operations share one bound.
  for (int i = 0; i < 128; ++i) {
    ASSERT_TRUE(coordinator->RequestProfile(0, error)) << i << ": " << error;
  }
  EXPECT_FALSE(coordinator->RequestContact(kPeerUin, "", error));
  EXPECT_EQ(error, "Too many profile or directory operations are queued.");

  PendingOperation front;
  ASSERT_TRUE(coordinator->CopyFrontOperation(front));
  EXPECT_EQ(front.sequence, 1u);
  coordinator->PopFrontOperation(front.sequence + 1);  // not the front: nothing is removed
  EXPECT_FALSE(coordinator->RequestContact(kPeerUin, "", error));
  // Popping the real front frees exactly one slot, so one more request is queued.
  coordinator->PopFrontOperation(front.sequence);
  EXPECT_TRUE(coordinator->RequestContact(kPeerUin, "", error)) << error;

  // 127 profile requests remain behind the popped one, plus the contact request: 128 in all.
  const std::vector<PendingOperation> drained = DrainQueue(*coordinator);
  ASSERT_EQ(drained.size(), 128u);
  // The refused requests used no sequence number: 2..128, then 129 for the contact request.
  for (std::size_t i = 0; i < drained.size(); ++i) {
    // Index 0 holds sequence 2, because sequence 1 was popped above.
    EXPECT_EQ(drained[i].sequence, i + 2);
  }
  EXPECT_EQ(drained.back().kind, OperationKind::kContactRequest);
}

// A producer and a consumer race on the queue. The producer retries whenever the 128 bound refuses
// it, and every UIN must come out once and in the order it was submitted.
TEST_F(CoordinatorTest, OperationsTakenConcurrentlyArriveInOrderWithRisingSequences) {
  auto coordinator = StartCoordinator();
  constexpr std::uint64_t kTotal = 600;  // several times the queue bound
  std::vector<std::uint64_t> taken;
  // Plays the worker's part; taken is read by the main thread only after the join.
  std::thread worker_side([&] {
    PendingOperation operation;
    while (taken.size() < kTotal) {
      if (coordinator->CopyFrontOperation(operation)) {
        coordinator->PopFrontOperation(operation.sequence);
        taken.push_back(operation.uin);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::string error;
  for (std::uint64_t i = 0; i < kTotal;) {
    // UINs counting up from kMinUin give each operation an identity that taken can be checked
    // against.
    if (coordinator->RequestProfile(kMinUin + i, error)) {
      ++i;
    } else {
      // Any refusal other than a full queue fails the test.
      ASSERT_EQ(error, "Too many profile or directory operations are queued.");
      std::this_thread::yield();
    }
  }
  worker_side.join();
  ASSERT_EQ(taken.size(), kTotal);
  for (std::uint64_t i = 0; i < kTotal; ++i) {
    EXPECT_EQ(taken[i], kMinUin + i);
  }
}

// ---- The five requests ----

ProfileRecord OwnProfile(std::uint64_t uin, std::uint64_t revision) {
  // Builds a profile for UpdateProfile. A UIN of 0 with revision 0 is refused as not loaded, as
  // the ProfileUpdateNotLoaded case shows.
  ProfileRecord profile;
  profile.uin = uin;
  profile.nickname = "tester";
  profile.revision = revision;
  return profile;
}

// One request: the call to make, the exact error or empty when it must be queued, and a check run
// on the queued operation. check is null for refusals and is only called when something was
// queued.
struct RequestCase {
  const char* name;
  std::function<bool(SessionCoordinator&, std::string&)> call;
  const char* error;  // empty: queued
  std::function<void(const PendingOperation&)> check;
};

class RequestTest : public CoordinatorTest, public ::testing::WithParamInterface<RequestCase> {};

// On a started coordinator, each case must either queue exactly one operation with sequence 1 and
// an emptied error, or queue nothing and give the sentence.
TEST_P(RequestTest, ValidatesAndQueues) {
  const RequestCase& request = GetParam();
  auto coordinator = StartCoordinator();
  std::string error = "stale.";
  const bool queued = request.call(*coordinator, error);
  EXPECT_EQ(error, request.error);
  const std::vector<PendingOperation> drained = DrainQueue(*coordinator);
  if (std::string(request.error).empty()) {
    EXPECT_TRUE(queued);
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].sequence, 1u);
    request.check(drained[0]);
  } else {
    EXPECT_FALSE(queued);
    EXPECT_TRUE(drained.empty());
  }
}

// Upper-case hex is accepted and queued exactly as given, as the AuthorizationUpperCase check
// shows.
const std::string kUpperUuid = "123E4567-E89B-42D3-A456-426614174000";

// RequestProfile(0) asks for the own profile, while other UINs must be in range. UpdateProfile
// refuses another account's profile and one that was never loaded. A contact message may be empty
// or up to 1024 bytes of valid UTF-8. The authorization ID must keep its dashes. The out-of-bounds
// search differs from the search in EndedWorkerKeepsStartRefusedUntilJoined only by a page size of
// 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        RequestCase{"OwnProfile", [](auto& c, auto& e) { return c.RequestProfile(0, e); }, "",
                    [](const PendingOperation& op) {
                      EXPECT_EQ(op.kind, OperationKind::kProfileGet);
                      EXPECT_EQ(op.uin, 0u);
                    }},
        RequestCase{"OtherProfile", [](auto& c, auto& e) { return c.RequestProfile(kMaxUin, e); }, "",
                    [](const PendingOperation& op) { EXPECT_EQ(op.uin, kMaxUin); }},
        RequestCase{"ProfileUinBelowRange", [](auto& c, auto& e) { return c.RequestProfile(99999, e); },
                    "The profile UIN is invalid.", nullptr},
        RequestCase{"ProfileUpdate", [](auto& c, auto& e) { return c.UpdateProfile(OwnProfile(kOwnUin, 3), e); }, "",
                    [](const PendingOperation& op) {
                      EXPECT_EQ(op.kind, OperationKind::kProfileUpdate);
                      EXPECT_EQ(op.profile.nickname, "tester");
                      EXPECT_EQ(op.profile.revision, 3u);
                    }},
        RequestCase{"ProfileUpdateNotLoaded", [](auto& c, auto& e) { return c.UpdateProfile(OwnProfile(0, 0), e); },
                    "Reload the profile before saving it.", nullptr},
        RequestCase{"ProfileUpdateOfAnother",
                    [](auto& c, auto& e) { return c.UpdateProfile(OwnProfile(kPeerUin, 3), e); },
                    "The profile UIN is invalid.", nullptr},
        RequestCase{"DirectorySearch",
                    [](auto& c, auto& e) {
                      // The criterion, the minimum age 18, the cursor, the page size 50 and
                      // online_only must all reach the queued operation unchanged.
                      return c.SearchDirectory(DirectoryQuery{0, {{2, "ab"}}, 18, 0, "next", 50, true}, e);
                    },
                    "",
                    [](const PendingOperation& op) {
                      EXPECT_EQ(op.kind, OperationKind::kDirectorySearch);
                      ASSERT_EQ(op.query.criteria.size(), 1u);
                      EXPECT_EQ(op.query.criteria[0].value, "ab");
                      EXPECT_EQ(op.query.min_age, 18u);
                      EXPECT_EQ(op.query.cursor, "next");
                      EXPECT_EQ(op.query.page_size, 50u);
                      EXPECT_TRUE(op.query.online_only);
                    }},
        RequestCase{"DirectorySearchOutOfBounds",
                    [](auto& c, auto& e) { return c.SearchDirectory(DirectoryQuery{kPeerUin, {}, 0, 0, {}, 0, false}, e); },
                    "The directory search bounds are invalid.", nullptr},
        RequestCase{"ContactRequestEmptyMessage", [](auto& c, auto& e) { return c.RequestContact(kPeerUin, "", e); },
                    "",
                    [](const PendingOperation& op) {
                      EXPECT_EQ(op.kind, OperationKind::kContactRequest);
                      EXPECT_EQ(op.uin, kPeerUin);
                      EXPECT_EQ(op.text, "");
                    }},
        RequestCase{"ContactRequestLongestMessage",
                    [](auto& c, auto& e) { return c.RequestContact(kPeerUin, std::string(1024, 'm'), e); }, "",
                    [](const PendingOperation& op) { EXPECT_EQ(op.text.size(), 1024u); }},
        RequestCase{"ContactRequestMessageTooLong",
                    [](auto& c, auto& e) { return c.RequestContact(kPeerUin, std::string(1025, 'm'), e); },
                    "The contact request is invalid.", nullptr},
        RequestCase{"ContactRequestInvalidUtf8",
                    [](auto& c, auto& e) { return c.RequestContact(kPeerUin, "caf\xc3", e); },
                    "The contact request is invalid.", nullptr},
        RequestCase{"ContactRequestToSelf", [](auto& c, auto& e) { return c.RequestContact(kOwnUin, "hi", e); },
                    "The contact request is invalid.", nullptr},
        RequestCase{"ContactRequestUinBelowRange", [](auto& c, auto& e) { return c.RequestContact(99999, "hi", e); },
                    "The contact request is invalid.", nullptr},
        RequestCase{"AuthorizationUpperCase",
                    [](auto& c, auto& e) { return c.DecideAuthorization(kUpperUuid, false, e); }, "",
                    [](const PendingOperation& op) {
                      EXPECT_EQ(op.kind, OperationKind::kAuthorizationDecision);
                      EXPECT_EQ(op.text, kUpperUuid);
                      EXPECT_FALSE(op.accept);
                    }},
        RequestCase{"AuthorizationAccept",
                    [](auto& c, auto& e) {
                      return c.DecideAuthorization("123e4567-e89b-42d3-a456-426614174000", true, e);
                    },
                    "", [](const PendingOperation& op) { EXPECT_TRUE(op.accept); }},
        RequestCase{"AuthorizationWithoutDashes",
                    [](auto& c, auto& e) { return c.DecideAuthorization("123e4567e89b42d3a456426614174000", true, e); },
                    "The contact authorization request is invalid.", nullptr}),
    [](const ::testing::TestParamInfo<RequestCase>& param_info) { return std::string(param_info.param.name); });

// A default operation has sequence 0, which no queued one gets because numbering starts at 1, and
// a page size of 20.
TEST_F(CoordinatorTest, FreshOperationAsksForTwentyRowsPerPage) {
  const PendingOperation fresh;
  EXPECT_EQ(fresh.sequence, 0u);
  EXPECT_EQ(fresh.query.page_size, 20u);
}

// ---- Presence ----

TEST_F(CoordinatorTest, PresenceSlotKeepsAChangeMadeWhileTheLastOneWasInFlight) {
  // The presence slot needs no worker: these calls play the worker's handshake of Take, then
  // Submitted with the value taken.
  auto coordinator = MakeCoordinator();
  Presence presence = Presence::kOffline;
  ASSERT_TRUE(coordinator->TakePresenceChange(presence));  // a new coordinator sends Online once
  EXPECT_EQ(presence, Presence::kOnline);
  coordinator->PresenceSubmitted(Presence::kOnline);
  // Submitting the value that was taken clears the slot, so nothing is left to take.
  EXPECT_FALSE(coordinator->TakePresenceChange(presence));

  std::string error;
  ASSERT_TRUE(coordinator->SetPresence(2, error));
  ASSERT_TRUE(coordinator->TakePresenceChange(presence));
  EXPECT_EQ(presence, Presence::kAway);
  ASSERT_TRUE(coordinator->SetPresence(5, error));  // while Away is being sent
  // Submitting Away does not clear the slot, because it now holds DoNotDisturb, so that later
  // change is still taken.
  coordinator->PresenceSubmitted(Presence::kAway);
  ASSERT_TRUE(coordinator->TakePresenceChange(presence));
  EXPECT_EQ(presence, Presence::kDoNotDisturb);
  coordinator->PresenceSubmitted(Presence::kDoNotDisturb);
  EXPECT_FALSE(coordinator->TakePresenceChange(presence));

  coordinator->MarkPresenceDirty();  // a new connection sends the current value again
  ASSERT_TRUE(coordinator->TakePresenceChange(presence));
  EXPECT_EQ(presence, Presence::kDoNotDisturb);
}

// 8, 255 and the largest uint32 are refused without touching the slot; 0 is accepted and maps to
// Offline.
TEST_F(CoordinatorTest, PresenceOutsideTheListIsRefusedAndChangesNothing) {
  auto coordinator = MakeCoordinator();
  // Clears the Online that a new coordinator starts with, so the slot begins empty.
  coordinator->PresenceSubmitted(Presence::kOnline);
  std::string error;
  for (const std::uint32_t value : {8u, 255u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(coordinator->SetPresence(value, error));
    EXPECT_EQ(error, "The requested presence is invalid.");
  }
  Presence presence = Presence::kOffline;
  EXPECT_FALSE(coordinator->TakePresenceChange(presence));
  EXPECT_TRUE(coordinator->SetPresence(0, error));
  EXPECT_EQ(error, "");
  ASSERT_TRUE(coordinator->TakePresenceChange(presence));
  EXPECT_EQ(presence, Presence::kOffline);
}

// ---- Sending messages ----

struct SendCase {
  const char* name;
  std::uint64_t recipient;
  std::string body;
  const char* error;  // empty: stored
};

class SendMessageTest : public CoordinatorTest, public ::testing::WithParamInterface<SendCase> {};

// SendMessage works on a coordinator that was never started. A valid message becomes one pending
// row with a fresh canonical UUID, no server ID, and a time between the clock readings taken
// around the call. A refused one leaves the ID cleared and calls nothing.
TEST_P(SendMessageTest, ChecksThenStoresAsPending) {
  const SendCase& send = GetParam();
  auto coordinator = MakeCoordinator();  // not started: messages are stored all the same
  std::string client_message_id = "stale";
  std::string error = "stale.";
  // The row's Unix milliseconds must lie between these two readings, both truncated to
  // milliseconds by millis.
  const auto before = std::chrono::system_clock::now();
  const bool stored = coordinator->SendMessage(send.recipient, send.body, client_message_id, error);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(error, send.error);
  const std::vector<ChatMessage> rows = history_->Rows();
  if (std::string(send.error).empty()) {
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsCanonicalUuid(client_message_id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].server_message_id, "");
    EXPECT_EQ(rows[0].client_message_id, client_message_id);
    EXPECT_EQ(rows[0].sender_uin, kOwnUin);
    EXPECT_EQ(rows[0].recipient_uin, send.recipient);
    EXPECT_EQ(rows[0].body, send.body);
    EXPECT_EQ(rows[0].delivery_state, DeliveryState::kPending);
    const auto millis = [](auto time) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    };
    EXPECT_GE(rows[0].unix_milliseconds, millis(before));
    EXPECT_LE(rows[0].unix_milliseconds, millis(after));
  } else {
    EXPECT_FALSE(stored);
    EXPECT_EQ(client_message_id, "");
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(log_->Entries().empty());  // refused before the history was asked
  }
}

// A body of 16384 bytes is accepted and 16385 is refused, as is an empty body. A recipient of
// kMaxUin is accepted, while kMaxUin + 1, 99999 and the own UIN are refused.
INSTANTIATE_TEST_SUITE_P(
    Messages, SendMessageTest,
    ::testing::Values(SendCase{"Plain", kPeerUin, "hello", ""},
                      SendCase{"LongestBody", kMaxUin, std::string(16384, 'b'), ""},
                      SendCase{"Utf8Body", kMinUin, "gr\xc3\xbc\xc3\x9f dich", ""},
                      SendCase{"ToSelf", kOwnUin, "hello", "The recipient UIN is invalid."},
                      SendCase{"UinBelowRange", 99999, "hello", "The recipient UIN is invalid."},
                      SendCase{"UinAboveRange", kMaxUin + 1, "hello", "The recipient UIN is invalid."},
                      SendCase{"EmptyBody", kPeerUin, "", "The message must be valid UTF-8 between 1 byte and 16 KiB."},
                      SendCase{"BodyTooLong", kPeerUin, std::string(16385, 'b'),
                               "The message must be valid UTF-8 between 1 byte and 16 KiB."},
                      SendCase{"InvalidUtf8", kPeerUin, "\xed\xa0\x80",
                               "The message must be valid UTF-8 between 1 byte and 16 KiB."}),
    [](const ::testing::TestParamInfo<SendCase>& param_info) { return std::string(param_info.param.name); });

// IDs are generated for each call, so two sends give two IDs and two rows.
TEST_F(CoordinatorTest, SendMessageGivesEachMessageItsOwnId) {
  auto coordinator = MakeCoordinator();
  std::string first;
  std::string second;
  std::string error;
  ASSERT_TRUE(coordinator->SendMessage(kPeerUin, "one", first, error));
  ASSERT_TRUE(coordinator->SendMessage(kPeerUin, "two", second, error));
  EXPECT_NE(first, second);
  EXPECT_EQ(history_->Rows().size(), 2u);
}

TEST_F(CoordinatorTest, SendMessageReportsTheHistorysRefusal) {
  auto coordinator = MakeCoordinator();
  struct Case {
    std::string history_error;
    const char* expected;
  } cases[] = {
      {"database or disk is full", "database or disk is full"},
      // A refusal without a sentence must not leave the caller's stale text standing.
      {"", "The outgoing message ID already exists."},
  };
  for (const Case& refusal : cases) {
    // Makes the next RecordOutgoing fail with this case's text.
    history_->FailOperation(HistoryOperation::kRecordOutgoing, refusal.history_error);
    std::string client_message_id;
    std::string error = "stale.";
    EXPECT_FALSE(coordinator->SendMessage(kPeerUin, "hello", client_message_id, error));
    // A non-empty history error is passed on as it is; an empty one is replaced by the
    // duplicate-ID sentence.
    EXPECT_EQ(error, refusal.expected);
    EXPECT_EQ(client_message_id, "");
  }
  EXPECT_TRUE(history_->Rows().empty());
}

// ---- Route check and events ----

TEST_F(CoordinatorTest, RouteCheckThatThrowsCountsAsARoute) {
  struct Case {
    std::function<bool()> check;
    bool expected;
  } cases[] = {
      {[] { return false; }, false},
      {[] { return true; }, true},
      {[]() -> bool { throw std::runtime_error("no tables"); }, true},
  };
  for (const Case& route_case : cases) {
    SessionCoordinatorConfig config = MakeConfig();
    config.route_check = route_case.check;
    SessionCoordinator coordinator(std::move(config), nullptr);
    // CheckRoute runs the configured check directly; a check that throws counts as a route being
    // present.
    EXPECT_EQ(coordinator.CheckRoute(), route_case.expected);
  }
}

TEST_F(CoordinatorTest, AWorkerWithoutASinkRunsItsAttemptsAndStops) {
  // Every attempt announces itself and its failure; with no sink those events must simply go
  // nowhere (calling an empty sink would end the process).
  SessionCoordinatorConfig config = MakeConfig();
  // A 1 ms backoff without jitter keeps the failed attempts quick, so two Connect failures arrive
  // soon.
  config.backoff_initial_ms = 1;
  config.backoff_max_ms = 1;
  config.backoff_jitter_ms = 0;
  SessionCoordinator coordinator(std::move(config), nullptr);
  // A direct EmitEvent with no sink must also do nothing.
  coordinator.EmitEvent(SessionEvent{SessionEventKind::kUpdated, "Session state updated.", nullptr});
  ASSERT_TRUE(coordinator.Start());
  // Two failed Connect calls show the worker tried again after the first failure.
  EXPECT_TRUE(log_->WaitForPrefix("provider.Connect failed", 2, kGenerous));
  coordinator.Stop();
  // The recorder's sink was never given to this coordinator, so no event entry may be logged.
  EXPECT_TRUE(log_->EntriesWithPrefix("event ").empty());
}

}  // namespace
}  // namespace zelk::tui
