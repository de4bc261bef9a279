/*
 * Checks that SecretServiceErrorText turns a GError into the sentence shown to the user. A null
 * error, an empty message and a null message all give the fixed fallback sentence. Any other
 * message is returned unchanged.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "storage/secret_store.h"

namespace zelk::tui {
namespace {

TEST(SecretServiceErrorTextTest, GivesTheMessageOrTheFallbackSentence) {
  EXPECT_EQ(SecretServiceErrorText(nullptr), "Secret Service is unavailable.");
  const GQuark domain = g_quark_from_static_string("zelk-test");
  struct Case {
    const char* message;
    std::string expected;
  };
  const Case cases[] = {
      {"Cannot create an item in a locked collection",
       "Cannot create an item in a locked collection"},
      {"", "Secret Service is unavailable."},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(domain, 1, c.message);
    EXPECT_EQ(SecretServiceErrorText(error), c.expected) << c.message;
    g_error_free(error);
  }
  // Built on the stack rather than with g_error_new_literal so that its message field can be null;
  // nothing is allocated, so nothing is freed.
  GError without_message{domain, 1, nullptr};
  EXPECT_EQ(SecretServiceErrorText(&without_message), "Secret Service is unavailable.");
}

}  // namespace
}  // namespace zelk::tui
