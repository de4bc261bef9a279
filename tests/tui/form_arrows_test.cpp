// Up and Down in the live interface's forms and chat input, key by key through the whole interface:
// one arrow moves one component from any column of a one-line text, and inside a text of several
// lines the arrows first move between its lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ftxui/component/event.hpp>

#include "model/app_model.h"
#include "tests/tui/live_test_support.h"
#include "tui/profile_view.h"

namespace zelk::tui {
namespace {

using ftxui::Event;
using testing::ButtonIn;
using testing::DrawLive;
using testing::LiveDoubles;

// A form's focus order from its first component on: the text each input edits, null for a
// component that is no input (a button, the check box, the results list).
using Stops = std::vector<std::string*>;

struct Form {
  const char* what;
  LiveView view;
  int step;  // the account creation's step, or the profile editor's section
  // The first component, focused before the keys; null: the one the view starts with.
  std::function<ftxui::Component(LiveUiState&)> first;
  std::function<Stops(LiveUiState&)> stops;
};

Stops SectionStops(LiveUiState& state, ProfileSection section) {
  Stops stops;
  for (const ProfileFieldRow& row : ProfileFieldRows()) {
    if (row.section == section) stops.push_back(&ProfileFieldText(state, row));
  }
  stops.push_back(nullptr);  // "Save", below the section
  return stops;
}

Form ProfileSectionForm(const char* what, ProfileSection section) {
  return {what, LiveView::kProfile, static_cast<int>(section),
          [section](LiveUiState& s) { return s.section_first_fields[static_cast<int>(section)]; },
          [section](LiveUiState& s) { return SectionStops(s, section); }};
}

std::vector<Form> Forms() {
  using S = RegistrationStep;
  const auto step_field = [](S step) {
    return [step](LiveUiState& s) { return s.registration_step_fields[static_cast<int>(step)]; };
  };
  return {
      {"sign-in", LiveView::kSignIn, 0, nullptr,
       [](LiveUiState& s) {
         return Stops{&s.login_email, &s.login_password, nullptr, nullptr, &s.saved_uin_text, nullptr, nullptr};
       }},
      {"account creation, e-mail", LiveView::kCreateUin, static_cast<int>(S::kEnterEmail), step_field(S::kEnterEmail),
       [](LiveUiState& s) { return Stops{&s.registration_email, nullptr, nullptr}; }},
      {"account creation, code", LiveView::kCreateUin, static_cast<int>(S::kEnterCode), step_field(S::kEnterCode),
       [](LiveUiState& s) { return Stops{&s.email_code, nullptr, nullptr, nullptr}; }},
      {"account creation, account", LiveView::kCreateUin, static_cast<int>(S::kChooseAccount),
       step_field(S::kChooseAccount),
       [](LiveUiState& s) { return Stops{&s.desired_uin_text, &s.new_password, nullptr, nullptr, nullptr}; }},
      {"directory", LiveView::kDirectory, 0, [](LiveUiState& s) { return s.directory_uin_input; },
       [](LiveUiState& s) {
         return Stops{&s.directory_uin_text,
                      &s.directory_nickname,
                      &s.directory_first_name,
                      &s.directory_last_name,
                      &s.directory_public_email,
                      &s.directory_min_age_text,
                      &s.directory_max_age_text,
                      nullptr,  // "Online only"
                      nullptr,  // "Search"
                      nullptr,  // the results
                      &s.contact_request_message,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};
       }},
      ProfileSectionForm("profile, Main", ProfileSection::kMain),
      ProfileSectionForm("profile, Home", ProfileSection::kHome),
      ProfileSectionForm("profile, Work", ProfileSection::kWork),
      ProfileSectionForm("profile, Social", ProfileSection::kSocial),
      ProfileSectionForm("profile, About", ProfileSection::kAbout),
  };
}

// A fresh interface, signed out, with the form's view open and its first component focused. The
// model copy holds one directory result, so that the results list is one stop of the directory
// form (an arrow on its only row goes on to the next component).
class OpenForm {
 public:
  explicit OpenForm(const Form& form) {
    state_->view_index = static_cast<int>(form.view);
    if (form.view == LiveView::kCreateUin) state_->registration_step = form.step;
    if (form.view == LiveView::kProfile) state_->profile_section = form.step;
    AppModel model(123456, "Tester", SessionRoute{});
    DirectoryEntry result;
    result.uin = 100400;
    result.nickname = "Found";
    EXPECT_TRUE(model.ReplaceDirectoryResults({result}, ""));
    testing::PutModel(*state_, std::move(model));
    DrawLive(*state_);
    if (form.first) form.first(*state_)->TakeFocus();
    stops_ = form.stops(*state_);
    for (std::string* text : stops_) {
      if (text != nullptr) text->clear();
    }
  }
  ~OpenForm() { ShutdownLiveInterface(*state_); }
  OpenForm(const OpenForm&) = delete;
  OpenForm& operator=(const OpenForm&) = delete;

