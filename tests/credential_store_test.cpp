#include "settings/credential_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/config_home.h"

namespace qb {
namespace {

// Each test uses accounts of its own, so the order of tests does not matter.
std::string account(const std::string& name) {
  return "test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
}

TEST(CredentialStore, RoundTripsAndDeletes) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  const std::string key = account("key");
  EXPECT_EQ(*secret_get(key), "");  // Never written: empty, not an error.

  ASSERT_TRUE(secret_set(key, "s3cr\u00e9t \U0001F511"));
  EXPECT_EQ(*secret_get(key), "s3cr\u00e9t \U0001F511");
  ASSERT_TRUE(secret_set(key, "second"));
  EXPECT_EQ(*secret_get(key), "second");

  ASSERT_TRUE(secret_set(key, "   "));  // Blanks are a value; callers decide what they mean.
  EXPECT_EQ(*secret_get(key), "   ");

  ASSERT_TRUE(secret_set(key, ""));  // The empty value deletes.
  EXPECT_EQ(*secret_get(key), "");
  EXPECT_TRUE(secret_set(key, ""));  // Also when there is nothing to delete.

  ASSERT_TRUE(secret_set(key, "again"));
  secret_delete(key);
  EXPECT_EQ(*secret_get(key), "");
  secret_delete(key);  // A missing entry is no error.
}

TEST(CredentialStore, KeepsAccountsApart) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  ASSERT_TRUE(secret_set(account("a"), "one"));
  ASSERT_TRUE(secret_set(account("b"), "two"));
  EXPECT_EQ(*secret_get(account("a")), "one");
  secret_delete(account("a"));
  EXPECT_EQ(*secret_get(account("b")), "two");
}

TEST(CredentialStore, EnforcesTheValueLimitInUtf16Units) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  const std::string key = account("limit");
  const std::string too_long = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

  ASSERT_TRUE(secret_set(key, std::string(1280, 'a')));
  EXPECT_EQ(secret_get(key)->size(), 1280u);

  // 1278 units plus one character outside the Basic Multilingual Plane (two
  // units, four UTF-8 bytes) is exactly at the limit.
  const std::string at_limit = std::string(1278, 'b') + "\U0001F511";
  ASSERT_TRUE(secret_set(key, at_limit));
  EXPECT_EQ(*secret_get(key), at_limit);

  Status refused = secret_set(key, std::string(1281, 'c'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_long);
  Status refused_wide = secret_set(key, std::string(1279, 'd') + "\U0001F511");
  ASSERT_FALSE(refused_wide);
  EXPECT_EQ(refused_wide.error(), too_long);
  EXPECT_EQ(*secret_get(key), at_limit);  // The old entry stays.

  // 1280 two-byte characters are 2560 bytes of UTF-8 but only 1280 units.
  std::string accented;
  for (int index = 0; index < 1280; ++index) accented += "\u00e9";
  EXPECT_TRUE(secret_set(key, accented));
}

TEST(CredentialStore, EnforcesTheAccountLimitInBytes) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  const std::string longest(513, 'u');
  ASSERT_TRUE(secret_set(longest, "v"));
  EXPECT_EQ(*secret_get(longest), "v");
  secret_delete(longest);

  const std::string message = "Attribute 'user' is longer than platform limit of 513 chars";
  const std::string longer(514, 'u');
  EXPECT_EQ(secret_set(longer, "v").error(), message);
  EXPECT_EQ(secret_get(longer).error(), message);
  secret_delete(longer);  // Silent, like every deletion.
}

TEST(CredentialStore, RefusesTextThatCouldNotBeReadBack) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  EXPECT_EQ(secret_set(account("bad"), "ab\xff").error(), "Data is not UTF-8 encoded");
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(secret_set(account("nul"), with_nul));
  EXPECT_EQ(*secret_get(account("nul")), with_nul);
}

// Without any Secret Service, reads and writes say why they failed. The
// check runs in a fresh process whose session bus address leads nowhere,
// since GLib keeps the first bus it connects to.
TEST(CredentialStoreWithoutService, ReadsAndWritesSayTheKeyringIsUnreachable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qb-bus", 1);
        unsetenv("DISPLAY");
        Result<std::string> read = secret_get("ai-openai");
        Status written = secret_set("ai-openai", "key");
        secret_delete("ai-openai");
        const std::string unreachable = "The system keyring could not be reached: ";
        bool as_expected = !read.ok() && read.error().rfind(unreachable, 0) == 0 && !written.ok() &&
                           written.error().rfind(unreachable, 0) == 0;
        std::exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qb
