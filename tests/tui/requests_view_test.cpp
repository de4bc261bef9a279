#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tui/live_test_support.h"
#include "tests/tui/scoped_time_zone.h"
#include "tui/requests_view.h"

namespace zelk::tui {
namespace {

using testing::DrawLive;
using testing::DrawnScreen;
using testing::ExpectSeparatorReachesBothSides;
using testing::LiveDoubles;
using testing::ScopedTimeZone;
using zelk::testing::NumberedUuid;
namespace v1 = zelk::testing::v1;

constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kZedUin = 200001;
constexpr std::uint64_t kNamelessUin = 200002;
constexpr std::uint64_t kHostileUin = 200003;
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNovemberMs = 1700000000000;
constexpr int kWidth = 100;
constexpr int kHeight = 24;
constexpr char kSelectFirst[] = "Select a pending contact request first.";
constexpr char kHighlightLeft[] =
    "The highlighted request has just left the list and another is highlighted now; press again to act on it.";

PendingRequest Request(std::string id, std::uint64_t uin, std::string name, std::string message, std::int64_t ms) {
  return PendingRequest{std::move(id), uin, std::move(name), std::move(message), ms};
}

// Zed with a message, a requester without a name or message, and one whose name would move the
// cursor and clear the screen; in time order.
std::vector<PendingRequest> ThreeRequests() {
  return {Request(NumberedUuid(1), kZedUin, "Zed", "add me", kNovemberMs),
          Request(NumberedUuid(2), kNamelessUin, "", "", kNovemberMs + 60'000),
          Request(NumberedUuid(3), kHostileUin, "Eve\x1b[2J\x1b[H", "hi\r\nthere", kNovemberMs + 120'000)};
}

void SetPending(LiveUiState& state, const std::vector<PendingRequest>& requests) {
  AppModel model(kOwnUin, "Me", SessionRoute{});
  for (const PendingRequest& request : requests) ASSERT_TRUE(model.AddPendingRequest(request));
  testing::PutModel(state, std::move(model));
}

class RequestsViewTest : public testing::LiveViewTest {
 protected:
  RequestsViewTest() : LiveViewTest(LiveView::kRequests) {}

  DrawnScreen Draw() { return DrawLive(*state, kWidth, kHeight); }

  ScopedTimeZone utc_{"UTC0"};
};

TEST(FormatRequestLabel, NameOrUinThenTheUinInParentheses) {
  const struct {
    std::string name;
    std::uint64_t uin;
    std::string expected;
  } cases[] = {
      {"Zed", 200001, "Zed (200001)"},
      {"", 150000000, "UIN 150000000 (150000000)"},
      {"Eve\x1b[2J\nX", 200003, "Eve [2J X (200003)"},
      {"bad\xff\xfe", 200004, "bad  (200004)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRequestLabel(Request(NumberedUuid(1), c.uin, c.name, "", kNovemberMs)), c.expected) << c.name;
  }
}

TEST(FormatLocalTime, LocalMinutesInTheProcessTimeZoneOrUnknown) {
  const struct {
    const char* tz;
    std::int64_t ms;
    std::string expected;
  } cases[] = {
      {"UTC0", kNovemberMs, "2023-11-14 22:13"},
      {"<+02>-2", kNovemberMs, "2023-11-15 00:13"},
      // Seconds are dropped: the last millisecond of the minute reads the same.
      {"UTC0", kNovemberMs + 39'999, "2023-11-14 22:13"},
      {"UTC0", kNovemberMs + 40'000, "2023-11-14 22:14"},
      // Milliseconds are truncated to whole seconds; the first second of the epoch is a time.
      {"UTC0", 999, "1970-01-01 00:00"},
      {"<+02>-2", 1, "1970-01-01 02:00"},
      {"UTC0", 0, "unknown time"},
      {"<+02>-2", -1, "unknown time"},
      {"UTC0", INT64_MIN, "unknown time"},
  };
  for (const auto& c : cases) {
    const ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatLocalTime(c.ms), c.expected) << c.tz << " " << c.ms;
  }
}

TEST_F(RequestsViewTest, DrawsTheListAndTheHighlightedRequestsDetails) {
  const struct {
    const char* name;
    std::vector<PendingRequest> requests;
    int selection;
    std::vector<std::string> shown;
  } cases[] = {
      {"no requests", {}, 0,
       {" Contact requests ", " Pending ", "No pending requests.", " Request ", "No pending contact requests.",
        "[Authorize]  [Decline]  [Info]", "[Back]", " Authorize adds both users; Decline does not add a contact. "}},
      {"first", ThreeRequests(), 0,
       {"Zed (200001)", "UIN 200002 (200002)", "Eve [2J [H (200003)", "Received: 2023-11-14 22:13", "add me"}},
      {"nameless without a message", ThreeRequests(), 1,
       {"Received: 2023-11-14 22:14", "No authorization message."}},
      {"hostile name and message", ThreeRequests(), 2, {"Received: 2023-11-14 22:15", "hi there"}},
      // A selection left outside the list is clamped into it.
      {"selection past the end", ThreeRequests(), 7, {"Received: 2023-11-14 22:15"}},
      {"negative selection", ThreeRequests(), -3, {"Received: 2023-11-14 22:13", "add me"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetPending(*state, c.requests);
    state->request_selection = c.selection;
    const DrawnScreen screen = Draw();
    for (const std::string& text : c.shown) EXPECT_TRUE(screen.Shows(text)) << text << "\n" << screen.Dump();
    const int clamped = c.requests.empty() ? c.selection
                                           : std::clamp(c.selection, 0, static_cast<int>(c.requests.size()) - 1);
    EXPECT_EQ(state->request_selection, clamped);
    EXPECT_EQ(state->request_labels.size(), c.requests.size());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) ASSERT_NE(screen.Cell(x, y).character, "\x1b") << screen.Dump();
    }
    // The pending window is 34 columns wide, borders included: the request window's corner
    // follows it, after the outer border.
    const int title_row = screen.RowWith(" Pending ");
    EXPECT_EQ(screen.ColumnOf(title_row, "╭ Request "), 1 + 34) << screen.Dump();
  }
}

TEST_F(RequestsViewTest, SelectionMovesToTheNewLastRequestWhenTheSelectedLastOneGoes) {
  std::vector<PendingRequest> requests = ThreeRequests();
  SetPending(*state, requests);
  state->request_selection = 2;
  Draw();
  requests.pop_back();
  SetPending(*state, requests);
  const DrawnScreen screen = Draw();
  EXPECT_EQ(state->request_selection, 1);
  EXPECT_EQ(state->drawn_request_ids, (std::vector<std::string>{NumberedUuid(1), NumberedUuid(2)}));
  EXPECT_TRUE(screen.Shows("No authorization message.")) << screen.Dump();
  EXPECT_FALSE(screen.Shows("Eve")) << screen.Dump();
}

// Highlights the request at index as a key does: whatever the last frame drew highlighted.
void HighlightRequest(LiveUiState& state, int index) {
  state.request_selection = index;
  state.drawn_request_selection = -1;
}

// Zed's, the nameless and Eve's request with another snapshot's changes: the highlight stays on
// the request it was drawn on, wherever the change puts it, and the details stay with it.
TEST_F(RequestsViewTest, TheHighlightStaysOnItsRequestWhenASnapshotChangesTheList) {
  const PendingRequest older = Request(NumberedUuid(9), 200009, "Older", "", kNovemberMs - 60'000);
  const struct {
    const char* name;
    int highlighted;  // in [Zed, nameless, Eve]
    std::vector<PendingRequest> after;
    int expected;
  } cases[] = {
      {"an earlier request leaves", 2, {ThreeRequests()[1], ThreeRequests()[2]}, 1},
      {"two earlier requests leave", 2, {ThreeRequests()[2]}, 0},
      {"an older request arrives", 1, {older, ThreeRequests()[0], ThreeRequests()[1], ThreeRequests()[2]}, 2},
      {"a later request leaves", 0, {ThreeRequests()[0], ThreeRequests()[1]}, 0},
      {"the same list after a reconnect", 2, ThreeRequests(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetPending(*state, ThreeRequests());
    HighlightRequest(*state, c.highlighted);
    Draw();
    const std::string highlighted_id = state->drawn_request_ids[static_cast<std::size_t>(c.highlighted)];
    SetPending(*state, c.after);
    const DrawnScreen screen = Draw();
    EXPECT_EQ(state->request_selection, c.expected);
    EXPECT_EQ(state->drawn_request_ids[static_cast<std::size_t>(state->request_selection)], highlighted_id);
    const std::string label = FormatRequestLabel(ThreeRequests()[static_cast<std::size_t>(c.highlighted)]);
    EXPECT_GE(screen.ColumnOf(screen.RowWith("> " + label), "> " + label), 0) << screen.Dump();
  }

  // A key moved the highlight before the snapshot came: it stays where the key put it.
  SetPending(*state, ThreeRequests());
  HighlightRequest(*state, 2);
  Draw();
  state->requests_list->TakeFocus();
  state->root->OnEvent(ftxui::Event::ArrowUp);
  SetPending(*state, {ThreeRequests()[1], ThreeRequests()[2]});
  Draw();
  EXPECT_EQ(state->request_selection, 1);

  // F5 highlights the first request of the list as it is when the view opens.
  SetPending(*state, ThreeRequests());
  HighlightRequest(*state, 0);
  Draw();
  SetPending(*state, {older, ThreeRequests()[0]});
  state->session_running = true;  // F5 opens the view only in a session
  ASSERT_TRUE(HandleLiveEvent(*state, ftxui::Event::F5));
  const DrawnScreen screen = Draw();
  EXPECT_EQ(state->request_selection, 0);
  EXPECT_TRUE(screen.Shows("> Older (200009)")) << screen.Dump();
}

enum class Action { kAuthorize, kDecline, kInfo };

void RunAction(LiveUiState& state, Action action) {
  switch (action) {
    case Action::kAuthorize:
      AnswerContactRequest(state, true);
      return;
    case Action::kDecline:
      AnswerContactRequest(state, false);
      return;
    case Action::kInfo:
      ShowRequesterProfile(state);
      return;
  }
}

// What the three actions report before anything is queued: with no coordinator they say nothing;
// a coordinator's refusal is shown verbatim.
TEST_F(RequestsViewTest, ActionsThatQueueNothingReportWhy) {
  const std::string kNotRunning = "The live session is not running.";
  const struct {
    const char* name;
    bool coordinator;
    std::vector<PendingRequest> requests;
    bool draw;
    Action action;
    std::string status;
  } cases[] = {
      {"no coordinator", false, ThreeRequests(), true, Action::kAuthorize, std::string(kLiveStartStatus)},
      {"no coordinator", false, ThreeRequests(), true, Action::kDecline, std::string(kLiveStartStatus)},
      {"no coordinator", false, ThreeRequests(), true, Action::kInfo, std::string(kLiveStartStatus)},
      {"empty list", true, {}, true, Action::kAuthorize, kSelectFirst},
      {"empty list", true, {}, true, Action::kDecline, kSelectFirst},
      {"empty list", true, {}, true, Action::kInfo, kSelectFirst},
      // Only a request the user has seen can be answered.
      {"never drawn", true, ThreeRequests(), false, Action::kAuthorize, kSelectFirst},
      {"never drawn", true, ThreeRequests(), false, Action::kInfo, kSelectFirst},
      {"session not running", true, ThreeRequests(), true, Action::kAuthorize, kNotRunning},
      {"session not running", true, ThreeRequests(), true, Action::kDecline, kNotRunning},
      {"session not running", true, ThreeRequests(), true, Action::kInfo, kNotRunning},
      {"malformed request ID", true, {Request("req-1", kZedUin, "Zed", "", kNovemberMs)}, true, Action::kAuthorize,
       "The contact authorization request is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = doubles.Build();
    fresh->view_index = static_cast<int>(LiveView::kRequests);
    if (c.coordinator) fresh->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
    SetPending(*fresh, c.requests);
    if (c.draw) DrawLive(*fresh, kWidth, kHeight);
    RunAction(*fresh, c.action);
    EXPECT_EQ(fresh->status_line.Get(), c.status);
    EXPECT_EQ(fresh->view_index, static_cast<int>(LiveView::kRequests));
  }
}

bool IsDecision(const v1::Envelope& envelope) { return envelope.has_contact_authorization_decision(); }
bool IsProfileGet(const v1::Envelope& envelope) { return envelope.has_profile_get_request(); }

std::size_t PendingCount(LiveUiState& state) { return state.ModelSnapshot()->pending_requests.size(); }

// Requests arrive from the service, the buttons (reached with the keyboard) queue their
// operations, the session sends them, and an answered request leaves the list with the next
// snapshot.
TEST_F(RequestsViewTest, ButtonsQueueDecisionsAndProfileRequestsThatTheSessionSends) {
  auto script = testing::StartSessionOnView(*state, doubles, kOwnUin);
  script->PushMessage(zelk::testing::AuthorizationEventFrame(NumberedUuid(1), kZedUin, "Zed", "add me", kNovemberMs));
  script->PushMessage(
      zelk::testing::AuthorizationEventFrame(NumberedUuid(2), kNamelessUin, "", "", kNovemberMs + 60'000));
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 2; }));
  Draw();

  // Down to the nameless request, down out of the list into its details (which fit, so the next
  // Down goes on), and down again onto "Authorize".
  state->root->OnEvent(ftxui::Event::ArrowDown);
  EXPECT_TRUE(Draw().Shows("No authorization message."));
  state->root->OnEvent(ftxui::Event::ArrowDown);
  EXPECT_TRUE(state->request_details->Focused());
  state->root->OnEvent(ftxui::Event::ArrowDown);
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
            "Authorization queued.");
  auto decisions = testing::WaitForSent(*script, 1, IsDecision);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].contact_authorization_decision().authorization_request_id(), NumberedUuid(2));
  EXPECT_TRUE(decisions[0].contact_authorization_decision().accept());
  // Listed until the session has removed it.
  EXPECT_EQ(PendingCount(*state), 2u);

  script->PushMessage(zelk::testing::AuthorizationResultFrame(NumberedUuid(2), kNamelessUin, "", true));
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 1; }));
  const DrawnScreen after = Draw();
  EXPECT_FALSE(after.Shows("UIN 200002")) << after.Dump();
  EXPECT_EQ(state->request_selection, 0);
  // The answered request left while "Authorize" had the focus, which stays there; the frame shows
  // Zed's request highlighted now, with its details, and Right then Enter declines it.
  EXPECT_TRUE(after.Shows("add me")) << after.Dump();
  EXPECT_TRUE(testing::ButtonIn(*state, LiveView::kRequests, "Authorize")->Focused());
  state->root->OnEvent(ftxui::Event::ArrowRight);
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
            "Decline queued.");
  decisions = testing::WaitForSent(*script, 2, IsDecision);
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[1].contact_authorization_decision().authorization_request_id(), NumberedUuid(1));
  EXPECT_FALSE(decisions[1].contact_authorization_decision().accept());

  state->root->OnEvent(ftxui::Event::ArrowRight);
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
            "Requesting the sender's permitted profile fields.");
  EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
  EXPECT_EQ(state->info_uin, kZedUin);
  EXPECT_EQ(state->info_origin_view, static_cast<int>(LiveView::kRequests));
  EXPECT_FALSE(state->load_profile_into_editor);
  const auto profile_gets = testing::WaitForSent(*script, 1, IsProfileGet);
  ASSERT_EQ(profile_gets.size(), 1u);
  EXPECT_EQ(profile_gets[0].profile_get_request().uin(), kZedUin);
}

// A press answers the request the user saw highlighted, never the one that took its place after
// a decision was processed between two presses.
TEST_F(RequestsViewTest, APressActsOnTheRequestDrawnHighlighted) {
  auto script = testing::StartSessionOnView(*state, doubles, kOwnUin);
  script->PushMessage(zelk::testing::AuthorizationEventFrame(NumberedUuid(1), kZedUin, "Zed", "", kNovemberMs));
  script->PushMessage(
      zelk::testing::AuthorizationEventFrame(NumberedUuid(2), kNamelessUin, "", "", kNovemberMs + 60'000));
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 2; }));
  Draw();

