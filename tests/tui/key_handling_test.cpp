// The central key handler of the live interface: every key, view, focus and session state in one
// table, on the real views built through the dependency set.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ftxui/component/event.hpp>

#include "tests/tui/live_test_support.h"
#include "tests/tui/reference_drawing.h"
#include "tui/ftxui_compat.h"
#include "tui/live_tui.h"
#include "tui/main_view.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::LiveDoubles;
namespace frames = zelk::testing;

// The components a row puts the focus on before the key, or expects it on afterwards.
enum class Focus {
  kAny,  // before: as the view left it; after: not checked
  kContactMenu,
  kMessageInput,
  kActionsMenu,
  kResultsMenu,
  kDirectoryUinInput,
  kRequestsList,
  kRequestDetails,
  kHistoryList,
  kHistoryDetails,
  kSectionsMenu,
  kFirstWorkField,  // the first field of the section the Sections menu selects (Work in the rows)
};

ftxui::Component Handle(LiveUiState& state, Focus focus) {
  switch (focus) {
    case Focus::kAny:
      return nullptr;
    case Focus::kContactMenu:
      return state.contact_menu;
    case Focus::kMessageInput:
      return state.message_input;
    case Focus::kActionsMenu:
      return state.actions_menu;
    case Focus::kResultsMenu:
      return state.results_menu;
    case Focus::kDirectoryUinInput:
      return state.directory_uin_input;
    case Focus::kRequestsList:
      return state.requests_list;
    case Focus::kRequestDetails:
      return state.request_details;
    case Focus::kHistoryList:
      return state.history_list;
    case Focus::kHistoryDetails:
      return state.history_details;
    case Focus::kSectionsMenu:
      return state.sections_menu;
    case Focus::kFirstWorkField:
      return state.section_first_fields[static_cast<int>(ProfileSection::kWork)];
  }
  return nullptr;
}

constexpr std::uint64_t kAlice = 100200;
constexpr std::uint64_t kBob = 100201;
constexpr std::uint64_t kCarol = 100202;
const char* const kUnchanged = "(status before the key)";
const char* const kNotRunning = "The live session is not running.";

struct Row {
  const char* what;
  Event key;
  bool session;
  LiveView view;
  Focus focus_before;
  std::uint64_t info_uin;    // the profile view shows this contact (0: the own editor)
  LiveView info_origin;      // where the contact information was opened
  const char* message_text;  // in the message input before the key
  bool handled;
  LiveView view_after;
  Focus focus_after;
  const char* status_after;
};

// One state signed out; one whose session started, came online and then stopped: the handler
// keeps handling navigation for the rest of the run, and a stopped coordinator answers at once.
class KeyHandling : public ::testing::Test {
 protected:
  void SetUp() override {
    signed_out_ = signed_out_doubles_.Build();
    in_session_ = session_doubles_.Build();
    ASSERT_NE(testing::StartScriptedSession(*in_session_, session_doubles_,
                                            {frames::MakeContact(kAlice, "Alice"), frames::MakeContact(kBob, "Bob"),
                                             frames::MakeContact(kCarol, "Carol")}),
              nullptr);
    in_session_->coordinator->Stop();
    // Requests and directory results, so that the lists Esc and F5 return to can hold the focus.
    AppModel model = *in_session_->ModelSnapshot();
    for (std::uint64_t n = 1; n <= 2; ++n) {
      PendingRequest request;
      request.request_id = frames::NumberedUuid(n);
      request.uin = 100300 + n;
      request.display_name = "Requester";
      request.unix_milliseconds = frames::kFixedFrameTimeMs;
      ASSERT_TRUE(model.AddPendingRequest(request));
    }
    DirectoryEntry result;
    result.uin = 100400;
    result.nickname = "Found";
    ASSERT_TRUE(model.ReplaceDirectoryResults({result}, ""));
    // A conversation with Alice, so that the history of her contact actions lists messages.
    for (std::uint64_t n = 1; n <= 2; ++n) {
      ASSERT_TRUE(model.ImportStoredMessage(ChatMessage{"srv-" + std::to_string(n), frames::NumberedUuid(10 + n), kAlice,
                                                        model.own_uin, "message " + std::to_string(n),
                                                        frames::kFixedFrameTimeMs + static_cast<std::int64_t>(n),
                                                        DeliveryState::kDelivered}));
    }
    OnSessionEvent(*in_session_, SessionEvent{SessionEventKind::kUpdated, "Ready.",
                                              std::make_shared<const AppModel>(std::move(model))});
    testing::DrawLive(*in_session_);  // the contacts the user sees
  }
  void TearDown() override {
    if (signed_out_) ShutdownLiveInterface(*signed_out_);
    if (in_session_) ShutdownLiveInterface(*in_session_);
  }

