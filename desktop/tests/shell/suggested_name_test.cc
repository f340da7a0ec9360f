// The save dialog takes a file name from the page, never a folder.
#include "platform/shell/suggested_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::shell {
namespace {

TEST(SuggestedNameTest, KeepsTheLastComponentOnly) {
  struct Case {
    std::string suggestion;
    std::string name;
  };
  const Case cases[] = {
      {"Export_Log_1.txt", "Export_Log_1.txt"},
      {"chart 1.png", "chart 1.png"},
      {"/home/u/.config/autostart/evil.desktop", "evil.desktop"},
      {"../../.bashrc", ".bashrc"},
      {"sub/dir/", ""},
      {"/", ""},
      {"..", ""},
      {"a/.", ""},
      {std::string("safe.txt\0/etc/x", 15), "safe.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_file_name(c.suggestion), c.name) << c.suggestion;
}

}  // namespace
}  // namespace qm::shell
