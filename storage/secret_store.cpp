#include "storage/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "model/records.h"
#include "service/secret_helpers.h"
#include "storage/history_store.h"

namespace zelk::tui {
namespace {

constexpr const char* kUnavailable = "Secret Service is unavailable.";
constexpr const char* kSessionUinInvalid = "The session UIN is invalid.";
constexpr const char* kSessionSecretInvalid = "The session secret is invalid.";
constexpr const char* kHistoryKeyUinInvalid = "The history-key UIN is invalid.";
constexpr const char* kInvalidStoredToken = "Secret Service returned an invalid session token.";
constexpr const char* kInvalidStoredKey = "Secret Service returned an invalid history key.";
constexpr const char* kNoSavedSession = "No saved session exists for this UIN.";
constexpr const char* kKeyringLocked = "The keyring is locked.";
constexpr const char* kNoRandomKey =
    "A cryptographically secure history key could not be generated.";
constexpr const char* kKeyMissingWithHistory =
    "The history key is missing while a protected history exists.";

constexpr std::size_t kHistoryKeyBytes = kHistoryKeyLength / 2;

SecretSchema MakeSchema(const char* name) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = "uin";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_INTEGER;
  return schema;
}

const SecretSchema* SessionSchema() {
  static const SecretSchema schema = MakeSchema("net.zelk2.unix-tui.session");
  return &schema;
}

const SecretSchema* HistoryKeySchema() {
  static const SecretSchema schema = MakeSchema("net.zelk2.unix-tui.history-key");
  return &schema;
}

// libsecret reads an integer attribute as a gint: a wider value would be read wrongly. Every
// valid UIN fits.
gint UinAttribute(std::uint64_t uin) { return static_cast<gint>(uin); }

// Takes over libsecret's copy of a password: copies it into `out`, then wipes and frees it.
void TakePassword(gchar* password, std::string& out) {
  out.assign(password);
  secret_password_free(password);
}

// Whether the items of `schema` for `uin` sit in a locked collection, or, with none stored, the
// default collection that would hold them is locked. libsecret answers a lookup there as if
// nothing were stored and a clear as if nothing matched, both without an error. A failure to find
// out counts as not locked, so that the caller's own sentence stands.
bool ItemsLocked(const SecretSchema* schema, std::uint64_t uin) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (service == nullptr) return false;
  GHashTable* attributes = secret_attributes_build(schema, "uin", UinAttribute(uin), nullptr);
  GList* items = secret_service_search_sync(service, schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  bool locked = false;
  for (GList* node = items; node != nullptr && !locked; node = node->next) {
    locked = secret_item_get_locked(static_cast<SecretItem*>(node->data));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  if (!locked) {
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, nullptr);
    if (collection != nullptr) {
      locked = secret_collection_get_locked(collection);
      g_object_unref(collection);
    }
  }
  g_object_unref(service);
  return locked;
}

// Reports a failed libsecret call and frees its error: "The keyring is locked." when the items
// are, else libsecret's message, else `without_error`.
void Refused(bool locked, GError* failure, const char* without_error, std::string& error) {
  if (locked) {
    error = kKeyringLocked;
  } else if (failure != nullptr) {
    error = SecretServiceErrorText(failure);
  } else {
    error = without_error;
  }
  if (failure != nullptr) g_error_free(failure);
}

// Ends a libsecret call that reports its success as a flag: frees the error it may have left
// either way; on failure reports it as Refused does.
bool Finish(const SecretSchema* schema, std::uint64_t uin, gboolean succeeded, GError* failure,
            const char* without_error, std::string& error) {
  if (succeeded) {
    if (failure != nullptr) g_error_free(failure);
    error.clear();
    return true;
  }
  Refused(ItemsLocked(schema, uin), failure, without_error, error);
  return false;
}

// What looking up the item stored for a UIN came to.
enum class Lookup { kFound, kFailed, kNothingStored };

// Looks up the item stored for `uin` under `schema` and copies it into `secret`. A copy that
// `acceptable` refuses is wiped again and reported with `invalid` (the stored item stays); a
// libsecret failure is reported with its own text, a locked keyring as such. With kNothingStored
// the error is untouched.
Lookup LookUpSecret(const SecretSchema* schema, std::uint64_t uin,
                    bool (*acceptable)(std::string_view), const char* invalid,
                    std::string& secret, std::string& error) {
  GError* failure = nullptr;
  gchar* password = secret_password_lookup_sync(schema, nullptr, &failure, "uin",
                                                UinAttribute(uin), nullptr);
  if (password != nullptr) {
    if (failure != nullptr) g_error_free(failure);
    TakePassword(password, secret);
    if (acceptable(secret)) {
      error.clear();
      return Lookup::kFound;
    }
    SecureClear(secret);
    error = invalid;
    return Lookup::kFailed;
  }
  const bool locked = ItemsLocked(schema, uin);
  if (failure == nullptr && !locked) return Lookup::kNothingStored;
  Refused(locked, failure, kUnavailable, error);
  return Lookup::kFailed;
}

// Whether a history file for `uin` may exist at the default location. Only a clean "not there"
// counts as absent: a key made while one exists would make that history unreadable.
bool HistoryMayExist(std::uint64_t uin) {
  std::filesystem::path file;
  if (!HistoryDatabasePath(uin, {}, file)) return false;
  std::error_code ec;
  return std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
}

// 64 lower-case hexadecimal characters from 32 random bytes, high nibble first; each random byte
// is overwritten the moment it is converted.
bool MakeHistoryKey(std::string& key) {
  std::array<unsigned char, kHistoryKeyBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    OPENSSL_cleanse(random.data(), random.size());
    return false;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  key.reserve(kHistoryKeyLength);
  volatile unsigned char* bytes = random.data();
  for (std::size_t i = 0; i < random.size(); ++i) {
    const unsigned char byte = bytes[i];
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0F]);
    bytes[i] = 0;
  }
  return true;
}

}  // namespace