  LiveUiState& state() { return *state_; }
  const Stops& stops() const { return stops_; }

  // The key through the whole interface, then a frame, as the screen loop does.
  void Press(const Event& key) {
    state_->root->OnEvent(key);
    DrawLive(*state_);
  }
  void Type(const std::string& text) {
    for (const char c : text) Press(Event::Character(c));
  }
  void FillInputs(const std::string& text) {
    for (std::string* input : stops_) {
      if (input != nullptr) *input = text;
    }
  }

 private:
  LiveDoubles doubles_;
  std::unique_ptr<LiveUiState> state_ = doubles_.Build();
  Stops stops_;
};

// Every input holds a text whose cursor stands at its start: at each stop a letter is typed (the
// cursor is then inside the text, neither at its start nor at its end) and Down pressed once. Each
// letter lands in its own field, and none where the focus has left the inputs (a button takes it).
TEST(FormArrows, OneDownMovesOneStopFromAnyColumnOfAOneLineText) {
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.what);
    OpenForm open(form);
    open.FillInputs("text");
    for (std::size_t stop = 0; stop < open.stops().size(); ++stop) {
      open.Type("D");
      open.Press(Event::ArrowDown);
    }
    for (std::size_t stop = 0; stop < open.stops().size(); ++stop) {
      if (open.stops()[stop] != nullptr) {
        EXPECT_EQ(*open.stops()[stop], "Dtext") << "stop " << stop;
      }
    }
  }
}

// From the form's last stop upwards: a letter typed at each stop and Up pressed once.
TEST(FormArrows, OneUpMovesOneStopFromAnyColumnOfAOneLineText) {
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.what);
    OpenForm open(form);
    // Down to the last stop while every input is empty (an empty input always let the arrow go).
    for (std::size_t stop = 1; stop < open.stops().size(); ++stop) open.Press(Event::ArrowDown);
    open.FillInputs("text");
    for (std::size_t stop = open.stops().size(); stop-- > 0;) {
      open.Type("U");
      open.Press(Event::ArrowUp);
    }
    for (std::size_t stop = 0; stop < open.stops().size(); ++stop) {
      if (open.stops()[stop] != nullptr) {
        EXPECT_EQ(*open.stops()[stop], "Utext") << "stop " << stop;
      }
    }
  }
}

