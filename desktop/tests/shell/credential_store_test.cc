// The Secret Service credential store against a real keyring in a private
// D-Bus session (see with_session.sh).
#include "platform/linux/credential_store_secret.h"
#include "session_keyring.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::platform {
namespace {

using qm::testing::end_keyring;
using qm::testing::start_keyring;

std::string run(const std::string& command) { return qm::testing::command_output(command); }

class CredentialStoreTest : public ::testing::Test {
 protected:
  std::string app =
      std::string("qm-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::shared_ptr<CredentialStore> store = make_secret_credential_store(app);
};

TEST_F(CredentialStoreTest, RoundTripsThroughTheKeyring) {
  const std::string key = "auth_office365_clientSecret";
  auto none = store->get(key);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none.value().has_value());

  ASSERT_TRUE(store->set(key, "s3cr3t-\xc3\xa9-value"));
  auto got = store->get(key);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value(), "s3cr3t-\xc3\xa9-value");

  ASSERT_TRUE(store->set(key, "replaced"));
  EXPECT_EQ(store->get(key).value(), "replaced");

  // The secret is in the keyring, under the program's schema.
  EXPECT_EQ(run("secret-tool lookup application " + app + " key " + key), "replaced");

  ASSERT_TRUE(store->erase(key));
  EXPECT_FALSE(store->get(key).value().has_value());
  EXPECT_TRUE(store->erase(key)) << "removing nothing succeeds";
}

TEST_F(CredentialStoreTest, KeysAndProgramsAreKeptApart) {
  ASSERT_TRUE(store->set("auth_gmail_oauthToken", "token-a"));
  ASSERT_TRUE(store->set("auth_office365_oauthToken", "token-b"));
  auto other = make_secret_credential_store(app + "-other");
  EXPECT_FALSE(other->get("auth_gmail_oauthToken").value().has_value());
  EXPECT_EQ(store->get("auth_gmail_oauthToken").value(), "token-a");
  EXPECT_EQ(store->get("auth_office365_oauthToken").value(), "token-b");
  ASSERT_TRUE(store->erase("auth_gmail_oauthToken"));
  EXPECT_EQ(store->get("auth_office365_oauthToken").value(), "token-b");
  ASSERT_TRUE(store->erase("auth_office365_oauthToken"));
}

// A keyring daemon that ends and comes back leaves the store's connection
// bound to the one that ended: the store drops it and tries once more on a
// new one. While no keyring runs, every call fails with the system's text.
TEST_F(CredentialStoreTest, KeepsWorkingAcrossAKeyringRestart) {
  ASSERT_TRUE(store->set("auth_gmail_oauthToken", "before"));
  ASSERT_TRUE(end_keyring());

  auto stored = store->set("auth_gmail_oauthToken", "while-away");
  EXPECT_FALSE(stored);
  auto erased = store->erase("auth_gmail_oauthToken");
  ASSERT_FALSE(erased);
  EXPECT_FALSE(erased.error().empty());

  ASSERT_TRUE(start_keyring());
  auto again = store->set("auth_gmail_oauthToken", "after");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(store->get("auth_gmail_oauthToken").value(), "after");
  EXPECT_EQ(run("secret-tool lookup application " + app + " key auth_gmail_oauthToken"), "after");
  ASSERT_TRUE(store->erase("auth_gmail_oauthToken"));
  EXPECT_FALSE(store->get("auth_gmail_oauthToken").value().has_value());
}

}  // namespace
}  // namespace qm::platform
