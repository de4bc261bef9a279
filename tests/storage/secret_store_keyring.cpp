// Keyring tests against a real Secret Service. testing/with-keyring.sh provides a private one
// (CTest runs them through it); run directly, they skip rather than touch the user's keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "storage/secret_store.h"
#include "tests/keyring_lock.h"

namespace zelk::tui {
namespace {

namespace fs = std::filesystem;

// A valid session secret. The tests below make invalid ones from it: cut to 42 characters, cut to
// 42 with "=" appended, or with "A" appended to make 44.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Z";  // 43 base64url
// A second valid token of the same 43-character length that differs from kToken, so a replaced
// token can be told apart from the first one.
const std::string kOtherToken = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210-_abcde";

// The schemas as the keyring sees them, written out here on their own so that a changed name or
// attribute type in the code under test shows.
SecretSchema Schema(const char* name) {
  // Value-initialised so that every attribute entry after the first has a null name, which
  // libsecret reads as the end of the attribute list.
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = "uin";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_INTEGER;
  return schema;
}
// Both schemas key their items by the UIN alone. The schema name is matched too (flags are
// SECRET_SCHEMA_NONE), so a search under one schema never returns the other's items.
const SecretSchema kSessionSchema = Schema("net.zelk2.unix-tui.session");
const SecretSchema kHistoryKeySchema = Schema("net.zelk2.unix-tui.history-key");

// A plain copy of one keyring item, taken so that the assertions can run after every libsecret
// object is released.
struct KeyringItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
  std::string object_path;
};

// Connects to the Secret Service with its collections loaded. The caller owns the returned
// reference and must unref it. On failure the test is marked failed and null comes back.
SecretService* Service() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  EXPECT_NE(service, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return service;
}

// D-Bus object path of the collection behind the "default" alias.
std::string DefaultCollectionPath() {
  SecretService* service = Service();
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  EXPECT_NE(collection, nullptr) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  std::string path;
  if (collection != nullptr) {
    // A SecretCollection is a D-Bus proxy, so its object path is read through the GDBusProxy API
    // and copied into path before the unref.
    path = g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(collection));
    g_object_unref(collection);
  }
  g_object_unref(service);
  return path;
}

// Every item of `schema` whose "uin" attribute is `uin`, read straight from the keyring.
std::vector<KeyringItem> FindItems(const SecretSchema& schema, int uin) {
  SecretService* service = Service();
  // Built from the schema, so "uin" is stored as the integer's decimal text; the tests then
  // compare it with strings such as "100000".
  GHashTable* attributes = secret_attributes_build(&schema, "uin", uin, nullptr);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match rather than the first one, so a duplicate item shows up
  // as a size above one. SECRET_SEARCH_LOAD_SECRETS fetches the values that secret_item_get_secret
  // reads below.
  GList* found = secret_service_search_sync(
      service, &schema, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error != nullptr) g_error_free(error);
  std::vector<KeyringItem> items;
  // Every item is copied out before the list and its references are released after the loop.
  for (GList* node = found; node != nullptr; node = node->next) {
    SecretItem* item = static_cast<SecretItem*>(node->data);
    KeyringItem out;
    gchar* label = secret_item_get_label(item);
    out.label = label;
    g_free(label);
    GHashTable* item_attributes = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, item_attributes);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      // Besides "uin", the attributes include the schema name under "xdg:schema", which the tests
      // check.
      out.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(item_attributes);
    // When the item has no loaded value, the copy's secret stays empty.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      // Assigning with an explicit length keeps every byte, including any NUL that a C-string copy
      // would stop at.
      out.secret.assign(bytes, length);
      secret_value_unref(secret);
    }
    out.object_path = g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(item));
    items.push_back(out);
  }
  // Frees the list and drops one reference on each item, after all copies have been taken.
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return items;
}