// A multi-line input holding two lines: Up from the second line reaches the first, only the next
// Up leaves; Down from the first line reaches the second, only the next Down leaves. The
// components around it get what is typed once the focus is theirs (or, a button, nothing).
TEST(FormArrows, ATextOfTwoLinesMovesBetweenItsLinesBeforeTheArrowLeavesIt) {
  struct Case {
    const char* what;
    Form form;  // its first component is the one above the input
    std::string* (*field)(LiveUiState&);
    std::string* (*above)(LiveUiState&);  // null: no input
    std::string* (*below)(LiveUiState&);  // null: no input
  };
  const auto no_stops = [](LiveUiState&) { return Stops{}; };
  const Case cases[] = {
      {"directory nickname",
       {"directory", LiveView::kDirectory, 0, [](LiveUiState& s) { return s.directory_uin_input; }, no_stops},
       [](LiveUiState& s) { return &s.directory_nickname; },
       [](LiveUiState& s) { return &s.directory_uin_text; },
       [](LiveUiState& s) { return &s.directory_first_name; }},
      {"directory request message",
       {"directory", LiveView::kDirectory, 0, [](LiveUiState& s) { return s.results_menu; }, no_stops},
       [](LiveUiState& s) { return &s.contact_request_message; }, nullptr, nullptr},
      {"saved UIN",
       {"sign-in", LiveView::kSignIn, 0,
        [](LiveUiState& s) { return ButtonIn(s, LiveView::kSignIn, "Create a new UIN"); }, no_stops},
       [](LiveUiState& s) { return &s.saved_uin_text; }, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenForm open(c.form);
    std::string& field = *c.field(open.state());
    field.clear();
    open.Press(Event::ArrowDown);  // into the empty input
    open.Type("ab");
    open.Press(Event::Return);  // a line break: the input keeps the library's multi-line default
    open.Type("cd");
    ASSERT_EQ(field, "ab\ncd");

    open.Press(Event::ArrowUp);  // to the first line
    open.Type("1");
    EXPECT_EQ(field, "ab1\ncd");
    open.Press(Event::ArrowUp);  // out, to the component above
    open.Type("2");
    open.Press(Event::ArrowDown);  // back, onto the first line
    open.Press(Event::ArrowDown);  // to the second line
    open.Type("3");
    EXPECT_EQ(field, "ab1\ncd3");
    open.Press(Event::ArrowDown);  // out, to the component below
    open.Type("4");
    EXPECT_EQ(field, "ab1\ncd3");
    if (c.above != nullptr) {
      EXPECT_EQ(*c.above(open.state()), "2");
    }
    if (c.below != nullptr) {
      EXPECT_EQ(*c.below(open.state()), "4");
    }
  }
}

// The main view's message input is one line between the contact list and nothing: Up leaves a
// typed message for the list at once (the message is kept, the highlight stays), Down stays in
// it. The list's own arrows, and Down from its last row into the input, are as they were.
TEST(FormArrows, UpFromATypedMessageReturnsToTheContactsAtOnce) {
  LiveDoubles doubles;
  auto state = doubles.Build();
  ASSERT_NE(testing::StartScriptedSession(*state, doubles,
                                          {zelk::testing::MakeContact(100200, "Alice"),
                                           zelk::testing::MakeContact(100201, "Bob"),
                                           zelk::testing::MakeContact(100202, "Carol")}),
            nullptr);
  state->coordinator->Stop();
  const auto press = [&](const Event& key) {
    state->root->OnEvent(key);
    DrawLive(*state);
  };
  DrawLive(*state);
  press(Event::ArrowDown);  // Bob
  press(Event::Return);     // into the message input
  for (const char c : std::string("draft")) press(Event::Character(c));
  press(Event::ArrowLeft);  // the cursor inside the text
  ASSERT_TRUE(state->message_input->Focused());

  press(Event::ArrowDown);
  EXPECT_TRUE(state->message_input->Focused()) << "nothing below the input";
  press(Event::ArrowUp);
  EXPECT_TRUE(state->contact_menu->Focused());
  EXPECT_EQ(state->message_text, "draft");
  EXPECT_EQ(state->contact_selection, 1);

  press(Event::ArrowDown);  // Carol
  press(Event::ArrowDown);  // past the last contact, into the input
  EXPECT_TRUE(state->message_input->Focused());
  EXPECT_EQ(state->contact_selection, 2);
  ShutdownLiveInterface(*state);
}

}  // namespace
}  // namespace zelk::tui
