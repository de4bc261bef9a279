// View 1 of the live interface: contacts, the conversation, the message input, presence and status.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "tui/live_state.h"

namespace zelk::tui {

inline constexpr std::string_view kSelectContactFirst = "Select a contact first.";
inline constexpr std::string_view kMessageQueuedStatus = "Message saved securely and queued for delivery.";
// Enter in the message input while contacts are listed but none has been chosen for the text.
inline constexpr std::string_view kChooseContactForText =
    "Choose the contact for this text first: press Esc, move to the contact with Up or Down, then press Enter.";

// Builds the view's components (filling contact_menu and message_input) and returns its renderer.
ftxui::Component BuildMainView(LiveUiState& state);

// The whole view from the interface's snapshot (the root draws the small-terminal screen instead
// of it). For a new snapshot it records the contact UINs it draws and keeps the highlight on the
// chosen contact, else on the contact it was on, by UIN; when the highlighted contact has left
// the list, the status line says so (the focus stays where it is). Clamps contact_selection and
// labels the contacts the list's window shows. A frame shown on the terminal records the contact
// whose conversation it draws, and that conversation's unread count reads as read in it.
ftxui::Element RenderMainView(LiveUiState& state);

// The UIN of the contact drawn at contact_selection; 0 when the menu drew no such row.
std::uint64_t DrawnSelectedUin(const LiveUiState& state);

// The contact drawn at contact_selection, looked up again in model; null when the menu drew no
// such row or the contact is no longer in the model.
const ContactEntry* DrawnSelectedContact(const LiveUiState& state, const AppModel& model);

// Highlights the contact with this UIN in the contact menu of model and makes it the chosen one,
// taking the menu's rows and drawn identities from model first (when the last frame drew another
// snapshot), so that the highlight and the row the next action acts on agree before the next
// frame is drawn. False, with nothing changed, when model has no such contact.
bool HighlightContact(LiveUiState& state, const std::shared_ptr<const AppModel>& model, std::uint64_t uin);

// After every frame shown on the terminal: the session hears which conversation the screen shows
// (none behind another view or the small-terminal screen), so that its model counts as unread
// only what the user has not seen.
void ReportShownConversation(LiveUiState& state);

// Enter on the contact menu: moves the focus to the message input when the highlighted contact
// still exists; when it has left the list, the status line says so.
void OnContactEnter(LiveUiState& state);

// Enter on the message input: stores the text for the chosen contact through the coordinator
// and empties the input; the outcome goes to the status line. Without a chosen contact, or when
// it has left the list, nothing is stored: the focus and the text stay, and the status line says
// why.
void SendChatMessage(LiveUiState& state);

// While the contact menu holds the focus, the contact it shows highlighted becomes the chosen
// one. The root calls it before and after every key.
void NoteChosenContact(LiveUiState& state);

// While no contact has been chosen (a new account's first screen, where the focus passed to the
// input while the list was empty), the first letter typed into the empty message input chooses
// the contact whose conversation the last frame shown drew: a reply to a first message goes to
// its sender. A text begun before any contact was shown is not given to one that arrived
// meanwhile. The root calls it before every key.
void NoteFirstLetter(LiveUiState& state, const ftxui::Event& event);

}  // namespace zelk::tui