// Writes a secret under one of the schemas directly, as another program (or a damaged keyring)
// might have left it.
void PlantSecret(const SecretSchema& schema, int uin, const std::string& secret) {
  GError* error = nullptr;
  // The item is stored under the "default" alias with the label "planted". The tests that plant
  // several secrets for one UIN check afterwards that the keyring holds exactly one item.
  const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted",
                                                     secret.c_str(), nullptr, &error, "uin", uin,
                                                     nullptr);
  EXPECT_TRUE(stored) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
}

// A history file where the history of `uin` lives by default (XDG_DATA_HOME is the wrapper's
// fresh folder).
void PlantHistoryFile(std::uint64_t uin) {
  // Without XDG_DATA_HOME the assertion fails and returns only from this void helper, so the
  // calling test goes on.
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const fs::path directory = fs::path(data) / "zelk2" / std::to_string(uin);
  fs::create_directories(directory);
  // The content does not matter to these tests; they only need a file at
  // <XDG_DATA_HOME>/zelk2/<uin>/history.sqlite3.
  std::ofstream(directory / "history.sqlite3") << "encrypted pages";
}

// True only for exactly 64 characters, each in 0-9 or a-f. An uppercase hex letter fails, as one
// of the planted bad keys shows.
bool IsLowerHex64(const std::string& key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Base fixture. A test runs only when ZELK_TEST_KEYRING equals the mode its subclass passes, so
// tests that need a working keyring and tests that need a missing service never run in the same
// environment.
class KeyringTest : public ::testing::Test {
 protected:
  explicit KeyringTest(const char* mode) : mode_(mode) {}
  void SetUp() override {
    const char* mode = std::getenv("ZELK_TEST_KEYRING");
    // An unset variable and a different mode both skip. A GTEST_SKIP in SetUp also skips the test
    // body.
    if (mode == nullptr || std::strcmp(mode, mode_) != 0) {
      GTEST_SKIP() << "needs a private keyring: run through testing/with-keyring.sh " << mode_;
    }
  }
  // One store per test. It is constructed with the fixture, before SetUp, so it exists even for a
  // skipped test.
  SecretStore store_;

 private:
  // Compared with strcmp against the environment, so it must point at a string that outlives the
  // fixture; the subclasses pass literals.
  const char* mode_;
};

class SecretStoreKeyringTest : public KeyringTest {
 protected:
  SecretStoreKeyringTest() : KeyringTest("unlocked") {}
};

// Reads the stored item straight from the keyring: its label, its attributes, its secret, and an
// object path that lies under the default collection's path.
TEST_F(SecretStoreKeyringTest, StoredTokenHasItsLabelAndAttributeInTheDefaultCollection) {
  std::string token = kToken;
  // Preset to "stale" so that a success is seen to clear the error.
  std::string error = "stale";
  ASSERT_TRUE(store_.StoreSessionSecret(100000, token, error)) << error;
  EXPECT_EQ(error, "");
  // The store empties the caller's token once it is handed over, on success as on failure.
  EXPECT_EQ(token, "");

  const auto items = FindItems(kSessionSchema, 100000);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "ZELK2 session for UIN 100000");
  EXPECT_EQ(items[0].attributes.at("uin"), "100000");
  EXPECT_EQ(items[0].attributes.at("xdg:schema"), "net.zelk2.unix-tui.session");
  EXPECT_EQ(items[0].secret, kToken);
  // rfind from position 0 only matches at the start, so a result of 0 means the item path begins
  // with the collection path and a slash.
  EXPECT_EQ(items[0].object_path.rfind(DefaultCollectionPath() + "/", 0), 0u)
      << items[0].object_path;

  std::string loaded = "stale";
  ASSERT_TRUE(store_.LoadSessionSecret(100000, loaded, error)) << error;
  EXPECT_EQ(loaded, kToken);
  EXPECT_EQ(error, "");
}

