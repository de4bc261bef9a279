// The world a standalone stand-in service starts with, read from a small JSON data file: the
// accounts with their passwords and session tokens, each account's contact list and public
// profile, the UIN the next registration is offered, and the accounts whose deliveries the
// service confirms on their behalf (accounts that have no client of their own).
//
//   {
//     "accounts": [{"email": "ann@example.org", "password": "...", "uin": 200001,
//                   "display_name": "Ann", "session_token": "<43 base64url characters>"}],
//     "contacts": {"200001": [{"uin": 200002, "display_name": "Bob", "presence": 2}]},
//     "profiles": {"200002": {"nickname": "Bob", "about": "...", "revision": 1}},
//     "confirm_deliveries_for": [200002],
//     "next_uin": 300001
//   }
//
// "session_token" is optional (a token the service already issued, for resuming a session);
// "presence" is the wire's presence value (1 offline, 2 online, 3 away, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/zelk_protocol.pb.h"
#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace zelk::testing {

// Fills the service and its protocol from the data file's text. False with one sentence in error
// when the text is not such a file; nothing may be assumed about what was added then.
bool LoadStandInWorld(std::string_view text, StandInService& service, StandInProtocol& protocol,
                      std::string& error);

// One account's contact list as the data file and the control port write it:
// [{"uin": 200002, "display_name": "Bob", "presence": 2}, ...]. False with one sentence in error
// when it is not such a list.
bool ReadContactList(const nlohmann::json& list, std::vector<v1::Contact>& contacts, std::string& error);

// The public profile fields the data file and the state report name, with their wire accessors.
struct ProfileTextField {
  const char* name;
  const std::string& (v1::UserProfile::*get)() const;
  std::string* (v1::UserProfile::*edit)();
};
extern const ProfileTextField kProfileTextFields[11];

}  // namespace zelk::testing
