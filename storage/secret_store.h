// The two secrets kept per account in the desktop keyring (the Secret Service, through libsecret's
// synchronous password calls): the session token of a remembered sign-in and the passphrase of the
// account's encrypted history.
#pragma once

#include <cstdint>
#include <string>

// GLib's error record (declared the same way by glib.h).
typedef struct _GError GError;

namespace zelk::tui {

// The error's message, or "Secret Service is unavailable." when there is no error or no message.
std::string SecretServiceErrorText(const GError* error);

// Stateless: every call goes to the keyring and may block on D-Bus. Each operation returns true
// with `error` emptied, or false with one sentence; out strings are empty after every failure.
// While the collection holding the items is locked, every operation fails with "The keyring is
// locked.", never as if nothing were stored.
class SecretStore {
 public:
  // The saved session token (43 base64url characters) of `uin`.
  bool LoadSessionSecret(std::uint64_t uin, std::string& token, std::string& error);
  // Stores the token for `uin`, replacing an earlier one. `token` is wiped on every path.
  bool StoreSessionSecret(std::uint64_t uin, std::string& token, std::string& error);
  // Removes the saved token of `uin`; fails with "No saved session exists for this UIN." when
  // there was none.
  bool ClearSessionSecret(std::uint64_t uin, std::string& error);
  // The history key of `uin` (64 lower-case hexadecimal characters): the stored one, or a new one
  // made from 32 random bytes and stored. No key is made while a history file for `uin` already
  // exists (its key was lost from the keyring; a new key would leave that history unreadable for
  // ever).
  bool LoadOrCreateHistoryKey(std::uint64_t uin, std::string& key, std::string& error);
};

}  // namespace zelk::tui