// Stores tokens for two neighbouring UINs, then stores a new token for one of them. The other UIN
// must keep its token, and the first must end with a single item.
TEST_F(SecretStoreKeyringTest, StoringAgainReplacesTheTokenOfThatUinOnly) {
  std::string token = kToken;
  std::string error;
  ASSERT_TRUE(store_.StoreSessionSecret(150000000, token, error)) << error;
  token = kToken;
  ASSERT_TRUE(store_.StoreSessionSecret(149999999, token, error)) << error;
  token = kOtherToken;
  ASSERT_TRUE(store_.StoreSessionSecret(150000000, token, error)) << error;

  const auto items = FindItems(kSessionSchema, 150000000);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "ZELK2 session for UIN 150000000");
  std::string loaded;
  ASSERT_TRUE(store_.LoadSessionSecret(150000000, loaded, error)) << error;
  EXPECT_EQ(loaded, kOtherToken);
  ASSERT_TRUE(store_.LoadSessionSecret(149999999, loaded, error)) << error;
  EXPECT_EQ(loaded, kToken);
}

TEST_F(SecretStoreKeyringTest, InvalidInputIsRefusedAndTheTokenStillWiped) {
  struct Case {
    const char* what;
    std::uint64_t uin;
    std::string token;
  };
  // The range these cases imply is 100000 to 150000000 inclusive, since both ends are stored
  // successfully elsewhere. 4294967296 + 100000 would read as 100000 if cut to 32 bits, so that
  // case checks the full 64-bit value. The length cases refuse 42 characters, 43 ending in "="
  // padding, and an empty token.
  const Case cases[] = {
      {"UIN below range", 99999, kToken},
      {"UIN above range", 150000001, kToken},
      {"UIN beyond 32 bits", 4294967296ull + 100000, kToken},
      {"42 characters", 100010, kToken.substr(0, 42)},
      {"padding", 100010, kToken.substr(0, 42) + "="},
      {"empty", 100010, ""},
  };
  for (const Case& c : cases) {
    std::string token = c.token;
    std::string error;
    EXPECT_FALSE(store_.StoreSessionSecret(c.uin, token, error)) << c.what;
    EXPECT_EQ(error, "The session secret is invalid.") << c.what;
    EXPECT_EQ(token, "") << c.what;
  }
  // None of the refused stores for UIN 100010 left an item behind.
  EXPECT_TRUE(FindItems(kSessionSchema, 100010).empty());

  std::string out = "stale";
  std::string error;
  // Loading, clearing and creating a history key check the UIN as well, each with its own
  // sentence. On failure the load calls also empty their output.
  EXPECT_FALSE(store_.LoadSessionSecret(99999, out, error));
  EXPECT_EQ(error, "The session UIN is invalid.");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(store_.ClearSessionSecret(150000001, error));
  EXPECT_EQ(error, "The session UIN is invalid.");
  out = "stale";
  EXPECT_FALSE(store_.LoadOrCreateHistoryKey(99999, out, error));
  EXPECT_EQ(error, "The history-key UIN is invalid.");
  EXPECT_EQ(out, "");
}

TEST_F(SecretStoreKeyringTest, MissingTokenIsReported) {
  std::string out = "stale";
  std::string error;
  EXPECT_FALSE(store_.LoadSessionSecret(100020, out, error));
  EXPECT_EQ(error, "No saved session exists for this UIN.");
  EXPECT_EQ(out, "");
}

TEST_F(SecretStoreKeyringTest, InvalidStoredTokenIsRefusedAndLeftInPlace) {
  // Three bad tokens: too short, 43 characters ending in padding, and 44 characters.
  const std::string bad[] = {"short", kToken.substr(0, 42) + "=", kToken + "A"};
  for (const std::string& planted : bad) {
    // Each plant replaces the previous secret for 100030.
    PlantSecret(kSessionSchema, 100030, planted);
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(store_.LoadSessionSecret(100030, out, error)) << planted;
    EXPECT_EQ(error, "Secret Service returned an invalid session token.") << planted;
    EXPECT_EQ(out, "") << planted;
    // The refused item stays exactly as it was planted: one item, with its secret unchanged.
    const auto items = FindItems(kSessionSchema, 100030);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, planted);
  }
}