  // Two presses before the session has handled the first decision queue two for the same request.
  AnswerContactRequest(*state, true);
  AnswerContactRequest(*state, true);
  auto decisions = testing::WaitForSent(*script, 2, IsDecision);
  ASSERT_EQ(decisions.size(), 2u);
  script->PushMessage(zelk::testing::AckFrame(decisions[0].request_id(), v1::ACK_KIND_SERVER_ACCEPTED, "srv-1"));
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 1; }));

  // Zed's request was processed; the screen still shows it highlighted, so a press is refused.
  AnswerContactRequest(*state, true);
  EXPECT_EQ(state->status_line.Get(), kHighlightLeft);

  // Once drawn, the remaining request can be answered.
  EXPECT_TRUE(Draw().Shows("UIN 200002 (200002)"));
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { AnswerContactRequest(*state, true); }),
            "Authorization queued.");
  decisions = testing::WaitForSent(*script, 3, IsDecision);
  ASSERT_EQ(decisions.size(), 3u);
  std::vector<std::string> answered;
  for (const v1::Envelope& decision : decisions) {
    answered.push_back(decision.contact_authorization_decision().authorization_request_id());
  }
  EXPECT_EQ(answered, (std::vector<std::string>{NumberedUuid(1), NumberedUuid(1), NumberedUuid(2)}));
}