  LiveDoubles signed_out_doubles_;
  LiveDoubles session_doubles_;
  std::unique_ptr<LiveUiState> signed_out_;
  std::unique_ptr<LiveUiState> in_session_;
};

TEST_F(KeyHandling, EveryKeyInEveryViewFocusAndSessionState) {
  using V = LiveView;
  using F = Focus;
  const Event ctrl_q = CtrlQEvent();
  const Event ctrl_s = CtrlSEvent();
  const char* dir = "Search the global directory by UIN or public profile fields.";
  const char* req = "Review pending contact authorization requests.";
  const char* presence = "Presence queued for the live session.";
  const std::vector<Row> rows = {
      // Signed out: only Ctrl-Q; everything else reaches the sign-in view.
      {"quit before sign-in", ctrl_q, false, V::kSignIn, F::kAny, 0, V::kMain, "", true, V::kSignIn, F::kAny,
       kUnchanged},
      {"F2 before sign-in", Event::F2, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn, F::kAny,
       kUnchanged},
      {"F3 before sign-in", Event::F3, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn, F::kAny,
       kUnchanged},
      {"F4 before sign-in", Event::F4, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn, F::kAny,
       kUnchanged},
      {"F5 before sign-in", Event::F5, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn, F::kAny,
       kUnchanged},
      {"Esc before sign-in", Event::Escape, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn,
       F::kAny, kUnchanged},
      {"Ctrl-S before sign-in", ctrl_s, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn, F::kAny,
       kUnchanged},
      {"wake-up with no request", Event::Custom, false, V::kSignIn, F::kAny, 0, V::kMain, "", false, V::kSignIn,
       F::kAny, kUnchanged},

      // A session: the function keys in any view.
      {"quit in a session", ctrl_q, true, V::kDirectory, F::kAny, 0, V::kMain, "", true, V::kDirectory, F::kAny,
       kUnchanged},
      {"F2 from the main view", Event::F2, true, V::kMain, F::kContactMenu, 0, V::kMain, "", true, V::kDirectory,
       F::kDirectoryUinInput, dir},
      {"F2 from the history", Event::F2, true, V::kHistory, F::kAny, 0, V::kMain, "", true, V::kDirectory,
       F::kDirectoryUinInput, dir},
      {"F3 from the main view", Event::F3, true, V::kMain, F::kMessageInput, 0, V::kMain, "", true, V::kProfile,
       F::kSectionsMenu, kNotRunning},
      {"F3 from a contact's information", Event::F3, true, V::kProfile, F::kAny, kBob, V::kDirectory, "", true,
       V::kProfile, F::kSectionsMenu, kNotRunning},
      {"F5 from the directory", Event::F5, true, V::kDirectory, F::kAny, 0, V::kMain, "", true, V::kRequests,
       F::kRequestsList, req},
      {"Ctrl-S in the main view", ctrl_s, true, V::kMain, F::kContactMenu, 0, V::kMain, "", true, V::kMain,
       F::kContactMenu, presence},
      {"Ctrl-S in the directory", ctrl_s, true, V::kDirectory, F::kAny, 0, V::kMain, "", true, V::kDirectory,
       F::kAny, presence},
      {"wake-up in a session", Event::Custom, true, V::kMain, F::kContactMenu, 0, V::kMain, "", false, V::kMain,
       F::kContactMenu, kUnchanged},

      // The main view.
      {"F4 on a contact", Event::F4, true, V::kMain, F::kContactMenu, 0, V::kMain, "", true, V::kContactActions,
       F::kActionsMenu, kUnchanged},
      {"F4 outside the main view", Event::F4, true, V::kDirectory, F::kAny, 0, V::kMain, "", false, V::kDirectory,
       F::kAny, kUnchanged},
      {"right from the contacts", Event::ArrowRight, true, V::kMain, F::kContactMenu, 0, V::kMain, "", true,
       V::kMain, F::kMessageInput, kUnchanged},
      {"right in the input", Event::ArrowRight, true, V::kMain, F::kMessageInput, 0, V::kMain, "", false, V::kMain,
       F::kMessageInput, kUnchanged},
      {"left in an empty input", Event::ArrowLeft, true, V::kMain, F::kMessageInput, 0, V::kMain, "", true,
       V::kMain, F::kContactMenu, kUnchanged},
      {"left in a typed message", Event::ArrowLeft, true, V::kMain, F::kMessageInput, 0, V::kMain, "typed", false,
       V::kMain, F::kMessageInput, kUnchanged},
      {"Esc in the input", Event::Escape, true, V::kMain, F::kMessageInput, 0, V::kMain, "typed", true, V::kMain,
       F::kContactMenu, kUnchanged},
      {"Esc on the contacts", Event::Escape, true, V::kMain, F::kContactMenu, 0, V::kMain, "", false, V::kMain,
       F::kContactMenu, kUnchanged},

      // A list with its details beside it: Right into the details, Left back, the highlight kept.
      {"right from the requests", Event::ArrowRight, true, V::kRequests, F::kRequestsList, 0, V::kMain, "", true,
       V::kRequests, F::kRequestDetails, kUnchanged},
      {"left from a request's details", Event::ArrowLeft, true, V::kRequests, F::kRequestDetails, 0, V::kMain, "",
       true, V::kRequests, F::kRequestsList, kUnchanged},
      {"right in a request's details", Event::ArrowRight, true, V::kRequests, F::kRequestDetails, 0, V::kMain, "",
       false, V::kRequests, F::kRequestDetails, kUnchanged},
      {"left on the requests", Event::ArrowLeft, true, V::kRequests, F::kRequestsList, 0, V::kMain, "", false,
       V::kRequests, F::kRequestsList, kUnchanged},
      {"right from the history", Event::ArrowRight, true, V::kHistory, F::kHistoryList, 0, V::kMain, "", true,
       V::kHistory, F::kHistoryDetails, kUnchanged},
      {"left from a message's details", Event::ArrowLeft, true, V::kHistory, F::kHistoryDetails, 0, V::kMain, "",
       true, V::kHistory, F::kHistoryList, kUnchanged},
      {"right in a message's details", Event::ArrowRight, true, V::kHistory, F::kHistoryDetails, 0, V::kMain, "",
       false, V::kHistory, F::kHistoryDetails, kUnchanged},
      {"right from the directory results", Event::ArrowRight, true, V::kDirectory, F::kResultsMenu, 0, V::kMain, "",
       false, V::kDirectory, F::kResultsMenu, kUnchanged},

      // Esc back one level.
      {"Esc in the contact actions", Event::Escape, true, V::kContactActions, F::kAny, 0, V::kMain, "", true,
       V::kMain, F::kContactMenu, kUnchanged},
      {"Esc in the directory", Event::Escape, true, V::kDirectory, F::kAny, 0, V::kMain, "", true, V::kMain,
       F::kContactMenu, kUnchanged},
      {"Esc in the requests", Event::Escape, true, V::kRequests, F::kAny, 0, V::kMain, "", true, V::kMain,
       F::kContactMenu, kUnchanged},
      {"Esc in the history", Event::Escape, true, V::kHistory, F::kAny, 0, V::kMain, "", true, V::kContactActions,
       F::kActionsMenu, kUnchanged},
      {"Esc in information from the directory", Event::Escape, true, V::kProfile, F::kAny, kBob, V::kDirectory, "",
       true, V::kDirectory, F::kResultsMenu, kUnchanged},
      {"Esc in information from the requests", Event::Escape, true, V::kProfile, F::kAny, kBob, V::kRequests, "",
       true, V::kRequests, F::kRequestsList, kUnchanged},
      {"Esc in information from the actions", Event::Escape, true, V::kProfile, F::kAny, kBob, V::kContactActions,
       "", true, V::kContactActions, F::kActionsMenu, kUnchanged},

      // The own profile editor.
      {"Esc on the Sections menu", Event::Escape, true, V::kProfile, F::kSectionsMenu, 0, V::kMain, "", true,
       V::kMain, F::kContactMenu, kUnchanged},
      {"Esc in a section's field", Event::Escape, true, V::kProfile, F::kFirstWorkField, 0, V::kMain, "", true,
       V::kProfile, F::kSectionsMenu, kUnchanged},
      {"Enter on the Sections menu", Event::Return, true, V::kProfile, F::kSectionsMenu, 0, V::kMain, "", true,
       V::kProfile, F::kFirstWorkField, kUnchanged},
      {"Tab on the Sections menu", Event::Tab, true, V::kProfile, F::kSectionsMenu, 0, V::kMain, "", true,
       V::kProfile, F::kFirstWorkField, kUnchanged},
      {"Enter in a section's field", Event::Return, true, V::kProfile, F::kFirstWorkField, 0, V::kMain, "", false,
       V::kProfile, F::kFirstWorkField, kUnchanged},
      {"Enter in a contact's information", Event::Return, true, V::kProfile, F::kAny, kBob, V::kDirectory, "",
       false, V::kProfile, F::kAny, kUnchanged},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LiveDoubles& doubles = row.session ? session_doubles_ : signed_out_doubles_;
    LiveUiState& state = row.session ? *in_session_ : *signed_out_;
    // Focus handles of a view are filled when that view is built; a row that starts from a
    // handle this tree has not built yet cannot be set up.
    const ftxui::Component before = Handle(state, row.focus_before);
    if (row.focus_before != Focus::kAny && !before) continue;
    if (before) before->TakeFocus();
    state.view_index = static_cast<int>(row.view);
    state.info_uin = row.info_uin;
    state.info_origin_view = static_cast<int>(row.info_origin);
    state.profile_section = static_cast<int>(ProfileSection::kWork);
    state.contact_selection = 1;
    // Away from the first action, so that F4 has something to reset.
    state.actions_selection = 4;
    // The second request and message highlighted; the history is Alice's.
    state.action_contact_uin = kAlice;
    state.action_contact_name = "Alice";
    state.request_selection = 1;
    state.history_selection = 1;
    testing::DrawLive(state);  // the rows the user sees, so that the lists can take the focus
    state.message_text = row.message_text;
    state.status_line.Set(kUnchanged);
    const int quits = doubles.quit_calls.load();

    EXPECT_EQ(HandleLiveEvent(state, row.key), row.handled);
    EXPECT_EQ(state.view_index, static_cast<int>(row.view_after));
    EXPECT_EQ(state.status_line.Get(), row.status_after);
    testing::DrawLive(state);  // the loop redraws after every event
    if (const ftxui::Component after = Handle(state, row.focus_after)) {
      EXPECT_TRUE(after->Focused());
    }
    EXPECT_EQ(doubles.quit_calls.load() - quits, row.key == ctrl_q ? 1 : 0);
    if (row.key == Event::F3 && row.session) {
      EXPECT_EQ(state.info_uin, 0u) << "F3 always opens the own editor";
      EXPECT_TRUE(state.load_profile_into_editor);
    }
    if (row.key == Event::ArrowRight || row.key == Event::ArrowLeft) {
      EXPECT_EQ(state.request_selection, 1) << "the highlight stays";
      EXPECT_EQ(state.history_selection, 1) << "the highlight stays";
    }
    if (row.view_after == LiveView::kContactActions && row.key == Event::F4) {
      EXPECT_EQ(state.action_contact_uin, kBob) << "the highlighted contact";
      EXPECT_EQ(state.action_contact_name, "Bob");
      EXPECT_EQ(state.actions_selection, 0);
    }
  }
}

