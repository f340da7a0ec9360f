// What a walk costs in folder opens: every openat of this program is counted
// (this file's own definition stands in front of the C library's), so that
// the cost is measured as work, not as time.
#include "core/files/scan.h"
#include "platform/linux/folder_probe_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

std::atomic<long> g_openat_calls{0};

int counted_openat(int at, const char* path, int flags, va_list args) {
  ++g_openat_calls;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
  return static_cast<int>(::syscall(SYS_openat, at, path, flags, mode));
}

}  // namespace

extern "C" int openat(int at, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = counted_openat(at, path, flags, args);
  va_end(args);
  return fd;
}

// The same function under its large-file name.
extern "C" int openat64(int at, const char* path, int flags, ...) __attribute__((alias("openat")));

namespace qm::files {
namespace {

// Opens `name` in `at` as a folder, making it first; closes `at`.
int descend(int at, const char* name) {
  ::mkdirat(at, name, 0755);
  const int next = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(at);
  if (next < 0) throw std::runtime_error("cannot make a folder");
  return next;
}

// A chain of `levels` folders, and in the last of them `subtrees` chains of
// `subtree_levels` folders, each with an archive at its end.
class ForestAtDepth {
 public:
  ForestAtDepth(int levels, int subtrees, int subtree_levels) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-forest-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    int at = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels; ++i) at = descend(at, "c");
    for (int s = 0; s < subtrees; ++s) {
      int sub = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
      sub = descend(sub, ("s" + std::to_string(s)).c_str());
      for (int i = 1; i < subtree_levels; ++i) sub = descend(sub, "t");
      const int file = ::openat(sub, "x.pst", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (file < 0) throw std::runtime_error("cannot make a file");
      ::close(file);
      ::close(sub);
    }
    ::close(at);
  }
  ~ForestAtDepth() {
    const std::string command = "rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// The folder opens of one scan of `tree`, which must find every archive.
long opens_of_scan(const ForestAtDepth& tree, std::size_t archives) {
  const auto probe = platform::make_posix_folder_probe();
  const long before = g_openat_calls.load();
  const auto found = scan_for_pst_files(*probe, tree.root());
  const long opens = g_openat_calls.load() - before;
  EXPECT_TRUE(found.ok());
  if (found.ok()) EXPECT_EQ(found.value().size(), archives);
  return opens;
}

// Leaving a subtree deeper than the handles the walk holds opens the folders
// it comes back to from the nearest one it still holds, not from the top: a
// forest of deep subtrees far down costs about what it costs near the top,
// plus the way down to it.
TEST(FolderWalkCost, SubtreesFarDownCostAboutWhatTheyCostNearTheTop) {
  constexpr int kSubtrees = 60;
  constexpr int kSubtreeLevels = 20;
  constexpr int kDeep = 600;
  const ForestAtDepth shallow(2, kSubtrees, kSubtreeLevels);
  const ForestAtDepth deep(kDeep, kSubtrees, kSubtreeLevels);
  const long near_top = opens_of_scan(shallow, kSubtrees);
  const long far_down = opens_of_scan(deep, kSubtrees);
  std::printf("folder opens: %ld two levels down, %ld at %d levels (%d subtrees of %d)\n", near_top,
              far_down, kDeep, kSubtrees, kSubtreeLevels);
  RecordProperty("opens_near_top", static_cast<int>(near_top));
  RecordProperty("opens_far_down", static_cast<int>(far_down));
  // The way down costs one open a level; each subtree's way back may cost a
  // few more, but nothing that grows with the depth it lies at.
  EXPECT_LE(far_down, near_top + 2 * kDeep);
}

}  // namespace
}  // namespace qm::files
