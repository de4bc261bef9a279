// What the views drew before they built only what their windows show, for tests that compare the
// cells: the whole conversation as one scrolling column of wrapped rows, the rows of one own
// message, and a screen's cells with the styles the views use.
#pragma once

#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

#include "model/app_model.h"
#include "model/display_text.h"
#include "model/records.h"
#include "tests/tui/screen_cells.h"
#include "tui/wrapped_text.h"

namespace zelk::tui::testing {

// Every message of the conversation with the model's selected contact as a row in one scrolling
// column, scrolled to its end: the conversation pane draws exactly this, however few rows it
// builds, also when the newest row is taller than the pane.
inline ftxui::Element WholeConversationColumn(const AppModel& model) {
  const ContactEntry* contact = model.SelectedContact();
  ftxui::Elements rows;
  for (const ChatMessage& message : model.ConversationWith(contact->uin)) {
    const bool own = message.sender_uin == model.own_uin;
    const std::string line = (own ? std::string("You: ") : SanitizeForTerminal(contact->display_name) + ": ") +
                             SanitizeForTerminal(message.body);
    rows.push_back(own ? WrappedText(line, " [" + std::string(DeliveryStateName(message.delivery_state)) + "]")
                       : WrappedText(line));
  }
  if (rows.empty()) rows.push_back(WrappedText("No messages in this demo conversation.") | ftxui::dim);
  rows.push_back(ftxui::emptyElement() | ftxui::select);  // below the newest row's last line
  return ftxui::vbox(std::move(rows)) | ftxui::yframe | ftxui::flex;
}

// The rows an own message takes in a pane width columns wide: "You: " and its body wrapped as
// any text is, then its delivery state ("[pending]"...) as one piece: after the text's last row,
// a blank apart, when it fits there, else alone on the next row (for states narrower than the
// pane).
inline std::vector<std::string> OwnMessageRows(const std::string& text, const std::string& state, int width) {
  std::vector<std::string> rows = WrapText(text, width);
  if (!rows.empty() && ftxui::string_width(rows.back()) + 1 + ftxui::string_width(state) <= width) {
    rows.back() += " " + state;
  } else {
    rows.push_back(state);
  }
  return rows;
}

// Every cell of the screen: its character, then a mark for each of dim, bold and inverted.
inline std::string Cells(const DrawnScreen& drawn) {
  std::string all;
  for (int y = 0; y < drawn.screen.dimy(); ++y) {
    for (int x = 0; x < drawn.screen.dimx(); ++x) {
      const ftxui::Pixel& cell = drawn.Cell(x, y);
      all += cell.character;
      if (cell.dim) all += "\x01";
      if (cell.bold) all += "\x02";
      if (cell.inverted) all += "\x03";
    }
    all += "\n";
  }
  return all;
}

}  // namespace zelk::tui::testing
