#include "tui/main_view.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/records.h"
#include "tui/chat_frame.h"
#include "tui/contact_actions_view.h"
#include "tui/conversation_pane.h"
#include "tui/ftxui_compat.h"
#include "tui/list_menu.h"
#include "tui/live_session.h"
#include "tui/view_chrome.h"

namespace zelk::tui {
namespace {

// The key hints of the footer; joined by " | " they read "F2 search | F3 details | F4 actions |
// F5 requests", the pending-request count, " | ^S status | ^Q quit".
std::vector<std::string> FooterHints(const AppModel& model) {
  std::string requests = "F5 requests";
  if (!model.pending_requests.empty()) requests += " (" + std::to_string(model.pending_requests.size()) + ")";
  return {"F2 search", "F3 details", "F4 actions", std::move(requests), "^S status", "^Q quit"};
}

// The contact rows of this snapshot: the drawn identities at once, and one empty label per
// contact, formatted when its row is first drawn. Done again only for a new snapshot.
void TakeContactRows(LiveUiState& state, const std::shared_ptr<const AppModel>& model) {
  state.contact_labels_source = model;
  state.drawn_contact_uins.clear();
  state.drawn_contact_uins.reserve(model->contacts.size());
  for (const ContactEntry& contact : model->contacts) state.drawn_contact_uins.push_back(contact.uin);
  state.contact_labels.assign(model->contacts.size(), std::string());
}

int IndexOf(const AppModel& model, const ContactEntry& contact) {
  return static_cast<int>(&contact - model.contacts.data());
}

// The highlighted contact is not in the list any more. The focus stays where the user put it and
// the input keeps its text: Enter there sends nothing until a contact is chosen again, and the
// status line says why.
void ReportContactLeft(LiveUiState& state) { state.status_line.Set(kContactGoneStatus); }

// Takes the rows of a new snapshot. The highlight stays on the contact the message input writes
// to, wherever the new list has it (reordered, rows added or removed), and goes back to it when
// a later snapshot lists it again after it left; without one it follows the contact it was on.
// When the contact it was on has left the list, the highlight keeps its row (the last one when
// the list got shorter). True when the highlighted contact left with this snapshot.
bool FollowContacts(LiveUiState& state, const std::shared_ptr<const AppModel>& model) {
  if (state.contact_labels_source.lock() == model) return false;
  const std::uint64_t highlighted = DrawnSelectedUin(state);
  TakeContactRows(state, model);
  for (const std::uint64_t followed : {state.chosen_contact_uin, highlighted}) {
    if (followed == 0) continue;
    if (const ContactEntry* same = model->FindContact(followed)) {
      state.contact_selection = IndexOf(*model, *same);
      return false;
    }
  }
  if (highlighted == 0) return false;
  const int count = static_cast<int>(model->contacts.size());
  if (count > 0) state.contact_selection = std::clamp(state.contact_selection, 0, count - 1);
  ReportContactLeft(state);
  return true;
}

std::string ContactLabel(LiveUiState& state, const std::shared_ptr<const AppModel>& model, int index) {
  // The list was laid out for the rows of this snapshot; nothing else can be labelled from it.
  if (state.contact_labels_source.lock() != model || static_cast<std::size_t>(index) >= state.contact_labels.size()) {
    return std::string();
  }
  std::string& label = state.contact_labels[static_cast<std::size_t>(index)];
  if (label.empty()) label = FormatContactLabel(model->contacts[static_cast<std::size_t>(index)]);
  return label;
}

// Takes the rows of the snapshot (see FollowContacts) and gives the contact the menu highlights
// in it, clamping the highlight to the list; null for an empty list.
const ContactEntry* HighlightedContactOf(LiveUiState& state, const std::shared_ptr<const AppModel>& model,
                                         std::string& status) {
  if (FollowContacts(state, model)) status = kContactGoneStatus;
  const int count = static_cast<int>(model->contacts.size());
  if (count == 0) return nullptr;
  state.contact_selection = std::clamp(state.contact_selection, 0, count - 1);
  return &model->contacts[static_cast<std::size_t>(state.contact_selection)];
}

}  // namespace

ftxui::Component BuildMainView(LiveUiState& state) {
  // A name wider than the window is cut: every row keeps its mark and presence in view, and its
  // unread count and flags after the cut name.
  ListMenuOption contact_option{ListLook::kMenu, false, [&state] { OnContactEnter(state); }};
  contact_option.kept_tail = [&state](int index) -> std::size_t {
    const std::shared_ptr<const AppModel> model = state.contact_labels_source.lock();
    return model ? ContactLabelTailBytes(model->contacts, index) : 0;
  };
  state.contact_menu = MakeListMenu(&state.contact_selection, std::move(contact_option));

  // Single-line: a pasted line break becomes a space and one that ends the paste is dropped, and
  // neither sends; only the typed Enter does (scripts/ftxui-patches/0002).
  ftxui::InputOption input_option;
  input_option.multiline = false;
  input_option.on_enter = [&state] { SendChatMessage(state); };
  state.message_input = TextInput(&state.message_text, "type a message", input_option);

  auto container = ftxui::Container::Vertical({state.contact_menu, state.message_input});
  return ftxui::Renderer(container, [&state] { return RenderMainView(state); });
}

ftxui::Element RenderMainView(LiveUiState& state) {
  std::string status;
  std::shared_ptr<const AppModel> model = state.ModelAndStatus(status);
  const ContactEntry* contact = HighlightedContactOf(state, model, status);
  if (!state.laying_out_for_key && contact != nullptr && contact->unread_count != 0) {
    // The conversation this frame shows is read: its count goes in this frame already, as it does
    // in the session's model once the session hears which conversation is shown.
    const std::uint64_t uin = contact->uin;
    EditModel(state, [uin](AppModel& edited) { edited.SelectContactByUin(uin, true); });
    model = state.ModelAndStatus(status);
    contact = HighlightedContactOf(state, model, status);
  }
  if (!state.laying_out_for_key) state.shown_contact_uin = contact == nullptr ? 0 : contact->uin;
  // Only the rows the list's window shows are labelled; the closure keeps the snapshot alive until
  // the frame is drawn.
  state.contact_menu->SetRows(static_cast<int>(model->contacts.size()),
                              [&state, model](int index) { return ContactLabel(state, model, index); });

  ChatFrameParts parts;
  parts.header = ftxui::hbox({
      ftxui::text(" ZELK² TUI ") | ftxui::bold,
      ftxui::filler(),
      ftxui::text(" " + std::string(ConnectionStateName(model->connection_state)) + " "),
  });
  parts.contacts = state.contact_menu->Render();
  parts.conversation_title = RenderConversationTitle(contact);
  parts.conversation = RenderConversationPane(model, contact, state.conversation_pane);
  parts.message_input = state.message_input->Render();
  parts.status = RenderStatusLine(status);
  parts.footer = RenderFooter(" Presence: " + std::string(PresenceName(model->selected_status)), FooterHints(*model));
  return RenderChatFrame(std::move(parts));
}

std::uint64_t DrawnSelectedUin(const LiveUiState& state) {
  if (state.contact_selection < 0 ||
      static_cast<std::size_t>(state.contact_selection) >= state.drawn_contact_uins.size()) {
    return 0;
  }
  return state.drawn_contact_uins[static_cast<std::size_t>(state.contact_selection)];
}

const ContactEntry* DrawnSelectedContact(const LiveUiState& state, const AppModel& model) {
  const std::uint64_t uin = DrawnSelectedUin(state);
  return uin == 0 ? nullptr : model.FindContact(uin);
}

bool HighlightContact(LiveUiState& state, const std::shared_ptr<const AppModel>& model, std::uint64_t uin) {
  const ContactEntry* found = model->FindContact(uin);
  if (uin == 0 || found == nullptr) return false;
  if (state.contact_labels_source.lock() != model) TakeContactRows(state, model);
  state.contact_selection = IndexOf(*model, *found);
  state.chosen_contact_uin = uin;
  return true;
}

void NoteChosenContact(LiveUiState& state) {
  if (!state.contact_menu || !state.contact_menu->Focused()) return;
  if (const std::uint64_t uin = DrawnSelectedUin(state); uin != 0) state.chosen_contact_uin = uin;
}

void NoteFirstLetter(LiveUiState& state, const ftxui::Event& event) {
  if (state.chosen_contact_uin != 0 || state.shown_contact_uin == 0 || !event.is_character() ||
      !state.message_text.empty() || state.view_index != static_cast<int>(LiveView::kMain) ||
      !state.message_input || !state.message_input->Focused()) {
    return;
  }
  if (state.ModelSnapshot()->FindContact(state.shown_contact_uin) != nullptr) {
    state.chosen_contact_uin = state.shown_contact_uin;
  }
}

void ReportShownConversation(LiveUiState& state) {
  const std::uint64_t shown = state.shown_contact_uin;
  if (shown != state.reported_shown_contact_uin && state.coordinator) {
    state.coordinator->ShowConversation(shown);
    state.reported_shown_contact_uin = shown;
  }
}

void OnContactEnter(LiveUiState& state) {
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  if (DrawnSelectedContact(state, *model) != nullptr) {
    state.message_input->TakeFocus();
  } else if (DrawnSelectedUin(state) != 0) {
    ReportContactLeft(state);
  }
}

void SendChatMessage(LiveUiState& state) {
  if (!state.coordinator) return;
  // The contact the user chose, wherever the list now has it; never the one that took its row,
  // nor one that arrived while the text was typed.
  const std::uint64_t chosen = state.chosen_contact_uin;
  const std::shared_ptr<const AppModel> model = state.ModelSnapshot();
  if (chosen == 0) {
    // With contacts listed, the text waits for the user to say which one it is for.
    state.status_line.Set(model->contacts.empty() ? kSelectContactFirst : kChooseContactForText);
    return;
  }
  if (model->FindContact(chosen) == nullptr) {
    ReportContactLeft(state);
    return;
  }
  std::string client_message_id;
  if (HandToSession(state, kMessageQueuedStatus, [&](std::string& error) {
        return state.coordinator->SendMessage(chosen, state.message_text, client_message_id, error);
      })) {
    state.message_text.clear();
  }
}

}  // namespace zelk::tui
