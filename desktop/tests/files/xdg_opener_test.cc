#include "core/files/local_files.h"
#include "platform/linux/opener_xdg.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using qm::testing::TempTree;

// Puts a recording `xdg-open` first on PATH for the life of the fixture: it
// writes its argument count and each argument on a line of their own.
class XdgOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bin = tree_.folder("bin");
    record_ = tree_.root() / "record";
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\n"
        << "printf '%s\\n' \"$#\" \"$@\" > '" << record_.string() << ".tmp'\n"
        << "mv '" << record_.string() << ".tmp' '" << record_.string() << "'\n";
    chmod((bin / "xdg-open").c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // The arguments the handler was started with, once it has run.
  std::vector<std::string> recorded_args() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(record_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(record_);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    std::filesystem::remove(record_);
    if (lines.empty()) return {"<not started>"};
    EXPECT_EQ(lines.front(), std::to_string(lines.size() - 1));
    return {lines.begin() + 1, lines.end()};
  }

  TempTree tree_;
  std::filesystem::path record_;
  std::string old_path_;
  std::shared_ptr<Opener> opener_ = make_xdg_opener();
};

TEST_F(XdgOpenerTest, AFolderGoesAsOneAbsoluteArgumentWithoutAShell) {
  const std::string odd = tree_.text() + "/out $(touch pwned) `id` ; * 'q\"";
  ASSERT_TRUE(files::open_folder(*opener_, odd).ok());
  EXPECT_EQ(recorded_args(), std::vector<std::string>{odd});
  EXPECT_TRUE(std::filesystem::is_directory(odd));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(XdgOpenerTest, ARelativePathThatLooksLikeAnOptionIsNeverAnOption) {
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(tree_.root());
  // The folder command refuses it; the opener itself makes it absolute.
  const auto refused = files::open_folder(*opener_, "--help");
  const auto status = opener_->open_folder("--help");
  std::filesystem::current_path(old_cwd);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid path `--help`: not an absolute path");
  EXPECT_FALSE(std::filesystem::exists(tree_.root() / "--help"));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(recorded_args(), std::vector<std::string>{tree_.text() + "/--help"});
}

TEST_F(XdgOpenerTest, AFileOpensItsFolderNotTheFile) {
  const auto file = tree_.file("exports/run.pst");
  ASSERT_TRUE(files::open_folder(*opener_, file.string()).ok());
  EXPECT_EQ(recorded_args(), std::vector<std::string>{tree_.text() + "/exports"});
}

TEST_F(XdgOpenerTest, UrlsNeedASchemeAndGoUnchanged) {
  const std::string url = "https://login.example.test/authorize?a=1&b=two words#frag";
  ASSERT_TRUE(opener_->open_url(url).ok());
  EXPECT_EQ(recorded_args(), std::vector<std::string>{url});
  for (const char* bad : {"--version", "-x", "", "no scheme here", "://x", "1http://x"}) {
    EXPECT_FALSE(opener_->open_url(bad).ok()) << bad;
  }
}

TEST_F(XdgOpenerTest, AnEmptyFolderTextIsRefused) {
  const auto status = opener_->open_folder("");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no folder given");
}

TEST_F(XdgOpenerTest, AHandlerThatCannotStartIsReportedWithTheSystemsText) {
  const auto empty = tree_.folder("empty-bin");
  setenv("PATH", empty.c_str(), 1);
  const auto status = opener_->open_folder(tree_.text());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory");
}

}  // namespace
}  // namespace qm::platform
