#include "tui/live_session.h"

#include "service/secret_helpers.h"

namespace zelk::tui {

bool StartLiveSession(LiveUiState& state, ServiceEndpoint endpoint, std::uint64_t uin, std::string display_name,
                      std::string session_token, bool remember, std::string& error) {
  (void)state, (void)endpoint, (void)uin, (void)display_name, (void)remember;
  SecureClear(session_token);
  error = "The live session could not be started.";
  return false;
}

void OnSessionEvent(LiveUiState& state, const SessionEvent& event) {
  (void)state, (void)event;
}

}  // namespace zelk::tui
