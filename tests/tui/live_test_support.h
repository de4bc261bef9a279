// Builds the real live interface around test doubles: a fixed terminal size, a counted wake-up, a
// quit flag, account calls that a test scripts, an in-memory keyring, a private data root, and a
// scripted connection provider for sessions. Used by the live interface tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>

#include "service/secret_helpers.h"
#include "testing/service_frames.h"
#include "testing/session_doubles.h"
#include "tests/tui/screen_cells.h"
#include "service/service_endpoint.h"
#include "tui/live_session.h"
#include "tui/live_state.h"
#include "tui/live_tui.h"

namespace zelk::tui::testing {

// An in-memory keyring with the sentences of the real one for the cases the views show.
class MemoryKeyring {
 public:
  bool Load(std::uint64_t uin, std::string& token, std::string& error) {
    std::lock_guard lock(mutex_);
    token.clear();
    if (!fail_with_.empty()) return Fail(error);
    const auto found = sessions_.find(uin);
    if (found == sessions_.end()) {
      error = "No saved session exists for this UIN.";
      return false;
    }
    token = found->second;
    error.clear();
    return true;
  }
  bool Store(std::uint64_t uin, std::string& token, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!fail_with_.empty()) {
      SecureClear(token);
      return Fail(error);
    }
    sessions_[uin] = token;
    SecureClear(token);
    error.clear();
    return true;
  }
  bool Clear(std::uint64_t uin, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!fail_with_.empty()) return Fail(error);
    if (sessions_.erase(uin) == 0) {
      error = "No saved session exists for this UIN.";
      return false;
    }
    error.clear();
    return true;
  }
  bool HistoryKey(std::uint64_t uin, std::string& key, std::string& error) {
    std::lock_guard lock(mutex_);
    key.clear();
    if (!fail_with_.empty()) return Fail(error);
    auto& stored = keys_[uin];
    if (stored.empty()) stored = std::string(64, 'a');
    key = stored;
    error.clear();
    return true;
  }
  // Every call fails with the sentence until it is set back to empty.
  void FailWith(std::string sentence) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(sentence);
  }
  std::map<std::uint64_t, std::string> Sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

 private:
  bool Fail(std::string& error) const {
    error = fail_with_;
    return false;
  }
  mutable std::mutex mutex_;
  std::string fail_with_;
  std::map<std::uint64_t, std::string> sessions_;
  std::map<std::uint64_t, std::string> keys_;
};

// Counts wake-ups and lets a test wait for them.
class WakeCounter {
 public:
  void Wake() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool WaitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

// Everything a live interface under test talks to. Set the account calls before Build; the
// doubles outlive the interface.
struct LiveDoubles {
  LiveDoubles() {
    data_root = std::filesystem::temp_directory_path() /
                ("zelk-live-test-" + std::to_string(::getpid()) + "-" + std::to_string(NextId()));
    std::filesystem::create_directories(data_root);
  }
  ~LiveDoubles() {
    std::error_code ignored;
    std::filesystem::remove_all(data_root, ignored);
  }
  LiveDoubles(const LiveDoubles&) = delete;
  LiveDoubles& operator=(const LiveDoubles&) = delete;

  LiveDependencies Dependencies() {
    LiveDependencies deps;
    deps.terminal_size = [this] { return ftxui::Dimensions{width.load(), height.load()}; };
    deps.wake = [this] { wakes.Wake(); };
    deps.quit = [this] { quit_calls.fetch_add(1); };
    deps.login = [this](const ServiceEndpoint& endpoint, std::string_view email, std::string& password) {
      return login ? login(endpoint, email, password) : AuthResult{};
    };
    deps.start_registration = [this](const ServiceEndpoint& endpoint, std::string_view email) {
      return start_registration ? start_registration(endpoint, email) : VerificationStart{};
    };
    deps.verify_email = [this](const ServiceEndpoint& endpoint, std::string& token, std::string& code) {
      return verify_email ? verify_email(endpoint, token, code) : RegistrationOptions{};
    };
    deps.register_account = [this](const ServiceEndpoint& endpoint, std::string_view email, std::string& password,
                                   std::uint64_t uin, std::string& token) {
      return register_account ? register_account(endpoint, email, password, uin, token) : AuthResult{};
    };
    deps.load_session_secret = [this](std::uint64_t uin, std::string& token, std::string& error) {
      return keyring.Load(uin, token, error);
    };
    deps.store_session_secret = [this](std::uint64_t uin, std::string& token, std::string& error) {
      return keyring.Store(uin, token, error);
    };
    deps.clear_session_secret = [this](std::uint64_t uin, std::string& error) { return keyring.Clear(uin, error); };
    deps.load_or_create_history_key = [this](std::uint64_t uin, std::string& key, std::string& error) {
      return keyring.HistoryKey(uin, key, error);
    };
    deps.data_root = data_root;
    deps.connection_provider = provider;
    deps.route_check = [] { return true; };
    return deps;
  }

