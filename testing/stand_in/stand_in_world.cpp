/*
 * Reads the data file's JSON and feeds it into the service and its protocol in a fixed order:
 * accounts with their optional session tokens, contact lists, profiles, the accounts whose
 * deliveries are confirmed, then the next suggested UIN. Each step stops at the first malformed
 * entry with one sentence in error, leaving what came before already added. UINs may be JSON
 * unsigned numbers or digit strings, which lets object keys, always strings, name accounts.
 * ReadContactList is shared with the control routes.
 */
#include "testing/stand_in/stand_in_world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace zelk::testing {
namespace {

using Json = nlohmann::json;

// At most 19 digits, so the sum stays below 2^64 and cannot overflow; "200001" gives 200001, "007"
// gives 7, and "" or "20a" fail.
bool ReadUin(const Json& value, std::uint64_t& uin) {
  if (value.is_number_unsigned()) {
    uin = value.get<std::uint64_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  if (text.empty() || text.size() > 19) return false;
  uin = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return false;
    uin = uin * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return true;
}

// A missing key or a non-string value gives an empty string.
std::string StringOf(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool LoadAccounts(const Json& accounts, StandInService& service, StandInProtocol& protocol, std::string& error) {
  for (const Json& entry : accounts) {
    StandInAccount account;
    if (!entry.is_object() || !entry.contains("uin") || !ReadUin(entry["uin"], account.uin)) {
      error = "Every account needs a numeric \"uin\".";
      return false;
    }
    account.email = StringOf(entry, "email");
    account.password = StringOf(entry, "password");
    account.display_name = StringOf(entry, "display_name");
    // The session is registered only for a non-empty token, and before the account is added to the
    // service.
    if (const std::string token = StringOf(entry, "session_token"); !token.empty()) {
      protocol.AddSession(token, account.uin);
    }
    service.AddAccount(std::move(account));
  }
  return true;
}

bool LoadContacts(const Json& lists, StandInProtocol& protocol, std::string& error) {
  for (const auto& [owner_text, list] : lists.items()) {
    std::uint64_t owner = 0;
    // The key is wrapped back into a JSON string so ReadUin's digit-string branch parses it:
    // "200001" becomes 200001.
    if (!ReadUin(Json(owner_text), owner) || !list.is_array()) {
      error = "\"contacts\" maps a UIN to a list of contacts.";
      return false;
    }
    std::vector<v1::Contact> contacts;
    if (!ReadContactList(list, contacts, error)) return false;
    protocol.SetContacts(owner, std::move(contacts));
  }
  return true;
}

bool LoadProfiles(const Json& profiles, StandInProtocol& protocol, std::string& error) {
  for (const auto& [uin_text, fields] : profiles.items()) {
    std::uint64_t uin = 0;
    if (!ReadUin(Json(uin_text), uin) || !fields.is_object()) {
      error = "\"profiles\" maps a UIN to an object of profile fields.";
      return false;
    }
    v1::UserProfile profile;
    // Fields missing from the object are set to empty strings.
    for (const ProfileTextField& field : kProfileTextFields) {
      *(profile.*field.edit)() = StringOf(fields, field.name);
    }
    // Revision defaults to 1; a present but non-numeric revision makes value throw, which the
    // caller in main catches.
    protocol.SetProfile(uin, std::move(profile), fields.value("revision", std::uint64_t{1}));
  }
  return true;
}

}  // namespace

bool ReadContactList(const nlohmann::json& list, std::vector<v1::Contact>& contacts, std::string& error) {
  if (!list.is_array()) {
    error = "A contact list is a JSON array.";
    return false;
  }
  // Clears the output first; on failure it holds the contacts read before the bad entry.
  contacts.clear();
  for (const Json& entry : list) {
    std::uint64_t uin = 0;
    if (!entry.is_object() || !entry.contains("uin") || !ReadUin(entry["uin"], uin)) {
      error = "Every contact needs a numeric \"uin\".";
      return false;
    }
    // Presence defaults to online and must be a valid wire value; a non-numeric presence makes
    // value throw.
    const int presence = entry.value("presence", static_cast<int>(v1::PRESENCE_STATUS_ONLINE));
    if (!v1::PresenceStatus_IsValid(presence)) {
      error = "A contact's \"presence\" is not a wire presence value.";
      return false;
    }
    contacts.push_back(MakeContact(uin, StringOf(entry, "display_name"), static_cast<v1::PresenceStatus>(presence)));
  }
  return true;
}

// Eleven entries, matching the size in the extern declaration.
const ProfileTextField kProfileTextFields[11] = {
    {"public_email", &v1::UserProfile::public_email, &v1::UserProfile::mutable_public_email},
    {"nickname", &v1::UserProfile::nickname, &v1::UserProfile::mutable_nickname},
    {"first_name", &v1::UserProfile::first_name, &v1::UserProfile::mutable_first_name},
    {"last_name", &v1::UserProfile::last_name, &v1::UserProfile::mutable_last_name},
    {"gender", &v1::UserProfile::gender, &v1::UserProfile::mutable_gender},
    {"birth_date", &v1::UserProfile::birth_date, &v1::UserProfile::mutable_birth_date},
    {"homepage", &v1::UserProfile::homepage, &v1::UserProfile::mutable_homepage},
    {"home_city", &v1::UserProfile::home_city, &v1::UserProfile::mutable_home_city},
    {"home_country", &v1::UserProfile::home_country, &v1::UserProfile::mutable_home_country},
    {"work_company", &v1::UserProfile::work_company, &v1::UserProfile::mutable_work_company},
    {"about", &v1::UserProfile::about, &v1::UserProfile::mutable_about},
};

bool LoadStandInWorld(std::string_view text, StandInService& service, StandInProtocol& protocol,
                      std::string& error) {
  // Parsing without exceptions yields a discarded value for bad text, which fails the object check
  // below.
  const Json world = Json::parse(text, nullptr, false);
  if (!world.is_object()) {
    error = "The data file is not a JSON object.";
    return false;
  }
  // A missing section defaults to empty, so a file of just {} loads nothing and succeeds.
  if (!LoadAccounts(world.value("accounts", Json::array()), service, protocol, error)) return false;
  if (!LoadContacts(world.value("contacts", Json::object()), protocol, error)) return false;
  if (!LoadProfiles(world.value("profiles", Json::object()), protocol, error)) return false;
  for (const Json& uin_value : world.value("confirm_deliveries_for", Json::array())) {
    std::uint64_t uin = 0;
    if (!ReadUin(uin_value, uin)) {
      error = "\"confirm_deliveries_for\" lists UINs.";
      return false;
    }
    protocol.ConfirmDeliveriesFor(uin);
  }
  // The next suggested UIN is changed only when the file names one.
  if (world.contains("next_uin")) {
    std::uint64_t uin = 0;
    if (!ReadUin(world["next_uin"], uin)) {
      error = "\"next_uin\" is not a UIN.";
      return false;
    }
    service.SetNextSuggestedUin(uin);
  }
  return true;
}

}  // namespace zelk::testing