// Every text a key could change, every selection and the presence: what the user typed and chose.
std::vector<std::string> TypedAndChosen(LiveUiState& state) {
  std::vector<std::string> all = {state.login_email,
                                  state.login_password,
                                  state.saved_uin_text,
                                  state.registration_email,
                                  state.email_code,
                                  state.new_password,
                                  state.desired_uin_text,
                                  state.message_text,
                                  state.directory_uin_text,
                                  state.directory_nickname,
                                  state.contact_request_message,
                                  state.edited_profile.public_email,
                                  state.languages_text,
                                  state.status_line.Get()};
  for (const int number :
       {state.view_index, state.registration_step, state.contact_selection, state.actions_selection,
        state.history_selection, state.result_selection, state.request_selection, state.profile_section,
        static_cast<int>(state.directory_online_only), static_cast<int>(state.ModelSnapshot()->selected_status)}) {
    all.push_back(std::to_string(number));
  }
  return all;
}

// Which of the components that keys move the focus between has it.
std::vector<bool> FocusOf(LiveUiState& state) {
  std::vector<bool> focused;
  const std::vector<ftxui::Component> components = {
      state.contact_menu,  state.message_input,  state.actions_menu,  state.history_list,
      state.results_menu,  state.directory_uin_input, state.requests_list, state.sections_menu,
      state.section_first_fields[0], state.contact_info};
  for (const ftxui::Component& component : components) {
    focused.push_back(component && component->Focused());
  }
  return focused;
}

