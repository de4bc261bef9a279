// Starting the live session through the interface's dependencies, and the bridge that brings
// session events from the worker thread into the interface's status and model.
#include "tui/live_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "storage/history_store.h"
#include "tests/tui/chat_test_records.h"
#include "tests/tui/live_test_support.h"
#include "tui/sign_in_view.h"

namespace zelk::tui {
namespace {

using testing::LiveDoubles;
namespace frames = zelk::testing;

ServiceEndpoint DefaultEndpoint(LiveUiState& state) {
  ServiceEndpoint endpoint;
  std::string error;
  EXPECT_TRUE(ParseServiceEndpoint(state.service_url, endpoint, error)) << error;
  return endpoint;
}

TEST(StartLiveSession, StartsOnlineWithTheAccountModelAndShowsTheMainView) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  ASSERT_NE(testing::StartScriptedSession(*state, doubles, {frames::MakeContact(100200, "Alice")}), nullptr);
  EXPECT_TRUE(state->session_running);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kMain));
  const auto model = state->ModelSnapshot();
  EXPECT_EQ(model->own_uin, testing::kScriptedOwnUin);
  EXPECT_EQ(model->contacts.front().display_name, "Alice");
  EXPECT_TRUE(doubles.keyring.Sessions().empty()) << "remember off: the keyring is not written";
  // The history really opened below the doubles' data root.
  std::filesystem::path path;
  ASSERT_TRUE(HistoryDatabasePath(testing::kScriptedOwnUin, doubles.data_root, path));
  EXPECT_TRUE(std::filesystem::exists(path));
  ShutdownLiveInterface(*state);
}

TEST(StartLiveSession, FailuresReportTheirSentenceAndLeaveNoSession) {
  struct Case {
    const char* what;
    bool remember;
    std::string expected_error;
  };
  const Case cases[] = {
      {"keyring refuses the token", true,
       "Secret Service rejected the session: Cannot create an item in a locked collection."},
      {"history key unavailable", false,
       "Protected history could not be opened: Cannot create an item in a locked collection."},
  };
  for (const Case& c : cases) {
    LiveDoubles doubles;
    auto state = doubles.Build();
    doubles.keyring.FailWith("Cannot create an item in a locked collection.");
    std::string error;
    EXPECT_FALSE(StartLiveSession(*state, DefaultEndpoint(*state), 123456, "", std::string(kTestSessionToken),
                                  c.remember, error))
        << c.what;
    EXPECT_EQ(error, c.expected_error) << c.what;
    EXPECT_FALSE(state->session_running) << c.what;
    EXPECT_EQ(state->coordinator, nullptr) << c.what;
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn)) << c.what;
    EXPECT_TRUE(doubles.keyring.Sessions().empty()) << c.what;
    ShutdownLiveInterface(*state);
  }
}

TEST(StartLiveSession, HistoryThatCannotOpenKeepsTheRememberedTokenForALaterResume) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  // A regular file where the account's directory should be makes the open fail.
  std::filesystem::path path;
  ASSERT_TRUE(HistoryDatabasePath(123456, doubles.data_root, path));
  std::filesystem::create_directories(path.parent_path().parent_path());
  { std::ofstream(path.parent_path()) << "not a directory"; }
  std::string error;
  EXPECT_FALSE(StartLiveSession(*state, DefaultEndpoint(*state), 123456, "", std::string(kTestSessionToken), true,
                                error));
  EXPECT_EQ(error.rfind(kHistoryOpenFailedPrefix, 0), 0u) << error;
  EXPECT_FALSE(state->session_running);
  EXPECT_EQ(doubles.keyring.Sessions().at(123456), kTestSessionToken);
  ShutdownLiveInterface(*state);
}

