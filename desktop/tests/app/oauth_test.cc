// Both OAuth sign-ins in the real program under Xvfb, against a fake
// provider on loopback: the program opens the authorize address with the
// user's default browser, which here is a headless chromium; chromium follows the provider's
// redirect (with `state`) to the program's loopback listener. The token endpoint checks the PKCE
// verifier (S256) and the profile endpoint the token. The provider's real host names reach it
// through an HTTP proxy (the core's client honours https_proxy, the web view and chromium are told
// of it), with a certificate of a throw-away authority that the test build trusts. Then the token
// must be in the keyring and in the migration request the engine received, and in nothing the web
// view stores and no log.
#include "fake_provider.h"
#include "page_scripts.h"
#include "program_run.h"
#include "test_certificates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Flow {
  const char* target;          // the migration target's id
  const char* label;           // its label in the target list
  const char* button;          // the sign-in button
  const char* authorize_path;  // of the provider
  const char* token_path;
  const char* profile_path;
  const char* command;  // of the migration request
};

const Flow kFlows[] = {
    {"gmail", "Gmail", "Sign in with Google", "/o/oauth2/v2/auth", "/token", "/oauth2/v2/userinfo",
     "export-gmail"},
    {"office365", "Office 365", "Sign in with Microsoft", "/common/oauth2/v2.0/authorize",
     "/common/oauth2/v2.0/token", "/v1.0/me", "export-o365"},
};

void PrintTo(const Flow& f, std::ostream* os) { *os << f.target; }

std::string keyring_lookup(const std::string& key) {
  FILE* p =
      popen(("secret-tool lookup application com.kestrova.quillmere key " + key).c_str(), "r");
  if (p == nullptr) return {};
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  return std::string(buf, n);
}

class OAuthTest : public ::testing::TestWithParam<Flow> {
 protected:
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-files");
    home = make_temp_folder("qm-home");
    bin = make_temp_folder("qm-bin");
    std::ofstream(files + "/mailbox.pst") << "not read by the test engine";
    record = files + "/engine-input.txt";
    // The "system browser": a headless chromium that loads the address,
    // follows its redirects and ends; the user's default handler of http
    // and https addresses.
    const std::string browser = bin + "/browser";
    std::ofstream(browser)
        << "#!/bin/sh\n"
           "n=$(date +%s%N)\n"
           "exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic"
           " --no-first-run --disable-background-networking --disable-component-update"
           " --disable-sync --user-data-dir=\""
        << files << "/browser-$n\" --proxy-server=" << provider.proxy_url()
        << " --ignore-certificate-errors --dump-dom \"$1\" >\"" << files
        << "/browser-$n.html\" 2>\"" << files << "/browser-$n.log\"\n";
    ::chmod(browser.c_str(), 0755);
    fs::create_directories(home + "/.local/share/applications");
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.local/share/applications/qm-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home + "/.config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=qm-test-browser.desktop\n"
           "x-scheme-handler/https=qm-test-browser.desktop\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("QM_ENGINE_ITEM_DELAY_MS", "1", 1);
    setenv("QM_ENGINE_RECORD", record.c_str(), 1);
    setenv("https_proxy", provider.proxy_url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("QM_TEST_EXTRA_CA_FILE", test_certificates().ca_file.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "QM_ENGINE_RECORD", "QM_ENGINE_ITEM_DELAY_MS",
                          "https_proxy", "QM_TEST_EXTRA_CA_FILE"})
      unsetenv(v);
    for (const auto& d : {data, files, home, bin}) fs::remove_all(d);
  }

  const std::string email = "pat.doe@mail.example";
  FakeProvider provider{test_certificates().provider_cert, test_certificates().provider_key, email};
  std::string data, files, home, bin, record;
};

