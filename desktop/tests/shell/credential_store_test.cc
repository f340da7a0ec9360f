// The Secret Service credential store against a real keyring in a private
// D-Bus session (see with_session.sh).
#include "platform/linux/credential_store_secret.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace qm::platform {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// The process id of the keyring that owns the Secret Service name now, or 0.
int keyring_pid() {
  std::string out = run(
      "dbus-send --session --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus "
      "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
      "string:org.freedesktop.secrets 2>/dev/null");
  auto at = out.find_last_not_of(" \n");
  if (at == std::string::npos) return 0;
  auto from = out.find_last_of(' ', at);
  try {
    return std::stoi(out.substr(from == std::string::npos ? 0 : from + 1));
  } catch (...) {
    return 0;
  }
}

// Polls `ready` for up to a minute (a bound against a hang only).
template <typename F>
bool wait_for(F ready) {
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Ends the session's keyring daemon, by its id, and waits until the name has
// no owner.
bool end_keyring() {
  int pid = keyring_pid();
  if (pid <= 0 || kill(pid, SIGTERM) != 0) return false;
  return wait_for([] { return keyring_pid() == 0; });
}

// The keyring this test started, ended when the tests end.
int restarted_keyring = 0;

class RestartedKeyring : public ::testing::Environment {
 public:
  void TearDown() override {
    if (restarted_keyring > 0) kill(restarted_keyring, SIGTERM);
  }
};
const auto* const restarted_keyring_env = ::testing::AddGlobalTestEnvironment(new RestartedKeyring);

// Starts a keyring daemon on the same keyrings, as a restarted session's
// would, and waits until a new client can store a secret in it.
bool start_keyring() {
  std::string out =
      run("printf test | gnome-keyring-daemon --foreground --unlock --components=secrets "
          ">\"$XDG_RUNTIME_DIR/keyring-restarted.log\" 2>&1 & echo $!");
  restarted_keyring = std::atoi(out.c_str());
  if (restarted_keyring <= 0) return false;
  return wait_for([] {
    return keyring_pid() == restarted_keyring &&
           std::system(
               "printf x | secret-tool store --label=probe application qm-probe key probe "
               ">/dev/null 2>&1") == 0;
  });
}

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