// The coordinator refuses to start (a saved token of the wrong form is the one input that reaches
// it): the coordinator is dropped, the history is closed again and no session is marked running,
// so the user can try again; the caller shows the sentence, and the account's model stays.
TEST(StartLiveSession, ACoordinatorThatRefusesToStartIsDroppedAndTheHistoryClosedForAnotherTry) {
  constexpr std::uint64_t kUin = 123456;
  LiveDoubles doubles;
  auto state = doubles.Build();
  std::string error;
  std::string malformed(kTestSessionToken.substr(0, 42));
  ASSERT_TRUE(doubles.keyring.Store(kUin, malformed, error)) << error;
  state->saved_uin_text = std::to_string(kUin);

  ResumeSavedSession(*state);
  EXPECT_EQ(state->status_reader.Get(), "The live session could not be started.");
  EXPECT_FALSE(state->session_running);
  EXPECT_FALSE(state->busy);
  EXPECT_EQ(state->coordinator, nullptr);
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kSignIn));
  EXPECT_EQ(state->ModelSnapshot()->own_uin, kUin);
  // A closed store takes no message.
  const ChatMessage outgoing{"", frames::NumberedUuid(1), kUin, kUin + 1, "hello", frames::kFixedFrameTimeMs,
                             DeliveryState::kPending};
  bool inserted = false;
  EXPECT_FALSE(state->history_store->RecordOutgoing(outgoing, inserted, error));

  // The next attempt opens the same history again and starts.
  std::string token(kTestSessionToken);
  ASSERT_TRUE(doubles.keyring.Store(kUin, token, error)) << error;
  doubles.provider->QueueConnectFailure("unreachable");  // the session stays connecting
  ResumeSavedSession(*state);
  EXPECT_TRUE(state->session_running) << state->status_reader.Get();
  EXPECT_NE(state->coordinator, nullptr);
  EXPECT_TRUE(state->history_store->RecordOutgoing(outgoing, inserted, error)) << error;
  ShutdownLiveInterface(*state);
}

TEST(StartLiveSession, EmptyDisplayNameBecomesUinAndRememberStoresTheToken) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  doubles.provider->QueueConnectFailure("unreachable");  // the session stays connecting
  std::string error;
  ASSERT_TRUE(StartLiveSession(*state, DefaultEndpoint(*state), 123456, "", std::string(kTestSessionToken), true,
                               error))
      << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(doubles.keyring.Sessions().at(123456), kTestSessionToken);
  EXPECT_EQ(state->ModelSnapshot()->own_display_name, "UIN 123456");
  ShutdownLiveInterface(*state);
}

// Events handed over on a thread of their own, as the session worker does.
TEST(OnSessionEvent, TakesStatusAndModelFromAnotherThreadAndWakesOncePerEvent) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  auto online = std::make_shared<AppModel>(100100, "Tester", SessionRoute{});
  ContactEntry alice;
  alice.uin = 100200;
  alice.display_name = "Alice";
  alice.presence = Presence::kOnline;
  ASSERT_TRUE(online->ReplaceContacts({alice}));
  online->SetConnectionState(ConnectionState::kOnline);
  std::shared_ptr<const AppModel> snapshot = online;

  struct Step {
    SessionEvent event;
    ConnectionState connection;
    Presence alice_presence;
    bool takes_snapshot;
  };
  const std::vector<Step> steps = {
      {{SessionEventKind::kOnline, "Online as UIN 100100.", snapshot}, ConnectionState::kOnline, Presence::kOnline,
       true},
      {{SessionEventKind::kReconnecting, "Reconnecting to the service.", nullptr}, ConnectionState::kConnecting,
       Presence::kOffline, false},
      {{SessionEventKind::kUpdated, "Nothing new.", nullptr}, ConnectionState::kConnecting, Presence::kOffline,
       false},
      {{SessionEventKind::kError, "The session was revoked.", nullptr}, ConnectionState::kError, Presence::kOffline,
       false},
      {{SessionEventKind::kStopped, "The live session stopped.", nullptr}, ConnectionState::kOffline,
       Presence::kOffline, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    std::thread worker([&] { OnSessionEvent(*state, step.event); });
    worker.join();
    EXPECT_EQ(doubles.wakes.Count(), static_cast<int>(i + 1)) << step.event.text;
    std::string status;
    const auto model = state->ModelAndStatus(status);
    EXPECT_EQ(status, step.event.text);
    EXPECT_EQ(model->connection_state, step.connection) << step.event.text;
    ASSERT_EQ(model->contacts.size(), 1u);
    EXPECT_EQ(model->contacts.front().presence, step.alice_presence) << step.event.text;
    if (step.takes_snapshot) {
      EXPECT_EQ(model, snapshot) << "the snapshot itself is shared, not copied";
    }
  }
  EXPECT_EQ(snapshot->connection_state, ConnectionState::kOnline) << "a shared snapshot is never edited";

  // An update with nothing to say (a count read on the screen) brings its snapshot and leaves the
  // status line as it was.
  const auto read = std::make_shared<const AppModel>(*online);
  OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "", read});
  std::string status;
  EXPECT_EQ(state->ModelAndStatus(status), read);
  EXPECT_EQ(status, "The live session stopped.");
}