// The request drawn at the highlighted row is still listed, but at another index, when the key
// comes: an earlier request was settled elsewhere and the snapshot arrived before the next frame.
// The press acts on the drawn request, not on the one now at the highlighted index, and never
// reads past the end of the shorter list.
TEST(RequestsViewMovedRow, APressActsOnTheDrawnRequestAfterItMovedUp) {
  const struct {
    const char* name;
    int highlighted;  // in [Zed, nameless, Eve]; Zed's request is then settled
    Action action;
    std::string request_id;
    std::uint64_t uin;
  } cases[] = {
      {"middle row, Authorize", 1, Action::kAuthorize, NumberedUuid(2), kNamelessUin},
      {"middle row, Decline", 1, Action::kDecline, NumberedUuid(2), kNamelessUin},
      {"middle row, Info", 1, Action::kInfo, NumberedUuid(2), kNamelessUin},
      {"last row, Authorize", 2, Action::kAuthorize, NumberedUuid(3), kHostileUin},
      {"last row, Decline", 2, Action::kDecline, NumberedUuid(3), kHostileUin},
      {"last row, Info", 2, Action::kInfo, NumberedUuid(3), kHostileUin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SessionOnView session(LiveView::kRequests, kOwnUin);
    ASSERT_NE(session.script, nullptr);
    LiveUiState* const state = session.state.get();
    ConnectionScript* const script = session.script.get();
    script->PushMessage(zelk::testing::AuthorizationEventFrame(NumberedUuid(1), kZedUin, "Zed", "", kNovemberMs));
    script->PushMessage(
        zelk::testing::AuthorizationEventFrame(NumberedUuid(2), kNamelessUin, "", "", kNovemberMs + 60'000));
    script->PushMessage(
        zelk::testing::AuthorizationEventFrame(NumberedUuid(3), kHostileUin, "Eve", "", kNovemberMs + 120'000));
    ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 3; }));
    state->request_selection = c.highlighted;
    DrawLive(*state, kWidth, kHeight);

    script->PushMessage(zelk::testing::AuthorizationResultFrame(NumberedUuid(1), kZedUin, "Zed", true));
    ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 2; }));
    const std::string status = testing::StatusLeftBy(*script, *state, [&] { RunAction(*state, c.action); });

    if (c.action == Action::kInfo) {
      EXPECT_EQ(status, "Requesting the sender's permitted profile fields.");
      EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
      EXPECT_EQ(state->info_uin, c.uin);
      const auto gets = testing::WaitForSent(*script, 1, IsProfileGet);
      ASSERT_EQ(gets.size(), 1u);
      EXPECT_EQ(gets[0].profile_get_request().uin(), c.uin);
    } else {
      const bool accept = c.action == Action::kAuthorize;
      EXPECT_EQ(status, accept ? "Authorization queued." : "Decline queued.");
      const auto decisions = testing::WaitForSent(*script, 1, IsDecision);
      ASSERT_EQ(decisions.size(), 1u);
      EXPECT_EQ(decisions[0].contact_authorization_decision().authorization_request_id(), c.request_id);
      EXPECT_EQ(decisions[0].contact_authorization_decision().accept(), accept);
    }
  }
}

