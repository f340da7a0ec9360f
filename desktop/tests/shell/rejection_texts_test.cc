// The shell's rejections of a page's call quote at most the start of its
// input: however long the input, the text stays short and still names what
// the page sent.
#include "app/config/access_policy.h"
#include "platform/shell/file_scope.h"
#include "platform/shell/page_json.h"
#include "platform/shell/path_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qm::shell {
namespace {

using json = nlohmann::json;

TEST(RejectionTexts, NameTheStartOfALongInputAndStayShort) {
  const std::string big = "start-of-input/\xC3\xA9/" + std::string(20 << 20, 'x');
  const platform::AccessPolicy policy = config::build_access_policy();
  const KnownFolders no_folders = [](std::string_view) { return std::optional<std::string>(); };
  const struct {
    const char* what;
    std::function<std::string()> text;
  } cases[] = {
      {"an operation the policy does not grant",
       [&] { return policy.check("window|" + big, platform::ContentKind::local, "main").refusal; }},
      {"a path outside the file-access scope", [&] { return FileScope::refusal_text(big); }},
      {"arguments with a string that does not end",
       [&] { return parse_page_json("[\"" + big).error(); }},
      {"an unknown folder name",
       [&] {
         return path_operation("path|resolve_directory", {{"directory", big}}, no_folders).error();
       }},
      {"an unknown path operation",
       [&] { return path_operation("path|" + big, json::object(), no_folders).error(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.text();
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    // The start: the reader's text leads with words of its own.
    EXPECT_NE(text.find(big.substr(0, 40)), std::string::npos) << text.substr(0, 400);
  }
}

}  // namespace
}  // namespace qm::shell
