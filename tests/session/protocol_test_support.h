// A fixture for the protocol session tests: a model of the own account, a session on it, and
// helpers to feed frames and to compare whole models.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "model/app_model.h"
#include "proto/protobuf_runtime.h"
#include "session/protocol_session.h"
#include "tests/session/protocol_test_frames.h"

namespace zelk::tui::testframes {

// Every field of the model in one text, so that "nothing changed" is one comparison.
inline std::string Describe(const AppModel& model) {
  std::ostringstream out;
  out << model.own_uin << '|' << model.own_display_name << '|' << static_cast<int>(model.connection_state)
      << '|' << static_cast<int>(model.selected_status) << '|' << model.authority << '|'
      << model.access_node << '|' << model.route << '|' << model.selected_contact << "\ncontacts:";
  for (const ContactEntry& c : model.contacts) {
    out << ' ' << c.uin << ',' << c.display_name << ',' << c.group << ',' << static_cast<int>(c.presence)
        << ',' << c.unread_count << ',' << c.birthday << ',' << c.mobile;
  }
  out << "\nmessages:";
  for (const ChatMessage& m : model.messages) {
    out << ' ' << m.server_message_id << ',' << m.client_message_id << ',' << m.sender_uin << ','
        << m.recipient_uin << ',' << m.body << ',' << m.unix_milliseconds << ','
        << static_cast<int>(m.delivery_state);
  }
  out << "\nrequests:";
  for (const PendingRequest& r : model.pending_requests) {
    out << ' ' << r.request_id << ',' << r.uin << ',' << r.display_name << ',' << r.message << ','
        << r.unix_milliseconds;
  }
  out << "\ndirectory:" << model.directory_cursor;
  for (const DirectoryEntry& d : model.directory_results) {
    out << ' ' << d.uin << ',' << d.nickname << ',' << static_cast<int>(d.presence) << ','
        << d.presence_visible;
  }
  out << "\nprofiles:" << model.own_profile.has_value() << ','
      << (model.own_profile ? model.own_profile->revision : 0) << ',' << model.viewed_profile.has_value()
      << ',' << (model.viewed_profile ? model.viewed_profile->revision : 0);
  return out.str();
}

class ProtocolSessionTest : public ::testing::Test {
 protected:
  // Frames with invalid UTF-8 would otherwise make the runtime print to standard error.
  ProtocolSessionTest() { SilenceProtobufLogging(); }

  FrameResult Handle(std::string_view frame) { return session.HandleServerFrame(frame.data(), frame.size()); }

  // Applies the given hello and checks that the session became ready.
  void MakeReady(const v1::ServerHello& hello = GoodHello()) {
    const FrameResult result = Handle(HelloFrame(hello));
    ASSERT_TRUE(result.handled) << result.text;
    ASSERT_TRUE(session.ready);
  }

  // Ready, with Alice and Bob as contacts.
  void MakeReadyWithContacts() {
    MakeReady();
    const FrameResult result = Handle(StandardContactsFrame());
    ASSERT_TRUE(result.handled) << result.text;
    ASSERT_EQ(model.contacts.size(), 2U);
  }

  // Sends an own message to Alice under the given request and client IDs.
  void SendToAlice(std::string_view request_id, std::string_view client_id, std::string_view body = "hi") {
    ASSERT_TRUE(model.SelectContactByUin(kAliceUin, false));
    std::string error;
    const std::string frame =
        session.EncodeMessageSend(kAliceUin, body, client_id, request_id, 1700000000000, error);
    ASSERT_FALSE(frame.empty()) << error;
  }

  AppModel model{kOwnUin, "Me", SessionRoute{std::string(kDefaultAuthorityHost), "", "primary"}};
  ProtocolSession session{model, SessionConfig()};
};

}  // namespace zelk::tui::testframes