std::string SecretServiceErrorText(const GError* error) {
  if (error == nullptr || error->message == nullptr || error->message[0] == '\0') {
    return kUnavailable;
  }
  return error->message;
}

bool SecretStore::LoadSessionSecret(std::uint64_t uin, std::string& token, std::string& error) {
  SecureClear(token);
  if (!IsValidUin(uin)) {
    error = kSessionUinInvalid;
    return false;
  }
  const Lookup found =
      LookUpSecret(SessionSchema(), uin, &IsOpaqueToken, kInvalidStoredToken, token, error);
  if (found == Lookup::kNothingStored) error = kNoSavedSession;
  return found == Lookup::kFound;
}

bool SecretStore::StoreSessionSecret(std::uint64_t uin, std::string& token, std::string& error) {
  if (!IsValidUin(uin) || !IsOpaqueToken(token)) {
    SecureClear(token);
    error = kSessionSecretInvalid;
    return false;
  }
  const std::string label = "ZELK2 session for UIN " + std::to_string(uin);
  GError* failure = nullptr;
  const gboolean stored =
      secret_password_store_sync(SessionSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 token.c_str(), nullptr, &failure, "uin", UinAttribute(uin), nullptr);
  SecureClear(token);
  return Finish(SessionSchema(), uin, stored, failure, kUnavailable, error);
}

bool SecretStore::ClearSessionSecret(std::uint64_t uin, std::string& error) {
  if (!IsValidUin(uin)) {
    error = kSessionUinInvalid;
    return false;
  }
  GError* failure = nullptr;
  const gboolean removed = secret_password_clear_sync(SessionSchema(), nullptr, &failure, "uin",
                                                      UinAttribute(uin), nullptr);
  // libsecret reports "nothing matched" as a failure without an error.
  return Finish(SessionSchema(), uin, removed, failure, kNoSavedSession, error);
}

bool SecretStore::LoadOrCreateHistoryKey(std::uint64_t uin, std::string& key, std::string& error) {
  SecureClear(key);
  if (!IsValidUin(uin)) {
    error = kHistoryKeyUinInvalid;
    return false;
  }
  // An invalid stored key is not replaced: that would lose the key of an existing history.
  const Lookup found =
      LookUpSecret(HistoryKeySchema(), uin, &IsHistoryKey, kInvalidStoredKey, key, error);
  if (found != Lookup::kNothingStored) return found == Lookup::kFound;
  if (HistoryMayExist(uin)) {
    error = kKeyMissingWithHistory;
    return false;
  }
  if (!MakeHistoryKey(key)) {
    SecureClear(key);
    error = kNoRandomKey;
    return false;
  }
  const std::string label = "ZELK2 history key for UIN " + std::to_string(uin);
  GError* failure = nullptr;
  const gboolean stored =
      secret_password_store_sync(HistoryKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 key.c_str(), nullptr, &failure, "uin", UinAttribute(uin), nullptr);
  if (Finish(HistoryKeySchema(), uin, stored, failure, kUnavailable, error)) return true;
  SecureClear(key);
  return false;
}

}  // namespace zelk::tui