// A queue of requests is answered one press after another, as a person does it: F5, Right into
// the details, Down onto the button, Enter; each decision's result takes the request off the list
// and the frame shows the next one highlighted, with its details, where the focus stayed on the
// button; Enter again acts on that one.
TEST_F(RequestsViewTest, AQueueOfRequestsIsAnsweredInTurnEachPressActingOnTheOneShown) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "Authorize" : "Decline");
    testing::SessionOnView session(LiveView::kMain, kOwnUin);
    ASSERT_NE(session.script, nullptr);
    LiveUiState& live = *session.state;
    ConnectionScript& script = *session.script;
    const std::vector<PendingRequest> requests = ThreeRequests();
    for (const PendingRequest& request : requests) {
      script.PushMessage(zelk::testing::AuthorizationEventFrame(request.request_id, request.uin, request.display_name,
                                                                 request.message, request.unix_milliseconds));
    }
    ASSERT_TRUE(testing::WaitForModel(live, [](const AppModel& model) { return model.pending_requests.size() == 3; }));
    DrawLive(live, kWidth, kHeight);
    for (const ftxui::Event& key : {ftxui::Event::F5, ftxui::Event::ArrowRight, ftxui::Event::ArrowDown}) {
      live.root->OnEvent(key);
      DrawLive(live, kWidth, kHeight);
    }
    if (!accept) live.root->OnEvent(ftxui::Event::ArrowRight);
    ASSERT_TRUE(testing::ButtonIn(live, LiveView::kRequests, accept ? "Authorize" : "Decline")->Focused());

    for (std::size_t answered = 0; answered < requests.size(); ++answered) {
      SCOPED_TRACE("press " + std::to_string(answered + 1));
      const DrawnScreen shown = DrawLive(live, kWidth, kHeight);
      EXPECT_TRUE(shown.Shows("> " + FormatRequestLabel(requests[answered]))) << shown.Dump();
      EXPECT_EQ(testing::StatusLeftBy(script, live, [&] { live.root->OnEvent(ftxui::Event::Return); }),
                accept ? "Authorization queued." : "Decline queued.");
      const auto decisions = testing::WaitForSent(script, answered + 1, IsDecision);
      ASSERT_EQ(decisions.size(), answered + 1);
      EXPECT_EQ(decisions[answered].contact_authorization_decision().authorization_request_id(),
                requests[answered].request_id);
      EXPECT_EQ(decisions[answered].contact_authorization_decision().accept(), accept);
      script.PushMessage(zelk::testing::AuthorizationResultFrame(requests[answered].request_id, requests[answered].uin,
                                                                 requests[answered].display_name, accept));
      const std::size_t left = requests.size() - answered - 1;
      ASSERT_TRUE(testing::WaitForModel(live, [left](const AppModel& model) { return model.pending_requests.size() == left; }));
    }
    live.root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(live.status_line.Get(), kSelectFirst);
    EXPECT_EQ(testing::SentEnvelopes(script, IsDecision).size(), requests.size());
  }
}

