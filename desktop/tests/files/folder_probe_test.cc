// Folder identities and file-system kinds against the running system.
#include "platform/linux/folder_probe_posix.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {
namespace {

using testing::TempTree;

TEST(FolderProbe, OneFolderHasOneIdentityWhateverTheWayToIt) {
  TempTree t;
  t.folder("a/b");
  t.file("a/file.pst");
  t.link("link", t.root() / "a");
  t.link("dangling", t.root() / "gone");
  auto probe = make_posix_folder_probe();
  const auto a = probe->folder_identity(t.root() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(probe->folder_identity(t.root() / "link"), a);
  EXPECT_EQ(probe->folder_identity(t.root() / "a/b/.."), a);
  EXPECT_NE(probe->folder_identity(t.root() / "a/b"), a);
  EXPECT_NE(probe->folder_identity(t.root()), a);
  EXPECT_FALSE(probe->folder_identity(t.root() / "a/file.pst"));
  EXPECT_FALSE(probe->folder_identity(t.root() / "dangling"));
  EXPECT_FALSE(probe->folder_identity(t.root() / "missing"));
}

// Every mount of this system: the made-up kinds are told apart from the ones
// that store files, tmpfs included.
TEST(FolderProbe, TellsFileSystemsTheSystemMakesUpFromStoredOnes) {
  auto probe = make_posix_folder_probe();
  // A later mount on the same point hides an earlier one.
  std::map<std::string, std::string> type_at;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source >> point >> type)) continue;
    if (point.find('\\') != std::string::npos) continue;  // escaped names
    type_at[point] = type;
  }
  int pseudo_seen = 0;
  for (const auto& [point, type] : type_at) {
    if (!probe->folder_identity(point)) continue;  // a file, hidden or gone
    const bool made_up = is_pseudo_file_system_type(type);
    pseudo_seen += made_up ? 1 : 0;
    EXPECT_EQ(probe->on_pseudo_file_system(point), made_up) << point << " (" << type << ")";
  }
  EXPECT_GT(pseudo_seen, 0) << "no /proc mount seen";
  for (const char* type :
       {"proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
        "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "devpts"}) {
    EXPECT_TRUE(is_pseudo_file_system_type(type)) << type;
  }
  for (const char* type : {"ext4", "tmpfs", "overlay", "xfs", "btrfs", "nfs", "fuse", "vfat"}) {
    EXPECT_FALSE(is_pseudo_file_system_type(type)) << type;
  }
  TempTree t;
  EXPECT_FALSE(probe->on_pseudo_file_system(t.root()));
  EXPECT_FALSE(probe->on_pseudo_file_system("/"));
  EXPECT_TRUE(probe->on_pseudo_file_system("/proc/self"));
}

}  // namespace
}  // namespace qm::platform
