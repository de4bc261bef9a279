/*
 * Gives the live interface's shared state its behaviour. StatusLine reads and writes one status
 * string under the interface lock it is handed. The real dependencies forward each account or
 * keyring call to ServiceClient or SecretStore. The destructor joins the auth worker before it
 * wipes a pending outcome and the secret inputs, and the snapshot readers copy the model pointer
 * under ui_mutex.
 */
#include "tui/live_state.h"

#include <utility>

#include "service/secret_helpers.h"
#include "tui/account_flow.h"
#include "storage/secret_store.h"

namespace zelk::tui {

// The swap happens under the shared mutex, so a reader on another thread never sees a half-written
// string; the parameter is cleared after the move so it keeps no text.
void StatusLine::Set(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  text.clear();
}

std::string StatusLine::Get() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Each call builds its own ServiceClient or SecretStore, so calls made from different threads
// share no object here.
LiveDependencies RealServiceAndKeyringDependencies() {
  LiveDependencies deps;
  deps.login = [](const ServiceEndpoint& endpoint, std::string_view email, std::string& password) {
    return ServiceClient().Login(endpoint, email, password);
  };
  deps.start_registration = [](const ServiceEndpoint& endpoint, std::string_view email) {
    return ServiceClient().StartRegistration(endpoint, email);
  };
  deps.verify_email = [](const ServiceEndpoint& endpoint, std::string& token, std::string& code) {
    return ServiceClient().VerifyRegistrationEmail(endpoint, token, code);
  };
  deps.register_account = [](const ServiceEndpoint& endpoint, std::string_view email, std::string& password,
                             std::uint64_t uin, std::string& token) {
    return ServiceClient().Register(endpoint, email, password, uin, token);
  };
  deps.load_session_secret = [](std::uint64_t uin, std::string& token, std::string& error) {
    return SecretStore().LoadSessionSecret(uin, token, error);
  };
  deps.store_session_secret = [](std::uint64_t uin, std::string& token, std::string& error) {
    return SecretStore().StoreSessionSecret(uin, token, error);
  };
  deps.clear_session_secret = [](std::uint64_t uin, std::string& error) {
    return SecretStore().ClearSessionSecret(uin, error);
  };
  deps.load_or_create_history_key = [](std::uint64_t uin, std::string& key, std::string& error) {
    return SecretStore().LoadOrCreateHistoryKey(uin, key, error);
  };
  return deps;
}

LiveUiState::LiveUiState(LiveDependencies dependencies) : deps(std::move(dependencies)) {
  // Typing into a secret input must not leave copies behind in buffers the string outgrew.
  for (std::string* secret : {&login_password, &email_code, &new_password}) secret->reserve(512);
}

// The join comes first: while the worker runs it can still store an outcome, and one stored after
// the wipe would keep its secrets.
LiveUiState::~LiveUiState() {
  // Normally the shutdown has done this already; an interface torn down without it must not leave
  // a running request behind or a token in freed memory.
  if (auth_worker.joinable()) auth_worker.join();
  {
    std::lock_guard lock(outcome_mutex);
    if (pending_outcome) WipeAuthOutcome(*pending_outcome);
  }
  for (std::string* secret :
       {&login_password, &email_code, &new_password, &verification_token, &registration_token}) {
    SecureClear(*secret);
  }
}

// The returned pointer keeps the snapshot alive after the lock is released, even if a writer swaps
// in a new one.
std::shared_ptr<const AppModel> LiveUiState::ModelSnapshot() {
  std::lock_guard lock(ui_mutex);
  return ui_model;
}

// Taking both in one hold means the status text and the model belong to the same moment.
std::shared_ptr<const AppModel> LiveUiState::ModelAndStatus(std::string& status_copy) {
  std::lock_guard lock(ui_mutex);
  status_copy = status;
  return ui_model;
}

}  // namespace zelk::tui