// A request handed to a running session: its progress text is up before the session has the
// request, the session's answer replaces it even when it comes before the call returns (the screen
// thread can be held up right after handing the request over), and a refused request shows its
// sentence instead.
TEST(HandToSession, TheProgressTextNeverHidesTheSessionsAnswer) {
  using Payload = frames::v1::Envelope::PayloadCase;
  LiveDoubles doubles;
  auto state = doubles.Build();
  const std::shared_ptr<ConnectionScript> script = testing::StartScriptedSession(*state, doubles, {});
  ASSERT_NE(script, nullptr);

  // The answer arrives while the call has not returned yet.
  const std::string refusal = "The profile was not found.";
  std::string shown_when_handed_over;
  EXPECT_TRUE(HandToSession(*state, "Loading the profile.", [&](std::string& error) {
    shown_when_handed_over = state->status_line.Get();
    if (!state->coordinator->RequestProfile(100200, error)) return false;
    const frames::v1::Envelope request = testing::WaitForNth(*script, Payload::kProfileGetRequest);
    script->PushMessage(frames::ProtocolErrorFrame(request.request_id(), "not_found", refusal, false));
    EXPECT_TRUE(testing::Eventually([&] { return state->status_line.Get() == refusal; }));
    return true;
  }));
  EXPECT_EQ(shown_when_handed_over, "Loading the profile.");
  EXPECT_EQ(state->status_line.Get(), refusal);

  // A request the session refuses: its sentence, not the progress text.
  EXPECT_FALSE(HandToSession(*state, "Loading the profile.", [](std::string& error) {
    error = "The live session is not running.";
    return false;
  }));
  EXPECT_EQ(state->status_line.Get(), "The live session is not running.");
  ShutdownLiveInterface(*state);
}

// A reconnect's first snapshot, rebuilt from the history before the service's list arrives, keeps
// the contacts the interface shows that it lacks (after its own rows, offline), so that the
// highlight and what is typed stay with them; a snapshot of another account keeps none of them.
TEST(OnSessionEvent, ASnapshotWithoutTheServicesListKeepsTheShownContactsOfItsAccountOnly) {
  constexpr std::uint64_t kOwn = 100100;
  constexpr std::uint64_t kOther = 100101;
  constexpr std::uint64_t kAlice = 100200;
  constexpr std::uint64_t kBob = 100201;
  constexpr std::uint64_t kCarol = 100202;
  struct Case {
    const char* what;
    std::uint64_t own_uin;                // of the rebuilt snapshot
    std::vector<std::uint64_t> peers;     // of its history
    std::vector<std::uint64_t> expected;  // the contacts the interface then shows, in order
  };
  const Case cases[] = {
      {"the same account, Alice in its history", kOwn, {kAlice}, {kAlice, kBob}},
      {"the same account, no history", kOwn, {}, {kAlice, kBob}},
      {"another account, Carol in its history", kOther, {kCarol}, {kCarol}},
      {"another account, no history", kOther, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveDoubles doubles;
    auto state = doubles.Build();
    auto listed = std::make_shared<AppModel>(kOwn, "Tester", SessionRoute{});
    ASSERT_TRUE(listed->ReplaceContacts({testing::Contact(kAlice, "Alice"), testing::Contact(kBob, "Bob")}));
    listed->SetConnectionState(ConnectionState::kOnline);
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kUpdated, "The contact list was synchronized.", listed});

    auto rebuilt = std::make_shared<AppModel>(c.own_uin, "Tester", SessionRoute{});
    for (const std::uint64_t peer : c.peers) {
      rebuilt->contacts.push_back(testing::Contact(peer, "UIN " + std::to_string(peer), Presence::kOffline));
    }
    rebuilt->SetConnectionState(ConnectionState::kOnline);
    OnSessionEvent(*state, SessionEvent{SessionEventKind::kOnline, "The protocol session is ready.", rebuilt});

    const auto shown = state->ModelSnapshot();
    EXPECT_EQ(shown->own_uin, c.own_uin);
    std::vector<std::uint64_t> uins;
    for (const ContactEntry& contact : shown->contacts) {
      uins.push_back(contact.uin);
      EXPECT_EQ(contact.presence, Presence::kOffline) << contact.uin;
    }
    EXPECT_EQ(uins, c.expected);
    ShutdownLiveInterface(*state);
  }
}

}  // namespace
}  // namespace zelk::tui
