// The state of one run of the live client (--live): every form string, selection, flag and
// component handle that the views, their actions and the key handler share, the two locks that
// other threads go through, and the small set of outside calls the interface makes, so that tests
// build the real views around doubles.
//
// Threads: the screen thread owns everything here except what the locks guard. ui_mutex guards
// status and ui_model; outcome_mutex guards pending_outcome. Other threads change only those,
// release the lock, then call deps.wake(). No lock is held while the other is taken, and ui_mutex
// is released before any coordinator, keyring, history or wake-up call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <ftxui/component/component_base.hpp>
#include <ftxui/screen/terminal.hpp>

#include "model/app_model.h"
#include "model/records.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "service/session_connection.h"
#include "session/session_coordinator.h"
#include "storage/history_store.h"
#include "tui/conversation_pane.h"
#include "tui/kept_highlight.h"
#include "tui/list_menu.h"
#include "tui/scroll_frame.h"

namespace zelk::tui {

// The views of the live interface, in the order of the tab container.
enum class LiveView : int {
  kSignIn = 0,
  kMain = 1,
  kCreateUin = 2,
  kContactActions = 3,
  kDirectory = 4,
  kProfile = 5,
  kRequests = 6,
  kHistory = 7,
};

enum class RegistrationStep : int {
  kEnterEmail = 0,
  kEnterCode = 1,
  kChooseAccount = 2,
};

enum class ProfileSection : int {
  kMain = 0,
  kHome = 1,
  kWork = 2,
  kSocial = 3,
  kAbout = 4,
};
inline constexpr int kProfileSectionCount = 5;

inline constexpr std::string_view kLiveStartStatus = "Sign in to the official service or resume a saved UIN.";
inline constexpr std::string_view kDefaultContactRequestMessage =
    "Hello, I would like to add you to my contact list.";

// The one status text, behind the interface lock. Set replaces the whole text (moving it in, so
// the caller's string is left empty); Get copies it.
class StatusLine {
 public:
  StatusLine(std::mutex& mutex, std::string& text) : mutex_(mutex), text_(text) {}
  void Set(std::string text);
  void Set(std::string_view text) { Set(std::string(text)); }
  void Set(const char* text) { Set(std::string(text)); }
  std::string Get() const;

 private:
  std::mutex& mutex_;
  std::string& text_;
};

enum class AuthOutcomeKind : std::int32_t {
  kSignIn = 0,
  kSendCode = 1,
  kVerifyEmail = 2,
  kRegister = 3,
};

// The result of one account request, built by the auth worker and applied on the screen thread.
// Only the result member of its kind is filled. It can carry secrets (the session token, the
// verification and registration tokens): they leave it by moves, and an outcome that is never
// applied is wiped at shutdown.
struct AuthOutcome {
  AuthOutcomeKind kind = AuthOutcomeKind::kSignIn;
  ServiceEndpoint endpoint;
  std::string email;
  AuthResult account;
  VerificationStart verification;
  RegistrationOptions registration;
};

// What the live interface calls outside itself. RunLiveTui hands in the real ones; tests hand in
// doubles. The account and keyring calls have the signatures of ServiceClient and SecretStore.
struct LiveDependencies {
  // The terminal size the minimum-size checks look at.
  std::function<ftxui::Dimensions()> terminal_size;
  // Wakes the screen loop so that it redraws (posts Event::Custom). Any thread; harmless once the
  // loop has ended.
  std::function<void()> wake;
  // Ends the screen loop (Ctrl-Q): closes the wake-up for good, then asks the loop to exit.
  // Screen thread only.
  std::function<void()> quit;

  std::function<AuthResult(const ServiceEndpoint&, std::string_view email, std::string& password)> login;
  std::function<VerificationStart(const ServiceEndpoint&, std::string_view email)> start_registration;
  std::function<RegistrationOptions(const ServiceEndpoint&, std::string& verification_token, std::string& code)>
      verify_email;
  std::function<AuthResult(const ServiceEndpoint&, std::string_view email, std::string& password, std::uint64_t uin,
                           std::string& registration_token)>
      register_account;

