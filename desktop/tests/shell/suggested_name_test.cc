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
      // Bidirectional controls go: the name reads as its characters stand.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069h\u200Ei\u200Fj\u061Ck.txt",
       "abcdefghijk.txt"},
      {".\u202E.", ""},
      // Neighbours of the controls stay.
      {"\u2010\u2065\u206A\u2029\u200D\u061B\u00E9.txt",
       "\u2010\u2065\u206A\u2029\u200D\u061B\u00E9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_file_name(c.suggestion), c.name) << c.suggestion;
}

}  // namespace
}  // namespace qm::shell
