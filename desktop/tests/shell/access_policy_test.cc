// The access policy's decisions and the plugins' scope checks.
#include "app/config/access_policy.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace qm::config {
namespace {

using platform::glob_match;
using platform::open_target_allowed;

class AccessPolicyTest : public ::testing::Test {
 protected:
  AccessPolicy policy = build_access_policy();
};

TEST_F(AccessPolicyTest, GrantsEveryShellOperationToMainAlone) {
  EXPECT_EQ(policy.grants.size(), 113u);
  EXPECT_TRUE(policy.denials.empty());
  for (const auto& [op, entries] : policy.grants) {
    ASSERT_FALSE(entries.empty()) << op;
    for (const auto& e : entries) {
      EXPECT_EQ(e.content, ContentKind::local) << op;
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << op;
    }
  }
  for (const char* twice : {"fs|exists", "process|open", "window|is_maximized"}) {
    EXPECT_EQ(policy.grants.at(twice).size(), 2u) << twice;
  }
  EXPECT_EQ(policy.grants.at("process|execute").front().command_scope, 1);
  EXPECT_EQ(policy.command_scopes.at(1).allow.front()["name"], "Ferrymill");
  EXPECT_TRUE(policy.area_scopes.at("fs").allow.empty());
}

TEST_F(AccessPolicyTest, Decisions) {
  struct Case {
    const char* op;
    ContentKind content;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      // the window shell's operations: main only
      {"window|minimize", ContentKind::local, "main", true},
      {"window|toggle_maximize", ContentKind::local, "main", true},
      {"window|close", ContentKind::local, "main", true},
      {"window|start_dragging", ContentKind::local, "main", true},
      {"dialog|save", ContentKind::local, "main", true},
      {"fs|write_text_file", ContentKind::local, "main", true},
      {"window|minimize", ContentKind::local, "splashscreen", false},
      {"dialog|open", ContentKind::local, "splashscreen", false},
      {"event|listen", ContentKind::local, "splashscreen", false},
      {"window|minimize", ContentKind::local, "main2", false},  // the label must match whole
      {"window|minimize", ContentKind::remote, "main", false},
      // not granted to anyone
      {"opener|open_path", ContentKind::local, "main", false},
      {"fs|remove", ContentKind::local, "main", false},
      // the program's own commands: any local page, no remote page
      {"init_sidecar", ContentKind::local, "splashscreen", true},
      {"transition_to_main_window", ContentKind::local, "splashscreen", true},
      {"execute_sidecar", ContentKind::local, "main", true},
      {"no_such_command", ContentKind::local, "main", true},  // the dispatcher rejects it
      {"init_sidecar", ContentKind::remote, "main", false},
  };
  for (const auto& c : cases) {
    auto d = policy.check(c.op, c.content, c.window);
    EXPECT_EQ(d.allowed, c.allowed) << c.op << " from " << c.window;
    if (!c.allowed) {
      EXPECT_EQ(d.refusal, std::string("Command ") + c.op + " not allowed by ACL");
    }
  }
}

TEST_F(AccessPolicyTest, AdmittedCallsCarryTheirScopes) {
  auto exec = policy.check("process|execute", ContentKind::local, "main");
  ASSERT_TRUE(exec.allowed);
  EXPECT_EQ(exec.command_scopes, std::vector<int>{1});
  auto url = policy.check("opener|open_url", ContentKind::local, "main");
  ASSERT_TRUE(url.allowed);
  ASSERT_NE(url.area_scope, nullptr);
  EXPECT_EQ(url.area_scope->allow.size(), 4u);
}

TEST_F(AccessPolicyTest, OpenerUrlPatterns) {
  const ScopeLists& scope = policy.area_scopes.at("opener");
  const std::pair<const char*, bool> cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?x=1", true},
      {"http://example.org", true},
      {"mailto:support@quillmere.app", true},
      {"tel:+4912345", true},
      {"https://", true},  // "*" stands for any text, the empty one included
      {"file:///etc/passwd", false},
      {"/home/user/Desktop", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},
      {"ftp://example.org", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(opener_url_allowed(scope, url), allowed) << url;
  }
  ScopeLists denied = scope;
  denied.deny.push_back({{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(opener_url_allowed(denied, "https://blocked.example/x"));
  EXPECT_TRUE(opener_url_allowed(denied, "https://fine.example/x"));
}

TEST_F(AccessPolicyTest, DefaultOpenTargetTest) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quillmere.app/help", true},
      {"http://a.b", true},
      {"mailto:support@quillmere.app", true},
      {"tel:12345", true},
      {"https://ab", true},
      {"https://a\tb", true},
      {"https://", false},
      {"https:///x", false},
      {"https://a", false},  // one more character must follow the word character
      {"https://a\nb", false},
      {"https://a\rb", false},
      {"mailto:", false},
      {"mailto:-x", false},
      {"/home/user/QM-export", false},
      {"C:\\Users\\x\\Desktop", false},
      {"file:///home", false},
      {" https://x.y", false},
      {"HTTPS://x.y", false},
  };
  for (const auto& [target, allowed] : cases) {
    EXPECT_EQ(open_target_allowed(target), allowed) << target;
  }
}

// The test keeps the meaning of the pattern it stands for: compared with the
// pattern itself over short targets built from the characters that matter.
TEST_F(AccessPolicyTest, DefaultOpenTargetTestMeansThePattern) {
  const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::string prefixes[] = {"",       "mailto:", "tel:",   "http://",  "https://",
                                  "http:/", "https:",  "mailto", "xhttp://", "mailto:a\n"};
  const std::string alphabet = std::string("aZ9_-.:/ \t\n\r\xC3\xA9") + std::string(1, '\0');
  std::mt19937 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string target = prefixes[random() % std::size(prefixes)];
    const int tail = static_cast<int>(random() % 5);
    for (int k = 0; k < tail; ++k) target.push_back(alphabet[random() % alphabet.size()]);
    EXPECT_EQ(open_target_allowed(target), std::regex_search(target, pattern))
        << testing::PrintToString(target);
  }
}

TEST(GlobTest, StarStandsForAnyText) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("*://*", "https://x"));
}

}  // namespace
}  // namespace qm::config