  std::function<bool(std::uint64_t uin, std::string& token, std::string& error)> load_session_secret;
  std::function<bool(std::uint64_t uin, std::string& token, std::string& error)> store_session_secret;
  std::function<bool(std::uint64_t uin, std::string& error)> clear_session_secret;
  std::function<bool(std::uint64_t uin, std::string& key, std::string& error)> load_or_create_history_key;

  // Where the history database lives; empty: the default data root (XDG_DATA_HOME, else HOME).
  std::filesystem::path data_root;
  // Handed to every SessionCoordinator; null and empty mean the libcurl provider and the default
  // route check.
  std::shared_ptr<SessionConnectionProvider> connection_provider;
  std::function<bool()> route_check;
};

// The account calls of ServiceClient and the keyring calls of SecretStore. The caller adds the
// terminal size, the wake-up and the quit of its screen.
LiveDependencies RealServiceAndKeyringDependencies();

// The conversation the history view lists, kept from frame to frame while the snapshot and the
// contact stay the same.
struct HistoryConversation {
  std::weak_ptr<const AppModel> snapshot;
  std::uint64_t contact_uin = 0;
  // The contact's name as the labels show it (sanitized); empty when the contact is not listed.
  std::string contact_name;
  // Oldest first, equal times in model order; they point into the snapshot.
  std::vector<const ChatMessage*> messages;
  // The message the last frame drew highlighted: its index then (-1: none), its sender, and its
  // client message ID when it is an own message, else its server message ID.
  int highlighted_index = -1;
  std::uint64_t highlighted_sender = 0;
  std::string highlighted_id;
};

struct LiveUiState {
  explicit LiveUiState(LiveDependencies dependencies);
  ~LiveUiState();
  LiveUiState(const LiveUiState&) = delete;
  LiveUiState& operator=(const LiveUiState&) = delete;

  LiveDependencies deps;

  std::string service_url{kDefaultServiceOrigin};

  // Guarded by ui_mutex. The interface's copy of the client state is an immutable snapshot:
  // readers copy the pointer under the lock and draw from it; writers swap in a new one.
  std::mutex ui_mutex;
  std::string status{kLiveStartStatus};
  std::shared_ptr<const AppModel> ui_model = std::make_shared<const AppModel>();
  StatusLine status_line{ui_mutex, status};
  StatusLine status_reader{ui_mutex, status};

  int view_index = static_cast<int>(LiveView::kSignIn);
  // Set while the root lays the views out again before a key, for the key only: that layout is
  // never shown on the terminal, so it does not count as something the user has seen.
  bool laying_out_for_key = false;
  bool busy = false;
  bool session_running = false;
  std::unique_ptr<SessionCoordinator> coordinator;
  std::shared_ptr<HistoryStore> history_store = std::make_shared<HistoryStore>();

  // The single auth worker slot and its outcome.
  // The worker stores its outcome under this lock, so both outlive the worker slot below.
  std::mutex outcome_mutex;
  std::optional<AuthOutcome> pending_outcome;  // guarded by outcome_mutex
  std::jthread auth_worker;

  // Sign-in view.
  std::string login_email;
  std::string login_password;  // secret
  std::string saved_uin_text;

  // Account creation view.
  std::string registration_email;
  std::string email_code;    // secret
  std::string new_password;  // secret
  std::string desired_uin_text;
  std::string verification_token;  // secret, bound to no input
  std::string registration_token;  // secret, bound to no input
  int registration_step = static_cast<int>(RegistrationStep::kEnterEmail);
  bool mask_secrets = true;
  // The first input of each step, where the focus goes whenever the step opens.
  ftxui::Component registration_step_fields[3];

  // Main view. One label per contact, formatted when its row is first drawn for the snapshot
  // (empty until then).
  std::vector<std::string> contact_labels;
  int contact_selection = 0;
  std::string message_text;
  // The contact UINs the last frame drew, in menu order: actions act on the row the user saw.
  std::vector<std::uint64_t> drawn_contact_uins;
  // The snapshot the two lists above were made from.
  std::weak_ptr<const AppModel> contact_labels_source;
  // The contact the message input writes to (0: none yet): the one highlighted whenever a key
  // reached the interface while the contact list held the focus, or the one "Message" opened.
  // A contact that a snapshot put under the highlight meanwhile is not chosen by that.
  std::uint64_t chosen_contact_uin = 0;
  // The contact whose conversation the last frame shown on the terminal drew (0: none, or that
  // frame was not the main view).
  std::uint64_t shown_contact_uin = 0;
  // The conversation the session was last told the screen shows (0: none).
  std::uint64_t reported_shown_contact_uin = 0;
  ConversationPaneCache conversation_pane;

