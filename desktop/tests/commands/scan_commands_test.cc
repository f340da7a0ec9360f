// Many scans at once, as a page may ask for them, in a program that may hold
// no more descriptors than a desktop session usually allows.
#include "call_support.h"
#include "core/commands/dispatcher.h"
#include "platform/linux/folder_probe_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::commands {
namespace {

using nlohmann::json;

// A chain of `levels` folders with a folder beside each, and an archive at
// the bottom and in each folder beside the chain.
class DeepChain {
 public:
  explicit DeepChain(int levels) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-chain-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    int at = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels; ++i) {
      make(at, "side");
      make_file(at, "side/s.pst");
      make(at, "c");
      const int next = ::openat(at, "c", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    make_file(at, "bottom.pst");
    ::close(at);
    archives_ = static_cast<std::size_t>(levels) + 1;
  }
  ~DeepChain() {
    const std::string command = "rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  const std::string& root() const { return root_; }
  std::size_t archives() const { return archives_; }

 private:
  static void make(int at, const char* name) {
    if (::mkdirat(at, name, 0755) != 0) throw std::runtime_error("mkdirat failed");
  }
  static void make_file(int at, const char* name) {
    const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make a file");
    ::close(fd);
  }
  std::string root_;
  std::size_t archives_ = 0;
};

// Lowers the soft limit of open descriptors for the life of the object.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t most) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = std::min<rlim_t>(most, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// Under a limit of 1,024 descriptors, 100 scans at once of a tree that makes
// each walk hold as many handles as it ever does: each answer is the whole
// list, or a failure that says why; never a list that lacks archives.
TEST(ScanCommands, ManyScansAtOnceEachGiveTheWholeListOrAReason) {
  constexpr int kScans = 100;
  const DeepChain tree(1000);
  testing::TestApp t;
  t.app.folders = platform::make_posix_folder_probe();

  int full = 0;
  int failed = 0;
  int short_lists = 0;
  {
    const OpenFileLimit limit(1024);
    std::vector<std::shared_ptr<testing::AnswerLog>> logs;
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < kScans; ++i) {
      auto log = std::make_shared<testing::AnswerLog>();
      answers.push_back(log->first.get_future());
      Invocation inv{"scan_for_pst_files", json{{"folderPath", tree.root()}}, t.app,
                     [log](Answer a) {
                       if (log->count++ == 0) log->first.set_value(std::move(a));
                     }};
      ASSERT_TRUE(dispatch_command(std::move(inv)));
      logs.push_back(std::move(log));
    }
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(300)), std::future_status::ready);
      const Answer a = answer.get();
      if (!a.ok) {
        ++failed;
        EXPECT_EQ(a.value, "Too many open files (os error 24)");
      } else if (a.value.size() == tree.archives()) {
        ++full;
      } else {
        ++short_lists;
      }
    }
  }
  std::printf(
      "%d scans at once under 1,024 descriptors: %d full, %d failed with a reason, %d short\n",
      kScans, full, failed, short_lists);
  RecordProperty("full", full);
  RecordProperty("failed", failed);
  EXPECT_EQ(short_lists, 0);
  // The scans take turns on a few threads, so all of them have room.
  EXPECT_EQ(full, kScans);
}

}  // namespace
}  // namespace qm::commands
