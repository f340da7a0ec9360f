#include "core/files/local_files.h"
#include "core/files/scan.h"
#include "platform/linux/folder_probe_posix.h"
#include "platform/opener.h"
#include "temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qm::files {
namespace {

using ::testing::ElementsAre;
using testing::TempTree;

// The answer of `check_file_exists`, or its refusal.
std::string exists(std::string_view path) {
  const Result<bool> answer = check_file_exists(path);
  if (!answer) return "refused: " + answer.error();
  return answer.value() ? "true" : "false";
}

TEST(CheckFileExists, TrueOnlyWhenTheMetadataCanBeRead) {
  TempTree t;
  const auto file = t.file("f.pst");
  t.link("to-file", file);
  t.link("dangling", t.root() / "gone");
  EXPECT_EQ(exists(t.text()), "true");
  EXPECT_EQ(exists(file.string()), "true");
  EXPECT_EQ(exists(t.text() + "/to-file"), "true");
  EXPECT_EQ(exists(t.text() + "/dangling"), "false");
  EXPECT_EQ(exists(t.text() + "/missing"), "false");
  EXPECT_EQ(exists(file.string() + "/below-a-file"), "false");
  EXPECT_EQ(exists(""), "false");
}

class RecordingOpener : public platform::Opener {
 public:
  Status open_folder(const std::string& path) override {
    folders.push_back(path);
    if (failure) return Error{*failure};
    return ok_status();
  }
  Status open_url(const std::string& url) override {
    urls.push_back(url);
    return ok_status();
  }
  std::vector<std::string> folders;
  std::vector<std::string> urls;
  std::optional<std::string> failure;
};

TEST(OpenFolder, AMissingFolderIsCreatedWithItsParentsThenOpened) {
  TempTree t;
  RecordingOpener opener;
  const std::string target = t.text() + "/new/deeper/dest";
  ASSERT_TRUE(open_folder(opener, target).ok());
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_THAT(opener.folders, ElementsAre(target));
}

TEST(OpenFolder, AnExistingFolderIsOpenedAsGiven) {
  TempTree t;
  RecordingOpener opener;
  ASSERT_TRUE(open_folder(opener, t.text() + "/").ok());
  EXPECT_THAT(opener.folders, ElementsAre(t.text() + "/"));
}

TEST(OpenFolder, AFileOpensTheFolderThatHoldsIt) {
  TempTree t;
  const auto file = t.file("sub/export.pst");
  RecordingOpener opener;
  ASSERT_TRUE(open_folder(opener, file.string()).ok());
  EXPECT_THAT(opener.folders, ElementsAre(t.text() + "/sub"));
}

TEST(OpenFolder, APathThatCannotBeCreatedIsStillOpened) {
  TempTree t;
  const auto file = t.file("plain.txt");
  RecordingOpener opener;
  const std::string target = file.string() + "/sub";
  ASSERT_TRUE(open_folder(opener, target).ok());
  EXPECT_THAT(opener.folders, ElementsAre(target));
}

TEST(OpenFolder, TheOpenersFailureIsTheAnswer) {
  TempTree t;
  RecordingOpener opener;
  opener.failure = "No such file or directory";
  const auto status = open_folder(opener, t.text());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory");
}

// Texts that name no local path as they stand: the system would cut the
// first short at its NUL, and take the others relative to the working folder.
struct RefusedPath {
  std::string path;
  std::string error;
};

std::vector<RefusedPath> refused_paths() {
  const std::string nul = "invalid path: a path cannot hold a NUL character";
  const auto relative = [](const std::string& p) {
    return RefusedPath{p, "invalid path `" + p + "`: not an absolute path"};
  };
  return {
      {std::string("/etc\0/nothing-here", 18), nul},
      {std::string("/tmp\0", 5), nul},
      {std::string("\0", 1), nul},
      relative("~/Exports"),
      relative("~"),
      relative("file:///x"),
      relative("https://x"),
      relative("Exports"),
      relative("./x.pst"),
      relative("../x.ost"),
      // A long text is quoted by its head alone, cut between characters.
      {"x/" + std::string(198, 'a') + "\xC3\xA9" + std::string(4 << 20, 'b'),
       "invalid path `x/" + std::string(198, 'a') + "`... (" + std::to_string(202 + (4 << 20)) +
           " bytes): not an absolute path"},
  };
}

// Runs in an empty working folder, to see that nothing is made in it.
class RefusedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_.data(), old_.size()), nullptr);
    ASSERT_EQ(chdir(work_.text().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_.data()), 0); }
  bool working_folder_is_empty() const { return std::filesystem::is_empty(work_.root()); }

  TempTree work_;
  std::array<char, 4096> old_{};
};

TEST_F(RefusedPaths, EveryLocalFileCommandRefusesThemAndTouchesNothing) {
  TempTree t;
  t.file("a.pst");
  auto probe = platform::make_posix_folder_probe();
  for (const RefusedPath& c : refused_paths()) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(exists(c.path), "refused: " + c.error);

    RecordingOpener opener;
    const Status opened = open_folder(opener, c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_TRUE(opener.folders.empty());

    const auto one = scan_for_pst_files(*probe, c.path);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), c.error);
    // One such text refuses the whole call, before any folder is walked.
    const auto many = scan_paths_for_pst_files(*probe, {t.text(), c.path, t.text() + "/b.pst"});
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error(), c.error);

    EXPECT_TRUE(working_folder_is_empty());
  }
  // The empty text names nothing: no folder is opened for it, and the path
  // test and the scans find nothing.
  RecordingOpener opener;
  EXPECT_FALSE(open_folder(opener, "").ok());
  EXPECT_TRUE(opener.folders.empty());
  EXPECT_EQ(exists(""), "false");
  ASSERT_TRUE(scan_paths_for_pst_files(*probe, {"", t.text()}).ok());
  EXPECT_THAT(scan_paths_for_pst_files(*probe, {"", t.text()}).value(),
              ElementsAre(t.text() + "/a.pst"));
}

}  // namespace
}  // namespace qm::files