  // Contact actions view.
  std::uint64_t action_contact_uin = 0;
  std::string action_contact_name;
  int actions_selection = 0;
  std::vector<std::string> action_labels{"Message", "Files [planned]", "Send contact [planned]",
                                         "History", "Info", "Back"};

  // History view. One label per listed message, formatted when its row is first drawn for the
  // snapshot (empty until then).
  std::vector<std::string> history_labels;
  int history_selection = 0;
  HistoryConversation history_conversation;

  // Directory view.
  std::string directory_uin_text;
  std::string directory_nickname;
  std::string directory_first_name;
  std::string directory_last_name;
  std::string directory_public_email;
  std::string directory_min_age_text;
  std::string directory_max_age_text;
  bool directory_online_only = false;
  std::string contact_request_message{kDefaultContactRequestMessage};
  DirectoryQuery last_directory_query = [] {
    DirectoryQuery fresh;
    fresh.page_size = 20;
    return fresh;
  }();
  std::vector<std::string> directory_result_labels;
  int result_selection = 0;
  // The result UINs the last frame drew, in menu order, and the selection it drew (-1: none).
  std::vector<std::uint64_t> drawn_result_uins;
  int drawn_result_selection = -1;
  // A page put a result under the highlight, unseen, while the request message or a button that
  // acts on the highlighted result had the focus: the buttons refuse until a frame has shown the
  // result highlighted now, or the results have had the focus.
  UnseenHighlight result_highlight_unseen = UnseenHighlight::kNone;

  // Contact requests view.
  std::vector<std::string> request_labels;
  int request_selection = 0;
  // The request IDs the last frame drew, in list order, and the selection it drew (-1: none).
  std::vector<std::string> drawn_request_ids;
  int drawn_request_selection = -1;
  // A snapshot put a request under the highlight, unseen, while a button that acts on the
  // highlighted request had the focus: the buttons refuse until a frame has shown the request
  // highlighted now, or the list has had the focus.
  UnseenHighlight request_highlight_unseen = UnseenHighlight::kNone;

  // Profile view.
  std::uint64_t info_uin = 0;
  int info_origin_view = static_cast<int>(LiveView::kMain);
  bool load_profile_into_editor = false;
  ProfileRecord edited_profile;
  std::string languages_text;
  // The copy the last accepted save sent, until the editor takes over the revision the service
  // stored it with (or reloads): a second save must not carry the revision of the first load.
  std::optional<ProfileRecord> saved_profile;
  int profile_section = static_cast<int>(ProfileSection::kMain);
  std::vector<std::string> section_labels{"Main", "Home", "Work", "Social", "About"};

  // Component handles that callbacks of other views move the focus to; all are filled before the
  // screen loop starts.
  std::shared_ptr<ListMenu> contact_menu;
  ftxui::Component message_input;
  ftxui::Component actions_menu;
  std::shared_ptr<ListMenu> history_list;
  ftxui::Component results_menu;
  ftxui::Component directory_uin_input;
  ftxui::Component requests_list;
  ftxui::Component sections_menu;
  ftxui::Component section_first_fields[kProfileSectionCount];
  // The scrolling panes that show a whole text: the selected history message and the selected
  // contact request, each following the list it details in its view's focus order; and a
  // contact's information, the only control of the profile view while it is shown.
  std::shared_ptr<ScrollFrame> history_details;
  std::shared_ptr<ScrollFrame> request_details;
  std::shared_ptr<ScrollFrame> contact_info;

  // The tab container of the eight views inside the key handler: what the loop runs.
  ftxui::Component root;

  // A copy of the interface's snapshot pointer, taken under ui_mutex.
  std::shared_ptr<const AppModel> ModelSnapshot();
  // The snapshot pointer and the status text, both taken under one hold of ui_mutex.
  std::shared_ptr<const AppModel> ModelAndStatus(std::string& status_copy);
};

}  // namespace zelk::tui
