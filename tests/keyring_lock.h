// Locks the keyring's default collection, as a screen lock would, for keyring tests that run
// against the private Secret Service of testing/with-keyring.sh.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace zelk::tui::testing {

inline void LockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error != nullptr ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error != nullptr) g_error_free(error);
  EXPECT_TRUE(secret_collection_get_locked(collection));
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace zelk::tui::testing