TEST_P(OAuthTest, SignsInThroughTheBrowserAndKeepsTheTokenInTheKeyringOnly) {
  const Flow& flow = GetParam();
  const std::string token = FakeProvider::token_for(flow.authorize_path);
  std::string program_log;
  {
    ProgramRun run(ProgramRun::Options{data});
    open_inbox(run, files + "/mailbox.pst");
    if (HasFatalFailure()) return;
    // The web view reaches the provider's host names through its proxy.
    std::vector<std::string> hosts(std::begin(kProviderHosts), std::end(kProviderHosts));
    json r = run.command({{"op", "network"},
                          {"window", "main"},
                          {"proxy", provider.proxy_url()},
                          {"certificate", test_certificates().provider_cert},
                          {"hosts", hosts}});
    ASSERT_TRUE(r.contains("reply")) << r.dump();
    ASSERT_EQ(run.eval("main", click_button("Migrate")), true);
    ASSERT_TRUE(run.eval_until(
        "main", "return !!document.querySelector('[data-testid=migration-dialog]')"));
    choose_target(run, flow.label);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=oauth-button]')"));
    ASSERT_EQ(run.eval("main", click_button(flow.button)), true);
    ASSERT_TRUE(
        run.eval_until("main",
                       "return document.querySelector('[data-testid=signed-in-row]')?.textContent"
                       ".includes(" +
                           json(email).dump() + ") ?? false",
                       90s))
        << run.eval("main",
                    "return document.querySelector('[data-testid=migration-dialog]')"
                    "?.innerText ?? null;")
               .dump()
        << run.standard_error();
    ASSERT_EQ(run.eval("main", click_button("Start Migration")), true);
    ASSERT_TRUE(run.eval_until("main", outcome_is("success"), 120s)) << run.standard_error();
    EXPECT_EQ(run.eval("main",
                       "return document.querySelector('[data-testid=migration-dialog]')"
                       ".innerText.includes(" +
                           json(token).dump() + ")"),
              false)
        << "the dialog and its log show no token";
    run.eval("main", "window.__QM__.invoke('window|close'); return true;");
    EXPECT_EQ(run.wait_exit(), 0);
    program_log = run.standard_error();
  }

  // The provider saw the whole flow on its own host names, and the verifier
  // of the code's challenge.
  std::vector<std::string> seen;
  for (const auto& c : provider.calls())
    seen.push_back(c.method + " " + c.host + c.path + " " + std::to_string(c.status));
  std::string authorize_host =
      flow.target == std::string("gmail") ? "accounts.google.com" : "login.microsoftonline.com";
  std::string token_host =
      flow.target == std::string("gmail") ? "oauth2.googleapis.com" : "login.microsoftonline.com";
  std::string profile_host =
      flow.target == std::string("gmail") ? "www.googleapis.com" : "graph.microsoft.com";
  auto saw = [&](const std::string& call) {
    return std::find(seen.begin(), seen.end(), call) != seen.end();
  };
  std::ostringstream all;
  for (const auto& s : seen) all << s << "\n";
  EXPECT_TRUE(saw("GET " + authorize_host + flow.authorize_path + " 302")) << all.str();
  EXPECT_TRUE(saw("POST " + token_host + flow.token_path + " 200")) << all.str();
  EXPECT_TRUE(saw("GET " + profile_host + flow.profile_path + " 200")) << all.str();
  EXPECT_EQ(provider.verified_exchanges(), 1);

  // The token: in the keyring and in the engine's request, nowhere else.
  EXPECT_EQ(keyring_lookup(std::string("auth_") + flow.target + "_oauthToken"), token);
  std::size_t sent = 0;
  std::istringstream in(read_file(record));
  for (std::string line; std::getline(in, line);) {
    json req = json::parse(line, nullptr, false);
    if (!req.is_object() || req.value("Command", "") != flow.command) continue;
    ++sent;
    EXPECT_EQ(req["AuthPassword"], "oauth:" + token);
    EXPECT_EQ(req["AuthEmail"], email);
  }
  EXPECT_EQ(sent, 1u);
  // The scan sees what the web view keeps: the address is in its storage.
  EXPECT_TRUE(file_holds(data, email)) << "the sign-in's address is in local storage";
  EXPECT_FALSE(file_holds(data, token)) << "the web view's storage holds no token";
  EXPECT_FALSE(file_holds(home, token)) << "no other file of the user holds it";
  EXPECT_EQ(program_log.find(token), std::string::npos) << "no log holds it";
}

INSTANTIATE_TEST_SUITE_P(BothProviders, OAuthTest, ::testing::ValuesIn(kFlows),
                         [](const auto& info) { return std::string(info.param.target); });

}  // namespace
}  // namespace qm::testing