// The pending list leaves Tab and Shift-Tab to the view's focus order (the list, the request's
// details, the buttons), so that with the middle request highlighted Tab reaches the buttons and
// every one of them acts on that request; the highlight stays where the user put it.
TEST_F(RequestsViewTest, TabLeavesTheListWithTheMiddleRequestHighlightedAndTheButtonsActOnIt) {
  auto script = testing::StartSessionOnView(*state, doubles, kOwnUin);
  for (const PendingRequest& request : ThreeRequests()) {
    script->PushMessage(zelk::testing::AuthorizationEventFrame(request.request_id, request.uin, request.display_name,
                                                               request.message, request.unix_milliseconds));
  }
  ASSERT_TRUE(testing::WaitForModel(*state, [](const AppModel& model) { return model.pending_requests.size() == 3; }));
  const auto press = [&](const ftxui::Event& key) {
    state->root->OnEvent(key);
    return Draw();
  };
  const ftxui::Component authorize = testing::ButtonIn(*state, LiveView::kRequests, "Authorize");
  const ftxui::Component decline = testing::ButtonIn(*state, LiveView::kRequests, "Decline");
  const ftxui::Component info = testing::ButtonIn(*state, LiveView::kRequests, "Info");
  ASSERT_TRUE(authorize && decline && info);
  press(ftxui::Event::F5);
  EXPECT_TRUE(press(ftxui::Event::ArrowDown).Shows("> UIN 200002 (200002)"));

  const struct {
    ftxui::Event key;
    ftxui::Component focused;
  } moves[] = {
      {ftxui::Event::Tab, state->request_details},
      {ftxui::Event::TabReverse, state->requests_list},
      {ftxui::Event::Tab, state->request_details},
      {ftxui::Event::Tab, authorize},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.key == ftxui::Event::Tab ? "Tab" : "Shift-Tab");
    const DrawnScreen shown = press(move.key);
    EXPECT_TRUE(move.focused->Focused());
    EXPECT_EQ(state->request_selection, 1);
    EXPECT_TRUE(shown.Shows("No authorization message.")) << "the middle request's details\n" << shown.Dump();
  }
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
            "Authorization queued.");
  press(ftxui::Event::Tab);
  ASSERT_TRUE(decline->Focused());
  EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
            "Decline queued.");
  const auto decisions = testing::WaitForSent(*script, 2, IsDecision);
  ASSERT_EQ(decisions.size(), 2u);
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_EQ(decisions[i].contact_authorization_decision().authorization_request_id(), NumberedUuid(2));
    EXPECT_EQ(decisions[i].contact_authorization_decision().accept(), i == 0);
  }

  // Info, then back to the list; Shift-Tab from there goes round to the buttons ("Info", where
  // the row was left), the highlight staying, and Info opens the same sender again.
  press(ftxui::Event::Tab);
  ASSERT_TRUE(info->Focused());
  for (int opened = 1; opened <= 2; ++opened) {
    SCOPED_TRACE("Info " + std::to_string(opened));
    EXPECT_EQ(testing::StatusLeftBy(*script, *state, [&] { state->root->OnEvent(ftxui::Event::Return); }),
              "Requesting the sender's permitted profile fields.");
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kProfile));
    EXPECT_EQ(state->info_uin, kNamelessUin);
    const auto gets = testing::WaitForSent(*script, static_cast<std::size_t>(opened), IsProfileGet);
    ASSERT_EQ(gets.size(), static_cast<std::size_t>(opened));
    EXPECT_EQ(gets.back().profile_get_request().uin(), kNamelessUin);
    press(ftxui::Event::Escape);
    ASSERT_TRUE(state->requests_list->Focused());
    EXPECT_EQ(state->request_selection, 1);
    press(ftxui::Event::TabReverse);
    EXPECT_TRUE(info->Focused());
    EXPECT_EQ(state->request_selection, 1);
  }
}