// Below 60 x 18 every view shows only the small-terminal screen, and nothing behind it may act on
// a key: no text is typed, no list moves, no view opens, no presence is queued, nothing is sent.
// Only Ctrl-Q quits; a wake-up still brings an account outcome in.
TEST_F(KeyHandling, BehindTheSmallTerminalScreenNoKeyButCtrlQActs) {
  using V = LiveView;
  struct ViewRow {
    const char* what;
    bool session;
    LiveView view;
    std::uint64_t info_uin;
    std::function<ftxui::Component(LiveUiState&)> focus;  // null: as the view starts
  };
  const ViewRow views[] = {
      {"sign-in", false, V::kSignIn, 0, nullptr},
      {"create a new UIN", false, V::kCreateUin, 0, nullptr},
      {"main, message input", true, V::kMain, 0, [](LiveUiState& s) { return s.message_input; }},
      {"main, contacts", true, V::kMain, 0, [](LiveUiState& s) -> ftxui::Component { return s.contact_menu; }},
      {"contact actions", true, V::kContactActions, 0, [](LiveUiState& s) { return s.actions_menu; }},
      {"directory", true, V::kDirectory, 0, [](LiveUiState& s) { return s.directory_uin_input; }},
      {"own profile", true, V::kProfile, 0, [](LiveUiState& s) { return s.section_first_fields[0]; }},
      {"contact information", true, V::kProfile, kBob, nullptr},
      {"requests", true, V::kRequests, 0, [](LiveUiState& s) { return s.requests_list; }},
      {"history", true, V::kHistory, 0, [](LiveUiState& s) -> ftxui::Component { return s.history_list; }},
  };
  const Event keys[] = {Event::Character('x'), Event::Character("pasted\n"), Event::Return, Event::Escape,
                        Event::Tab,            Event::TabReverse,           Event::ArrowUp, Event::ArrowDown,
                        Event::ArrowLeft,      Event::ArrowRight,           Event::Home,    Event::End,
                        Event::PageUp,         Event::PageDown,             Event::Backspace, Event::Delete,
                        Event::F2,             Event::F3,                   Event::F4,      Event::F5,
                        CtrlSEvent(),          Event::Character('j')};
  struct Size {
    int width;
    int height;
  };
  for (const ViewRow& row : views) {
    LiveDoubles& doubles = row.session ? session_doubles_ : signed_out_doubles_;
    LiveUiState& state = row.session ? *in_session_ : *signed_out_;
    for (const Size size : {Size{59, 40}, Size{100, 17}, Size{59, 17}}) {
      SCOPED_TRACE(std::string(row.what) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
      doubles.width = 120;
      doubles.height = 40;
      state.view_index = static_cast<int>(row.view);
      state.info_uin = row.info_uin;
      state.info_origin_view = static_cast<int>(V::kContactActions);
      if (row.focus) row.focus(state)->TakeFocus();
      state.contact_selection = 1;
      state.message_text = "draft";
      state.login_email = "typed@example.org";
      state.status_line.Set(kUnchanged);
      testing::DrawLive(state);  // the lists hold their rows, as on the screen before the resize
      const std::vector<std::string> before = TypedAndChosen(state);
      const std::vector<bool> focus_before = FocusOf(state);

      doubles.width = size.width;
      doubles.height = size.height;
      EXPECT_EQ(testing::Cells(testing::DrawLive(state, size.width, size.height)),
                testing::Cells(testing::Draw(RenderSmallTerminalScreen(), size.width, size.height)));
      for (const Event& key : keys) {
        EXPECT_TRUE(state.root->OnEvent(key)) << "a key reached the view: " << key.input();
        testing::DrawLive(state, size.width, size.height);
      }
      EXPECT_FALSE(state.root->OnEvent(Event::Custom)) << "a wake-up is no key";
      EXPECT_EQ(TypedAndChosen(state), before);
      EXPECT_EQ(FocusOf(state), focus_before);
      EXPECT_EQ(doubles.quit_calls.load(), 0);
    }
    // Back at a size the view fits: it is as it was, and Ctrl-Q quits at any size.
    doubles.width = 120;
    doubles.height = 40;
    EXPECT_FALSE(testing::DrawLive(state).Shows("Terminal too small")) << row.what;
    doubles.width = 59;
    EXPECT_TRUE(state.root->OnEvent(CtrlQEvent())) << row.what;
    EXPECT_EQ(doubles.quit_calls.exchange(0), 1) << row.what;
    doubles.width = 120;
  }
  std::string error;
  EXPECT_TRUE(in_session_->history_store->LoadPendingOutgoing(10, error).empty()) << "nothing was stored to send";

  // An account request that finishes while the terminal is small is applied all the same.
  LiveUiState& signed_out = *signed_out_;
  signed_out.view_index = static_cast<int>(V::kSignIn);
  signed_out.busy = true;
  {
    std::lock_guard lock(signed_out.outcome_mutex);
    signed_out.pending_outcome.emplace();
    signed_out.pending_outcome->account.error_message = "The e-mail address or password is wrong.";
  }
  signed_out_doubles_.width = 59;
  EXPECT_TRUE(signed_out.root->OnEvent(Event::Custom));
  EXPECT_FALSE(signed_out.busy);
  EXPECT_EQ(signed_out.status_line.Get(), "The e-mail address or password is wrong.");
}

// The "Back" buttons, pressed (focus on the button, then Enter through the whole interface): each
// returns one level (from a contact's information, which shows no button, its action) and focuses the list there; none changes the status or the contact whose
// information was shown. Before each press the view it returns to has its focus elsewhere.
TEST_F(KeyHandling, EachBackButtonReturnsOneLevelAndFocusesTheListThere) {
  using V = LiveView;
  using F = Focus;
  struct BackRow {
    const char* what;
    LiveView view;
    std::uint64_t info_uin;
    LiveView info_origin;
    LiveView view_after;
    Focus focus_after;
    Focus elsewhere_before;  // in view_after; kAny: the view holds nothing else
  };
  const BackRow rows[] = {
      {"history", V::kHistory, 0, V::kMain, V::kContactActions, F::kActionsMenu, F::kAny},
      {"directory", V::kDirectory, 0, V::kMain, V::kMain, F::kContactMenu, F::kMessageInput},
      {"requests", V::kRequests, 0, V::kMain, V::kMain, F::kContactMenu, F::kMessageInput},
      {"own profile editor", V::kProfile, 0, V::kMain, V::kMain, F::kContactMenu, F::kMessageInput},
      {"information from the directory", V::kProfile, kBob, V::kDirectory, V::kDirectory, F::kResultsMenu,
       F::kDirectoryUinInput},
      {"information from the requests", V::kProfile, kBob, V::kRequests, V::kRequests, F::kRequestsList, F::kAny},
      {"information from the contact actions", V::kProfile, kBob, V::kContactActions, V::kContactActions,
       F::kActionsMenu, F::kAny},
  };
  LiveUiState& state = *in_session_;
  for (const BackRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The lists the buttons return to hold entries once their views have been drawn.
    for (const V view : {V::kMain, V::kDirectory, V::kRequests}) {
      state.view_index = static_cast<int>(view);
      testing::DrawLive(state);
    }
    ftxui::Component elsewhere = Handle(state, row.elsewhere_before);
    if (row.view_after == V::kRequests) elsewhere = testing::ButtonIn(state, V::kRequests, "Decline");
    if (elsewhere) elsewhere->TakeFocus();
    state.view_index = static_cast<int>(row.view);
    state.info_uin = row.info_uin;
    state.info_origin_view = static_cast<int>(row.info_origin);
    state.status_line.Set(kUnchanged);

    if (row.info_uin != 0) {
      // A contact's information draws no buttons and lets no key reach the editor's hidden
      // ones: Enter does nothing there, and the way back runs the same action as Esc.
      EXPECT_FALSE(testing::PressButton(state, "Back"));
      EXPECT_EQ(state.view_index, static_cast<int>(V::kProfile));
      LeaveProfileView(state);
    } else {
      EXPECT_TRUE(testing::PressButton(state, "Back"));
    }
    EXPECT_EQ(state.view_index, static_cast<int>(row.view_after));
    testing::DrawLive(state);
    EXPECT_TRUE(Handle(state, row.focus_after)->Focused());
    if (elsewhere) {
      EXPECT_FALSE(elsewhere->Focused());
    }
    EXPECT_EQ(state.status_line.Get(), kUnchanged);
    EXPECT_EQ(state.info_uin, row.info_uin);
  }
}

// Ctrl-S hands the session the presence that follows the one shown, all the way round the cycle:
// what reaches the service is checked, not only the status line.
TEST(CtrlSPresence, EachPressSendsTheNextPresenceOfTheCycle) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  // Online with a contact list: the presence the connection announced went out before it.
  auto script = testing::StartScriptedSession(*state, doubles, {frames::MakeContact(kAlice, "Alice")});
  ASSERT_NE(script, nullptr);
  using Payload = frames::v1::Envelope::PayloadCase;
  EXPECT_EQ(testing::WaitForNth(*script, Payload::kPresenceUpdate).presence_update().status(),
            frames::v1::PRESENCE_STATUS_ONLINE);
  const struct {
    Presence shown;
    frames::v1::PresenceStatus sent;
  } cycle[] = {
      {Presence::kAway, frames::v1::PRESENCE_STATUS_AWAY},
      {Presence::kNotAvailable, frames::v1::PRESENCE_STATUS_NOT_AVAILABLE},
      {Presence::kOccupied, frames::v1::PRESENCE_STATUS_OCCUPIED},
      {Presence::kDoNotDisturb, frames::v1::PRESENCE_STATUS_DO_NOT_DISTURB},
      {Presence::kFreeForChat, frames::v1::PRESENCE_STATUS_FREE_FOR_CHAT},
      {Presence::kInvisible, frames::v1::PRESENCE_STATUS_INVISIBLE},
      {Presence::kOffline, frames::v1::PRESENCE_STATUS_OFFLINE},
      {Presence::kOnline, frames::v1::PRESENCE_STATUS_ONLINE},
  };
  for (std::size_t i = 0; i < std::size(cycle); ++i) {
    SCOPED_TRACE(i);
    const int wakes = doubles.wakes.Count();
    EXPECT_TRUE(HandleLiveEvent(*state, CtrlSEvent()));
    EXPECT_EQ(state->ModelSnapshot()->selected_status, cycle[i].shown) << "shown at once";
    const frames::v1::Envelope sent = testing::WaitForNth(*script, Payload::kPresenceUpdate, i + 2);
    EXPECT_EQ(sent.presence_update().status(), cycle[i].sent);
    // The session's snapshot after that send must be in before the next key cycles from it.
    ASSERT_TRUE(doubles.wakes.WaitFor(wakes + 1));
    EXPECT_EQ(state->ModelSnapshot()->selected_status, cycle[i].shown);
  }
  EXPECT_EQ(testing::SentOf(*script, Payload::kPresenceUpdate).size(), std::size(cycle) + 1);
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