TEST_F(SecretStoreKeyringTest, ClearRemovesTheTokenAndThenHasNothingToClear) {
  std::string token = kToken;
  std::string error;
  ASSERT_TRUE(store_.StoreSessionSecret(100040, token, error)) << error;
  // A history key for the same UIN, so that the clear is seen to touch only the session schema.
  PlantSecret(kHistoryKeySchema, 100040, std::string(64, 'c'));

  error = "stale";
  EXPECT_TRUE(store_.ClearSessionSecret(100040, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(FindItems(kSessionSchema, 100040).empty());
  EXPECT_EQ(FindItems(kHistoryKeySchema, 100040).size(), 1u);  // the history key stays

  // A second clear finds nothing, and it fails with the missing-session sentence instead of
  // succeeding.
  EXPECT_FALSE(store_.ClearSessionSecret(100040, error));
  EXPECT_EQ(error, "No saved session exists for this UIN.");
}

TEST_F(SecretStoreKeyringTest, HistoryKeyIsCreatedOnceThenLoaded) {
  std::string key = "stale";
  std::string error;
  ASSERT_TRUE(store_.LoadOrCreateHistoryKey(100050, key, error)) << error;
  EXPECT_EQ(error, "");
  // A new key is 64 lowercase hex characters.
  EXPECT_TRUE(IsLowerHex64(key)) << key;

  const auto items = FindItems(kHistoryKeySchema, 100050);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "ZELK2 history key for UIN 100050");
  EXPECT_EQ(items[0].attributes.at("uin"), "100050");
  EXPECT_EQ(items[0].attributes.at("xdg:schema"), "net.zelk2.unix-tui.history-key");
  EXPECT_EQ(items[0].secret, key);

  // Once the history exists the key is only ever read back.
  PlantHistoryFile(100050);
  std::string again;
  ASSERT_TRUE(store_.LoadOrCreateHistoryKey(100050, again, error)) << error;
  EXPECT_EQ(again, key);

  std::string other;
  ASSERT_TRUE(store_.LoadOrCreateHistoryKey(100051, other, error)) << error;
  EXPECT_TRUE(IsLowerHex64(other));
  // A different UIN gets its own freshly made key.
  EXPECT_NE(other, key);
}

TEST_F(SecretStoreKeyringTest, InvalidStoredHistoryKeyIsRefusedAndNotReplaced) {
  // Each bad key breaks the format in one way: an uppercase letter, 63 characters, 65 characters,
  // and a non-hex letter.
  const std::string bad[] = {std::string(63, 'a') + "A", std::string(63, 'a'), std::string(65, '0'),
                             std::string(63, 'a') + "g"};
  for (const std::string& planted : bad) {
    PlantSecret(kHistoryKeySchema, 100060, planted);
    std::string key = "stale";
    std::string error;
    // The refused key is not overwritten with a new one; the item check below shows the planted
    // value is still in place.
    EXPECT_FALSE(store_.LoadOrCreateHistoryKey(100060, key, error)) << planted;
    EXPECT_EQ(error, "Secret Service returned an invalid history key.") << planted;
    EXPECT_EQ(key, "") << planted;
    const auto items = FindItems(kHistoryKeySchema, 100060);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, planted);
  }
}

// When a history file already exists and no key is stored, the call fails and creates no key.
TEST_F(SecretStoreKeyringTest, NoKeyIsMadeForAnExistingHistory) {
  PlantHistoryFile(100070);
  std::string key = "stale";
  std::string error;
  EXPECT_FALSE(store_.LoadOrCreateHistoryKey(100070, key, error));
  EXPECT_EQ(error, "The history key is missing while a protected history exists.");
  EXPECT_EQ(key, "");
  EXPECT_TRUE(FindItems(kHistoryKeySchema, 100070).empty());
}

