#include "tui/live_session.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/records.h"
#include "service/secret_helpers.h"

namespace zelk::tui {
namespace {

// A reconnect rebuilds the session's model from the history, which knows only the peers of the
// stored messages, until the service's contact list arrives. A contact the interface shows that
// such a snapshot lacks has not left the list: it stays (after the snapshot's own rows, offline as
// the reconnect left it) until a snapshot with the service's list says whether it is still there.
// So the highlight, the conversation and what is typed stay with it through a drop.
std::shared_ptr<const AppModel> KeepUnlistedContacts(LiveUiState& state, std::shared_ptr<const AppModel> snapshot) {
  if (snapshot->contact_list_synchronized) return snapshot;
  // Only the session worker, this thread, replaces the snapshot; the screen thread's own edits
  // change no contact.
  const std::shared_ptr<const AppModel> shown_model = state.ModelSnapshot();
  const AppModel& shown = *shown_model;
  if (shown.contacts.empty() || shown.own_uin != snapshot->own_uin) return snapshot;
  std::unordered_set<std::uint64_t> listed;
  listed.reserve(snapshot->contacts.size());
  for (const ContactEntry& contact : snapshot->contacts) listed.insert(contact.uin);
  std::vector<const ContactEntry*> kept;
  for (const ContactEntry& contact : shown.contacts) {
    if (listed.count(contact.uin) == 0) kept.push_back(&contact);
  }
  if (kept.empty()) return snapshot;
  auto merged = std::make_shared<AppModel>(*snapshot);
  for (const ContactEntry* contact : kept) {
    if (merged->contacts.size() >= kMaxContacts) break;
    ContactEntry& entry = merged->contacts.emplace_back(*contact);
    entry.presence = Presence::kOffline;
    entry.mobile = false;
  }
  return merged;
}

}  // namespace

bool StartLiveSession(LiveUiState& state, ServiceEndpoint endpoint, std::uint64_t uin, std::string display_name,
                      std::string session_token, bool remember, std::string& error) {
  std::string lower_error;
  if (remember) {
    std::string token_copy = session_token;  // the keyring wipes its copy
    if (!state.deps.store_session_secret(uin, token_copy, lower_error)) {
      SecureClear(token_copy);
      SecureClear(session_token);
      error = std::string(kKeyringRejectedPrefix) + lower_error;
      return false;
    }
  }
  std::string key;
  bool opened = state.deps.load_or_create_history_key(uin, key, lower_error);
  // Open wipes the copy it is given; the local key is wiped below on both paths.
  if (opened) opened = state.history_store->Open(uin, key, lower_error, state.deps.data_root);
  SecureClear(key);
  if (!opened) {
    SecureClear(session_token);
    error = std::string(kHistoryOpenFailedPrefix) + lower_error;
    return false;
  }

  if (display_name.empty()) display_name = "UIN " + std::to_string(uin);
  auto fresh = std::make_shared<const AppModel>(
      uin, display_name, SessionRoute{std::string(kDefaultAuthorityHost), {}, std::string(kDefaultRouteId)});
  std::shared_ptr<const AppModel> previous;
  {
    std::lock_guard lock(state.ui_mutex);
    previous = std::exchange(state.ui_model, std::move(fresh));
  }
  previous.reset();  // a large model is freed outside the lock

  SessionCoordinatorConfig config;
  config.endpoint = std::move(endpoint);
  config.uin = uin;
  config.display_name = std::move(display_name);
  config.session_token = std::move(session_token);
  SecureClear(session_token);
  config.client_version = std::string(kProductVersion);
  config.history = state.history_store;
  config.connection_provider = state.deps.connection_provider;
  config.route_check = state.deps.route_check;
  // The old coordinator, if any, stops and joins its worker as it is destroyed.
  state.coordinator = std::make_unique<SessionCoordinator>(
      std::move(config), [&state](const SessionEvent& event) { OnSessionEvent(state, event); });
  state.reported_shown_contact_uin = 0;  // the new session has heard of no conversation yet
  if (!state.coordinator->Start()) {
    state.coordinator.reset();
    state.history_store->Close();
    error = std::string(kSessionStartFailed);
    return false;
  }
  state.session_running = true;
  state.view_index = static_cast<int>(LiveView::kMain);
  error.clear();
  return true;
}

void EditModel(LiveUiState& state, const std::function<void(AppModel&)>& edit, const std::string* status) {
  std::shared_ptr<const AppModel> base = state.ModelSnapshot();
  for (;;) {
    // The copy is made outside the lock: copying a long conversation must not stall the screen
    // or the session worker.
    auto edited = std::make_shared<AppModel>(*base);
    edit(*edited);
    std::shared_ptr<const AppModel> replaced;
    {
      std::lock_guard lock(state.ui_mutex);
      if (state.ui_model == base) {
        replaced = std::exchange(state.ui_model, std::move(edited));
        if (status != nullptr) state.status = *status;
        return;
      }
      base = state.ui_model;
    }
  }
}

void OnSessionEvent(LiveUiState& state, const SessionEvent& event) {
  if (event.snapshot) {
    std::shared_ptr<const AppModel> shown = KeepUnlistedContacts(state, event.snapshot);
    std::shared_ptr<const AppModel> replaced;
    {
      std::lock_guard lock(state.ui_mutex);
      // An event with nothing to say (a count read on the screen) leaves the status line as it is.
      if (!event.text.empty()) state.status = event.text;
      replaced = std::exchange(state.ui_model, std::move(shown));
    }
    // The previous snapshot, if this was its last holder, is freed outside the lock.
  } else {
    ConnectionState connection = ConnectionState::kOffline;
    bool changes_state = true;
    switch (event.kind) {
      case SessionEventKind::kConnecting:
      case SessionEventKind::kReconnecting:
        connection = ConnectionState::kConnecting;
        break;
      case SessionEventKind::kError:
        connection = ConnectionState::kError;
        break;
      case SessionEventKind::kStopped:
        connection = ConnectionState::kOffline;
        break;
      default:
        changes_state = false;
        break;
    }
    if (changes_state) {
      EditModel(state, [connection](AppModel& model) { model.SetConnectionState(connection); }, &event.text);
    } else {
      state.status_line.Set(event.text);
    }
  }
  state.deps.wake();
}

bool HandToSession(LiveUiState& state, std::string_view progress,
                   const std::function<bool(std::string& error)>& hand_over) {
  state.status_line.Set(progress);
  std::string error;
  if (hand_over(error)) return true;
  state.status_line.Set(std::move(error));
  return false;
}

void OpenRequestedProfile(LiveUiState& state, std::uint64_t uin, LiveView origin, std::string_view status) {
  // The pane waits for this request's answer, not an earlier refusal (the session forgets that
  // one too once the request goes out). It is forgotten before the request goes: the answer may
  // come back before the call returns.
  EditModel(state, [uin](AppModel& model) { model.ForgetProfileRefusal(uin); });
  const auto request = [&](std::string& error) { return state.coordinator->RequestProfile(uin, error); };
  if (!HandToSession(state, status, request)) return;
  state.info_uin = uin;
  state.info_origin_view = static_cast<int>(origin);
  state.load_profile_into_editor = false;
  state.view_index = static_cast<int>(LiveView::kProfile);
}

}  // namespace zelk::tui
