#include "storage/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <filesystem>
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

// Reports libsecret's failure and frees its error.
void TakeError(GError* error, std::string& text) {
  text = SecretServiceErrorText(error);
  if (error != nullptr) g_error_free(error);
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
  GError* failure = nullptr;
  gchar* password = secret_password_lookup_sync(SessionSchema(), nullptr, &failure, "uin",
                                                UinAttribute(uin), nullptr);
  if (password != nullptr) {
    if (failure != nullptr) g_error_free(failure);
    TakePassword(password, token);
    if (IsOpaqueToken(token)) {
      error.clear();
      return true;
    }
    SecureClear(token);
    error = kInvalidStoredToken;
    return false;
  }
  if (failure != nullptr) {
    TakeError(failure, error);
    return false;
  }
  error = kNoSavedSession;
  return false;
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
  if (stored) {
    if (failure != nullptr) g_error_free(failure);
    error.clear();
    return true;
  }
  TakeError(failure, error);
  return false;
}

bool SecretStore::ClearSessionSecret(std::uint64_t uin, std::string& error) {
  if (!IsValidUin(uin)) {
    error = kSessionUinInvalid;
    return false;
  }
  GError* failure = nullptr;
  const gboolean removed = secret_password_clear_sync(SessionSchema(), nullptr, &failure, "uin",
                                                      UinAttribute(uin), nullptr);
  if (removed) {
    if (failure != nullptr) g_error_free(failure);
    error.clear();
    return true;
  }
  // libsecret reports "nothing matched" as a failure without an error: the fallback sentence.
  TakeError(failure, error);
  return false;
}

bool SecretStore::LoadOrCreateHistoryKey(std::uint64_t uin, std::string& key, std::string& error) {
  SecureClear(key);
  if (!IsValidUin(uin)) {
    error = kHistoryKeyUinInvalid;
    return false;
  }
  GError* failure = nullptr;
  gchar* password = secret_password_lookup_sync(HistoryKeySchema(), nullptr, &failure, "uin",
                                                UinAttribute(uin), nullptr);
  if (password != nullptr) {
    if (failure != nullptr) g_error_free(failure);
    TakePassword(password, key);
    if (IsHistoryKey(key)) {
      error.clear();
      return true;
    }
    // The stored item stays: replacing it would lose the key of an existing history.
    SecureClear(key);
    error = kInvalidStoredKey;
    return false;
  }
  if (failure != nullptr) {
    TakeError(failure, error);
    return false;
  }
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
  const gboolean stored =
      secret_password_store_sync(HistoryKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 key.c_str(), nullptr, &failure, "uin", UinAttribute(uin), nullptr);
  if (stored) {
    if (failure != nullptr) g_error_free(failure);
    error.clear();
    return true;
  }
  SecureClear(key);
  TakeError(failure, error);
  return false;
}

}  // namespace zelk::tui