// The default collection locked, as after a screen lock. libsecret then answers lookups and clears
// as if nothing were stored; the store must say that the keyring is locked instead.
class SecretStoreLockedTest : public KeyringTest {
 protected:
  // Runs in the "unlocked" wrapper mode like the tests above, and locks the collection itself at
  // the end of SetUp.
  SecretStoreLockedTest() : KeyringTest("unlocked") {}
  void SetUp() override {
    KeyringTest::SetUp();
    // A skipped run returns here, so it neither stores items nor locks anything.
    if (IsSkipped()) return;
    // A token, a key and a history made while the keyring was open.
    std::string token = kToken;
    std::string key;
    std::string error;
    ASSERT_TRUE(store_.StoreSessionSecret(100080, token, error)) << error;
    ASSERT_TRUE(store_.LoadOrCreateHistoryKey(100080, key, error)) << error;
    PlantHistoryFile(100080);
    // Locking comes last, so the token, the key and the history were all made while the collection
    // was open.
    testing::LockDefaultCollection();
  }
};

TEST_F(SecretStoreLockedTest, EveryOperationSaysTheKeyringIsLocked) {
  const std::string locked = "The keyring is locked.";
  // For a UIN with items (100080) and one without (100081) alike.
  for (const std::uint64_t uin : {100080u, 100081u}) {
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(store_.LoadSessionSecret(uin, out, error)) << uin;
    EXPECT_EQ(error, locked) << uin;
    EXPECT_EQ(out, "") << uin;

    EXPECT_FALSE(store_.ClearSessionSecret(uin, error)) << uin;
    EXPECT_EQ(error, locked) << uin;

    std::string token = kToken;
    // A store refused because of the lock still empties the caller's token.
    EXPECT_FALSE(store_.StoreSessionSecret(uin, token, error)) << uin;
    EXPECT_EQ(error, locked) << uin;
    EXPECT_EQ(token, "") << uin;

    out = "stale";
    EXPECT_FALSE(store_.LoadOrCreateHistoryKey(uin, out, error)) << uin;
    EXPECT_EQ(error, locked) << uin;
    EXPECT_EQ(out, "") << uin;
  }
  // Nothing was removed or added behind the lock.
  EXPECT_EQ(FindItems(kSessionSchema, 100080).size(), 1u);
  EXPECT_EQ(FindItems(kHistoryKeySchema, 100080).size(), 1u);
  EXPECT_TRUE(FindItems(kSessionSchema, 100081).empty());
  EXPECT_TRUE(FindItems(kHistoryKeySchema, 100081).empty());
}

// A session bus on which no Secret Service runs or can be started.
class SecretStoreAbsentTest : public KeyringTest {
 protected:
  // Runs only in the wrapper's "absent" mode.
  SecretStoreAbsentTest() : KeyringTest("absent") {}
};

TEST_F(SecretStoreAbsentTest, EveryOperationFailsWithTheServiceMessage) {
  // This is the bus's own error message. The store reports it as it is, without a sentence of its
  // own.
  const std::string absent =
      "The name org.freedesktop.secrets was not provided by any .service files";
  std::string out = "stale";
  std::string error;
  EXPECT_FALSE(store_.LoadSessionSecret(100090, out, error));
  EXPECT_EQ(error, absent);
  EXPECT_EQ(out, "");

  std::string token = kToken;
  EXPECT_FALSE(store_.StoreSessionSecret(100090, token, error));
  EXPECT_EQ(error, absent);
  EXPECT_EQ(token, "");

  EXPECT_FALSE(store_.ClearSessionSecret(100090, error));
  EXPECT_EQ(error, absent);

  out = "stale";
  EXPECT_FALSE(store_.LoadOrCreateHistoryKey(100090, out, error));
  EXPECT_EQ(error, absent);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace zelk::tui
