#include "core/files/path_text.h"

#include <gtest/gtest.h>

#include "core/text/utf8_lossy.h"

namespace qm::files {
namespace {

TEST(PathText, JoinAddsASeparatorOnlyWhenTheFolderLacksOne) {
  EXPECT_EQ(join_path_text("/data/mail", "a.pst"), "/data/mail/a.pst");
  EXPECT_EQ(join_path_text("/data/mail/", "a.pst"), "/data/mail/a.pst");
  EXPECT_EQ(join_path_text("/", "a.pst"), "/a.pst");
  EXPECT_EQ(join_path_text("mail//", "a.pst"), "mail//a.pst");
  EXPECT_EQ(join_path_text("./mail", "a.pst"), "./mail/a.pst");
}

TEST(PathText, InvalidUnicodeBecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(text::utf8_lossy("plain"), "plain");
  EXPECT_EQ(text::utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(text::utf8_lossy("\xF0\x9F\x93\xA7 mail"), "\xF0\x9F\x93\xA7 mail");
  EXPECT_EQ(text::utf8_lossy("a\xFF"
                             "b"),
            "a" + r + "b");
  // A truncated sequence is one replacement; the next byte starts afresh.
  EXPECT_EQ(text::utf8_lossy("a\xE2\x82z"), "a" + r + "z");
  EXPECT_EQ(text::utf8_lossy("\xE2\x82"), r);
  // Overlong forms and surrogates are ill-formed byte by byte.
  EXPECT_EQ(text::utf8_lossy("\xC0\xAF"), r + r);
  EXPECT_EQ(text::utf8_lossy("\xED\xA0\x80"), r + r + r);
  EXPECT_EQ(to_text(std::filesystem::path("x\x80.pst")), "x" + r + ".pst");
}

}  // namespace
}  // namespace qm::files
