// The file-access scope: only what the user picked in a dialog.
#include "platform/shell/file_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("qm-scope-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "picked");
    fs::create_directories(root / "outside");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  FileScope scope;
};

TEST_F(FileScopeTest, APickedFileIsAllowedAndNothingElse) {
  scope.allow_file(root / "picked" / "Export_Log_1.txt");
  EXPECT_TRUE(scope.allows(root / "picked" / "Export_Log_1.txt"));
  EXPECT_TRUE(scope.allows((root / "picked" / "." / "Export_Log_1.txt").string()));
  EXPECT_FALSE(scope.allows(root / "picked" / "other.txt"));
  EXPECT_FALSE(scope.allows(root / "picked"));
  EXPECT_FALSE(scope.allows("relative.txt"));
  EXPECT_EQ(FileScope::refusal_text("/x/y.txt"), "forbidden path: /x/y.txt");
}

TEST_F(FileScopeTest, APickedFolderAllowsEverythingBelowIt) {
  scope.allow_folder(root / "picked");
  EXPECT_TRUE(scope.allows(root / "picked"));
  EXPECT_TRUE(scope.allows(root / "picked" / "a" / "b.txt"));
  EXPECT_FALSE(scope.allows(root / "picked-not"));
  EXPECT_FALSE(scope.allows(root / "picked" / ".." / "outside" / "x.txt"));
  EXPECT_FALSE(scope.allows(root / "outside" / "x.txt"));
}

TEST_F(FileScopeTest, ALinkCannotLeadOutOfAPickedFolder) {
  fs::create_directory_symlink(root / "outside", root / "picked" / "link");
  scope.allow_folder(root / "picked");
  EXPECT_FALSE(scope.allows(root / "picked" / "link" / "x.txt"));
  EXPECT_TRUE(scope.allows(root / "picked" / "real.txt"));
}

}  // namespace
}  // namespace qm::shell
