// A sign-in in the real program while the session's keyring is away (ended
// by its id) and after it has come back: the dialog says that the secret
// could not be kept, and once the keyring runs again the program keeps the
// next sign-in's secret in it without being restarted. Shot from the screen
// into the artifact folder.
#include "page_scripts.h"
#include "program_fixture.h"
#include "program_run.h"
#include "session_keyring.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qm::testing {
namespace {

using json = nlohmann::json;

class KeyringSignInTest : public ProgramFixture {};

// The client secret the keyring holds for the program's Office 365
// sign-in ("" when none).
std::string kept_client_secret() {
  return command_output(
      "secret-tool lookup application com.kestrova.quillmere key auth_office365_clientSecret "
      "2>/dev/null");
}

// Signs the dialog's Office 365 form in by hand with `secret`.
void sign_in_with_client_secret(ProgramRun& run, const std::string& secret) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"email", "admin@contoso.example"},
      {"tenantId", "tenant-7"},
      {"clientId", "client-7"},
      {"clientSecret", secret}};
  for (const auto& [name, value] : fields) {
    ASSERT_EQ(run.eval("main", set_field("[data-testid=field-" + name + "]", value)), true) << name;
  }
  ASSERT_EQ(run.eval("main", click_button("Authenticate")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=signed-in-row]')"))
      << run.eval("main", text_of("migration-dialog")).dump();
}

TEST_F(KeyringSignInTest, ASecretTheKeyringCannotKeepIsSaidInTheDialogAndKeptOnceItIsBack) {
  ProgramRun run(options());
  ASSERT_NO_FATAL_FAILURE(open_migration(run, files + "/mailbox.pst"));
  ASSERT_NO_FATAL_FAILURE(choose_target(run, "Office 365"));
  // The restore has read the keyring: the program holds a connection to it.
  ASSERT_TRUE(run.eval_until(
      "main", "return !!document.querySelector('[data-testid=field-clientSecret]')"));

  ASSERT_TRUE(end_keyring());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_client_secret(run, "cs-while-away"));
  const std::string not_kept =
      "The keyring could not keep this sign-in: it serves until Quillmere quits, and you sign in "
      "again after that.";
  ASSERT_TRUE(run.eval_until("main", shows("run-notice", not_kept)))
      << run.eval("main", text_of("migration-dialog")).dump();
  EXPECT_EQ(
      run.eval("main", "return document.querySelector('[data-testid=signed-in-row] span')?.title"),
      "Authenticated as admin@contoso.example")
      << "the sign-in serves until the program quits";
  screenshot(run, "signin-keyring-failure.png");

  // The keyring back, the same program signs out and keeps the next
  // sign-in's secret in it, and says nothing more.
  ASSERT_TRUE(start_keyring());
  EXPECT_EQ(kept_client_secret(), "");
  ASSERT_EQ(run.eval("main", click_button("Sign Out")), true);
  ASSERT_TRUE(run.eval_until(
      "main", "return !!document.querySelector('[data-testid=field-clientSecret]')"));
  ASSERT_NO_FATAL_FAILURE(sign_in_with_client_secret(run, "cs-kept"));
  EXPECT_EQ(kept_client_secret(), "cs-kept");
  EXPECT_EQ(run.eval("main", "return !!document.querySelector('[data-testid=run-notice]')"), false)
      << run.eval("main", text_of("run-notice")).dump();
}

}  // namespace
}  // namespace qm::testing