// The highlighted request leaves (answered on another client) while one of the buttons that act
// on it has the focus, and Enter comes before a frame has shown the request highlighted now.
// Nothing moves the focus but the user's keys: the button keeps it, and the Enter that was meant
// for the request that left does not fall on the one highlighted now; it says what changed and
// what to press, until a frame has shown that request, or the user has been back on the list (a
// press reaching the coordinator, which is not running, says so instead).
TEST_F(RequestsViewTest, WhenTheHighlightedRequestLeavesUnseenNoButtonActsOnAnother) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
  const std::string kNotRunning = "The live session is not running.";
  for (const char* label : {"Authorize", "Decline", "Info"}) {
    for (const bool back_on_the_list : {false, true}) {
      SCOPED_TRACE(std::string(label) + (back_on_the_list ? ", back on the list" : ", a frame shown"));
      SetPending(*state, ThreeRequests());
      HighlightRequest(*state, 1);
      Draw();
      const ftxui::Component button = testing::ButtonIn(*state, LiveView::kRequests, label);
      ASSERT_NE(button, nullptr);
      button->TakeFocus();
      Draw();
      state->status_line.Set("unchanged");

      // The snapshot arrives and two presses follow before the next frame.
      SetPending(*state, {ThreeRequests()[0], ThreeRequests()[2]});
      for (int press = 0; press < 2; ++press) {
        state->root->OnEvent(ftxui::Event::Return);
        EXPECT_EQ(state->status_line.Get(), kHighlightLeft) << "press " << press;
        EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kRequests));
        EXPECT_TRUE(button->Focused());
      }

      if (back_on_the_list) {
        state->requests_list->TakeFocus();
        state->root->OnEvent(ftxui::Event::F12);
        button->TakeFocus();
      } else {
        const DrawnScreen screen = Draw();
        EXPECT_TRUE(screen.Shows("> Eve")) << screen.Dump();
        EXPECT_TRUE(button->Focused()) << screen.Dump();
      }
      state->root->OnEvent(ftxui::Event::Return);
      EXPECT_EQ(state->status_line.Get(), kNotRunning);
    }

    // A request that is still listed moving up keeps the focus where it is, and the press acts.
    const ftxui::Component button = testing::ButtonIn(*state, LiveView::kRequests, label);
    SetPending(*state, ThreeRequests());
    HighlightRequest(*state, 2);
    Draw();
    button->TakeFocus();
    Draw();
    SetPending(*state, {ThreeRequests()[1], ThreeRequests()[2]});
    state->status_line.Set("unchanged");
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_TRUE(button->Focused());
    EXPECT_EQ(state->request_selection, 1);
    EXPECT_EQ(state->status_line.Get(), kNotRunning);

    // The last request leaving leaves nothing to act on: the press asks for a request.
    SetPending(*state, {ThreeRequests()[0]});
    HighlightRequest(*state, 0);
    Draw();
    button->TakeFocus();
    Draw();
    SetPending(*state, {});
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(state->status_line.Get(), kSelectFirst);
  }
}