  std::unique_ptr<LiveUiState> Build() { return BuildLiveInterface(Dependencies()); }

  std::atomic<int> width{120};
  std::atomic<int> height{40};
  WakeCounter wakes;
  std::atomic<int> quit_calls{0};
  std::function<AuthResult(const ServiceEndpoint&, std::string_view, std::string&)> login;
  std::function<VerificationStart(const ServiceEndpoint&, std::string_view)> start_registration;
  std::function<RegistrationOptions(const ServiceEndpoint&, std::string&, std::string&)> verify_email;
  std::function<AuthResult(const ServiceEndpoint&, std::string_view, std::string&, std::uint64_t, std::string&)>
      register_account;
  MemoryKeyring keyring;
  std::filesystem::path data_root;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<ScriptedConnectionProvider> provider = std::make_shared<ScriptedConnectionProvider>(log);

 private:
  static int NextId() {
    static std::atomic<int> next{0};
    return next.fetch_add(1);
  }
};

// Polls until the condition holds (true) or a generous deadline passes (false).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A live interface built on the doubles with one view open, shut down at the end of each test.
class LiveViewTest : public ::testing::Test {
 protected:
  explicit LiveViewTest(LiveView view) { state->view_index = static_cast<int>(view); }
  ~LiveViewTest() override { ShutdownLiveInterface(*state); }

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
};

// The own account of a scripted session.
inline constexpr std::uint64_t kScriptedOwnUin = 100100;

// Starts a real session through StartLiveSession (keyring double, a real history on the doubles'
// data root, the scripted provider) and brings it online: the service answers with a hello for
// uin and the contact list. The wait ends once that list is in the model, not at the hello: an
// empty list looks like no list yet. Returns the connection's script (feed more frames into it,
// read the client's frames back), or null with a test failure when the session did not come
// online with those contacts. The session runs until ShutdownLiveInterface or the coordinator is
// stopped.
inline std::shared_ptr<ConnectionScript> StartScriptedSession(LiveUiState& state, LiveDoubles& doubles,
                                                              const std::vector<zelk::testing::v1::Contact>& contacts,
                                                              std::uint64_t uin = kScriptedOwnUin,
                                                              std::string display_name = "Tester") {
  std::shared_ptr<ConnectionScript> script = doubles.provider->QueueConnection();
  script->PushMessage(zelk::testing::HelloFrame(zelk::testing::ServiceHello(uin)));
  script->PushMessage(zelk::testing::ContactListFrame(contacts));
  ServiceEndpoint endpoint;
  std::string error;
  if (!ParseServiceEndpoint(state.service_url, endpoint, error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  if (!StartLiveSession(state, endpoint, uin, std::move(display_name), std::string(kTestSessionToken), false,
                        error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  const bool online = Eventually([&] {
    const auto model = state.ModelSnapshot();
    return model->connection_state == ConnectionState::kOnline && model->contact_list_synchronized &&
           model->contacts.size() == contacts.size();
  });
  if (!online) {
    ADD_FAILURE() << "the scripted session did not come online; status: " << state.status_reader.Get();
    return nullptr;
  }
  return script;
}

// The status line as a press that hands a request to the running session left it. The session's
// own texts for the request replace it as soon as the request is sent, so the connection holds
// the session's sends until the status has been read. Then it waits for the request to go out
// and for the session's text to replace the press's: left for later, that text could land on the
// status line that the test's next press leaves.
inline std::string StatusLeftBy(ConnectionScript& script, LiveUiState& state, const std::function<void()>& press) {
  const std::size_t sent_before = script.SentFrames().size();
  script.HoldSends(true);
  press();
  std::string status = state.status_line.Get();
  script.HoldSends(false);
  EXPECT_TRUE(Eventually([&] {
    return script.SentFrames().size() > sent_before && state.status_line.Get() != status;
  })) << "the session did not send the request and report it; status: " << state.status_line.Get();
  return status;
}

// StartScriptedSession for a view test: starting a session opens the main view, so the view the
// test had open is put back once the session is online.
inline std::shared_ptr<ConnectionScript> StartSessionOnView(LiveUiState& state, LiveDoubles& doubles,
                                                            std::uint64_t uin,
                                                            const std::vector<zelk::testing::v1::Contact>& contacts = {}) {
  const int view = state.view_index;
  std::shared_ptr<ConnectionScript> script = StartScriptedSession(state, doubles, contacts, uin);
  state.view_index = view;
  return script;
}

// An interface of its own with one view open and a scripted session of uin online on it, shut
// down when it goes: for tables whose every row needs a fresh session. script is null (with a
// test failure) when the session did not come online.
struct SessionOnView {
  SessionOnView(LiveView view, std::uint64_t uin) {
    state->view_index = static_cast<int>(view);
    script = StartSessionOnView(*state, doubles, uin);
  }
  ~SessionOnView() { ShutdownLiveInterface(*state); }
  SessionOnView(const SessionOnView&) = delete;
  SessionOnView& operator=(const SessionOnView&) = delete;

  LiveDoubles doubles;
  std::unique_ptr<LiveUiState> state = doubles.Build();
  std::shared_ptr<ConnectionScript> script;
};

// Polls the interface's model copy until the condition holds; false after Eventually's deadline.
inline bool WaitForModel(LiveUiState& state, const std::function<bool(const AppModel&)>& condition) {
  return Eventually([&] { return condition(*state.ModelSnapshot()); });
}

// Replaces the interface's model copy, as a session snapshot does.
inline void PutModel(LiveUiState& state, AppModel model) {
  auto snapshot = std::make_shared<const AppModel>(std::move(model));
  std::lock_guard lock(state.ui_mutex);
  state.ui_model = std::move(snapshot);
}

// The client's frames so far, decoded, that the filter keeps.
inline std::vector<zelk::testing::v1::Envelope> SentEnvelopes(
    const ConnectionScript& script, const std::function<bool(const zelk::testing::v1::Envelope&)>& keep) {
  std::vector<zelk::testing::v1::Envelope> kept;
  for (const std::string& frame : script.SentFrames()) {
    zelk::testing::v1::Envelope envelope;
    EXPECT_TRUE(zelk::testing::DecodeClientFrame(frame, envelope));
    if (keep(envelope)) kept.push_back(std::move(envelope));
  }
  return kept;
}

// Waits until the client has sent count frames that the filter keeps and gives those it has
// (fewer after Eventually's deadline).
inline std::vector<zelk::testing::v1::Envelope> WaitForSent(
    const ConnectionScript& script, std::size_t count,
    const std::function<bool(const zelk::testing::v1::Envelope&)>& keep) {
  std::vector<zelk::testing::v1::Envelope> kept;
  Eventually([&] {
    kept = SentEnvelopes(script, keep);
    return kept.size() >= count;
  });
  return kept;
}

// The frames of the payload the client has sent so far.
inline std::vector<zelk::testing::v1::Envelope> SentOf(const ConnectionScript& script,
                                                       zelk::testing::v1::Envelope::PayloadCase payload) {
  return SentEnvelopes(script, [payload](const zelk::testing::v1::Envelope& e) { return e.payload_case() == payload; });
}

// Waits for the count-th frame of the payload and gives it (an empty envelope after the wait).
inline zelk::testing::v1::Envelope WaitForNth(const ConnectionScript& script,
                                              zelk::testing::v1::Envelope::PayloadCase payload, std::size_t count = 1) {
  const auto sent =
      WaitForSent(script, count, [payload](const zelk::testing::v1::Envelope& e) { return e.payload_case() == payload; });
  EXPECT_GE(sent.size(), count) << "payload " << payload;
  return sent.size() >= count ? sent[count - 1] : zelk::testing::v1::Envelope{};
}

// Draws what the interface shows now (the visible view) at the doubles' size.
inline DrawnScreen DrawLive(LiveUiState& state, int width = 120, int height = 40) {
  return Draw(state.root, width, height);
}

// The focusable components under `component` that draw, on their own, as nothing but a one-row
// button with the label ("[label]"), in tree order.
inline void CollectButtons(const ftxui::Component& component, std::string_view label,
                           std::vector<ftxui::Component>& found) {
  if (component->ChildCount() == 0) {
    if (!component->Focusable()) return;
    const DrawnScreen drawn = Draw(component, static_cast<int>(label.size()) + 2, 1);
    if (drawn.rows[0] == "[" + std::string(label) + "]") found.push_back(component);
    return;
  }
  for (std::size_t i = 0; i < component->ChildCount(); ++i) CollectButtons(component->ChildAt(i), label, found);
}

// The one button with the label in the view (its component in the tab container, which sits
// inside the key handler); null with a test failure when the view has none or several.
inline ftxui::Component ButtonIn(LiveUiState& state, LiveView view, std::string_view label) {
  std::vector<ftxui::Component> found;
  CollectButtons(state.root->ChildAt(0)->ChildAt(static_cast<std::size_t>(view)), label, found);
  if (found.size() != 1) {
    ADD_FAILURE() << "view " << static_cast<int>(view) << " has " << found.size() << " buttons \"" << label << "\"";
    return nullptr;
  }
  return found.front();
}

// Presses a button of the visible view as a person does: the focus onto it, then Enter through
// the whole interface (key handler first). The handler's or the view's answer to the key.
inline bool PressButton(LiveUiState& state, std::string_view label) {
  const ftxui::Component button = ButtonIn(state, static_cast<LiveView>(state.view_index), label);
  if (!button) return false;
  button->TakeFocus();
  return state.root->OnEvent(ftxui::Event::Return);
}

}  // namespace zelk::tui::testing
