// The conversation pane: the messages between the account and one contact, newest rows in view,
// as the demo and the live main view draw it.
// Screen thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>

#include "model/app_model.h"

namespace zelk::tui {

// The conversation with the contact, oldest first, one row per message: "You: " or the
// contact's name, then the body (both sanitized); an own message's delivery state follows its
// body, dimmed, on the body's last line when it fits there and whole on the next line when it
// does not; the newest text is kept in view, the newest row's last lines when it is taller than
// the pane. Without a contact: "No contact selected". The element refers to model until it is
// drawn. A frame builds only the rows that fit the pane. The one-argument form uses the model's
// selected contact.
ftxui::Element RenderConversationPane(const AppModel& model, const ContactEntry* contact);
ftxui::Element RenderConversationPane(const AppModel& model);

// What the pane keeps from one frame to the next while the snapshot and the contact stay the
// same: whether the conversation stands in time order, and its rows as built and laid out for
// the pane's last size. A typed key, which changes neither, draws the kept rows again.
struct ConversationPaneCache {
  std::weak_ptr<const AppModel> snapshot;
  std::uint64_t contact_uin = 0;
  bool in_time_order = true;
  ftxui::Box box;
  ftxui::Element column;
};

// The pane for a contact of a shared snapshot (the element keeps the snapshot alive until it is
// drawn), through the cache.
ftxui::Element RenderConversationPane(const std::shared_ptr<const AppModel>& model, const ContactEntry* contact,
                                      ConversationPaneCache& cache);

}  // namespace zelk::tui