// F5 with no requests, and the keys down to a button: the list is drawn empty. A request arriving
// then is not acted on by a press that comes before a frame has shown it; the press asks for a
// request, as the empty list the user saw does. Once a frame has shown it highlighted, the press
// acts on it (the coordinator, whose session is not running, says so).
TEST_F(RequestsViewTest, ARequestArrivingIntoAListDrawnEmptyIsNotActedOnUnseen) {
  state->coordinator = std::make_unique<SessionCoordinator>(SessionCoordinatorConfig{}, nullptr);
  state->session_running = true;  // F5 opens the view only in a session
  const std::string kNotRunning = "The live session is not running.";
  const struct {
    const char* label;
    int rights;  // from "Authorize"
  } cases[] = {{"Authorize", 0}, {"Decline", 1}, {"Info", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetPending(*state, {});
    state->view_index = static_cast<int>(LiveView::kMain);
    state->contact_menu->TakeFocus();
    Draw();
    ASSERT_TRUE(state->root->OnEvent(ftxui::Event::F5));
    EXPECT_TRUE(Draw().Shows("No pending requests."));
    // Down from the empty list reaches the button row, on the button it last had; Left twice is
    // on "Authorize".
    std::vector<ftxui::Event> keys{ftxui::Event::ArrowDown, ftxui::Event::ArrowLeft, ftxui::Event::ArrowLeft};
    keys.insert(keys.end(), static_cast<std::size_t>(c.rights), ftxui::Event::ArrowRight);
    for (const ftxui::Event& key : keys) {
      state->root->OnEvent(key);
      Draw();
    }
    const ftxui::Component button = testing::ButtonIn(*state, LiveView::kRequests, c.label);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->Focused());

    SetPending(*state, {ThreeRequests()[0]});
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(state->status_line.Get(), kSelectFirst);
    EXPECT_EQ(state->view_index, static_cast<int>(LiveView::kRequests));
    EXPECT_TRUE(button->Focused());

    const DrawnScreen screen = Draw();
    EXPECT_TRUE(screen.Shows("> Zed (200001)")) << screen.Dump();
    state->root->OnEvent(ftxui::Event::Return);
    EXPECT_EQ(state->status_line.Get(), kNotRunning);
  }
}

// A long request message is read whole: the details follow the list in the focus order and End
// brings the message's tail into view.
TEST_F(RequestsViewTest, ALongRequestMessageIsReadToItsEnd) {
  std::string message = "Please add me. ";
  for (int i = 0; message.size() < 980; ++i) message += "reason" + std::to_string(i) + " ";  // the limit is 1 KB
  message += "TAILEND";
  SetPending(*state, {Request(NumberedUuid(1), kZedUin, "Zed", message, kNovemberMs)});
  for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{60, 18}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    doubles.width = width;
    doubles.height = height;
    state->requests_list->TakeFocus();
    DrawnScreen screen = DrawLive(*state, width, height);
    EXPECT_TRUE(screen.Shows("Please add me.")) << screen.Dump();
    EXPECT_FALSE(screen.Shows("TAILEND")) << screen.Dump();

    state->root->OnEvent(ftxui::Event::ArrowDown);
    EXPECT_TRUE(state->request_details->Focused());
    state->root->OnEvent(ftxui::Event::End);
    screen = DrawLive(*state, width, height);
    EXPECT_TRUE(screen.Shows("TAILEND")) << screen.Dump();
    EXPECT_FALSE(screen.Shows("Please add me.")) << screen.Dump();
    state->root->OnEvent(ftxui::Event::Home);
    EXPECT_TRUE(DrawLive(*state, width, height).Shows("Please add me."));
  }
}

// Thirty-three requests with the tenth highlighted, its message of 250 characters: Right takes the
// focus into its details and leaves the highlight; there the message scrolls to its end beside
// the sender and the time; Left returns to the list, where Down highlights the next request.
TEST_F(RequestsViewTest, RightReadsTheHighlightedRequestWholeAndLeftReturnsToTheList) {
  std::string message = "Please add me";
  while (message.size() < 240) message += " because";
  message += " TAILEND";
  std::vector<PendingRequest> requests;
  for (int i = 0; i < 33; ++i) {
    requests.push_back(Request(NumberedUuid(static_cast<std::uint64_t>(i + 1)), 300000 + static_cast<std::uint64_t>(i),
                               "Pager " + std::to_string(i), i == 9 ? message : "hi", kNovemberMs + i));
  }
  SetPending(*state, requests);
  state->session_running = true;  // the key handler moves the focus only in a session
  for (const auto& [width, height] : {std::pair{60, 18}, std::pair{kWidth, kHeight}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    doubles.width = width;
    doubles.height = height;
    state->request_selection = 9;
    state->requests_list->TakeFocus();
    DrawnScreen screen = DrawLive(*state, width, height);
    if (height == 18) {
      EXPECT_FALSE(screen.Shows("TAILEND")) << "at 60 x 18 the end is below\n" << screen.Dump();
    }

    EXPECT_TRUE(state->root->OnEvent(ftxui::Event::ArrowRight));
    EXPECT_TRUE(state->request_details->Focused());
    EXPECT_EQ(state->request_selection, 9);
    state->root->OnEvent(ftxui::Event::End);
    screen = DrawLive(*state, width, height);
    EXPECT_EQ(state->request_selection, 9);
    EXPECT_TRUE(screen.Shows("TAILEND")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("Pager 9 (300009)")) << screen.Dump();
    EXPECT_TRUE(screen.Shows("Received:")) << screen.Dump();
    ExpectSeparatorReachesBothSides(screen, "╭ Request ");

    EXPECT_TRUE(state->root->OnEvent(ftxui::Event::ArrowLeft));
    EXPECT_TRUE(state->requests_list->Focused());
    EXPECT_EQ(state->request_selection, 9);
    state->root->OnEvent(ftxui::Event::ArrowDown);
    EXPECT_EQ(state->request_selection, 10);
    EXPECT_TRUE(DrawLive(*state, width, height).Shows("Pager 10 (300010)"));
  }
}

// A name wider than the Pending window wraps there and is read whole, and the highlighted request
// stays in view in the list while its details have the focus.
TEST_F(RequestsViewTest, ALongNameWrapsInTheListAndTheHighlightStaysInViewBesideTheDetails) {
  std::vector<PendingRequest> requests;
  for (int i = 0; i < 20; ++i) {
    requests.push_back(Request(NumberedUuid(static_cast<std::uint64_t>(i + 1)), 400000 + static_cast<std::uint64_t>(i),
                               "Requester " + std::to_string(i) + " whose name is far wider than the window", "hi",
                               kNovemberMs + i));
  }
  SetPending(*state, requests);
  doubles.width = 60;
  doubles.height = 18;
  state->requests_list->TakeFocus();
  DrawLive(*state, 60, 18);
  ASSERT_TRUE(state->root->OnEvent(ftxui::Event::End));
  for (const bool details_focused : {false, true}) {
    SCOPED_TRACE(details_focused ? "details focused" : "list focused");
    if (details_focused) {
      ASSERT_TRUE(state->root->OnEvent(ftxui::Event::ArrowDown));
      ASSERT_TRUE(state->request_details->Focused());
    }
    const DrawnScreen screen = DrawLive(*state, 60, 18);
    // The label's rows inside the window, which starts after the outer border.
    const int mark = screen.RowWith("││> Requester 19 whose name is far");
    ASSERT_GE(mark, 0) << screen.Dump();
    EXPECT_EQ(screen.RowWith("││wider than the window (400019)"), mark + 1) << screen.Dump();
    EXPECT_TRUE(screen.Cell(2, mark).bold) << screen.Dump();
    EXPECT_EQ(screen.Cell(2, mark).inverted, !details_focused) << screen.Dump();
  }
}

}  // namespace
}  // namespace zelk::tui
