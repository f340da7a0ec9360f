// Folder walks and file-system kinds against the running system.
#include "platform/linux/folder_probe_posix.h"
#include "platform/linux/pseudo_file_systems.h"
#include "temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {
namespace {

using testing::TempTree;

// The identity of the folder at `path`, by a walk of its own.
std::optional<FolderIdentity> identity(const std::filesystem::path& path) {
  auto walk = make_posix_folder_probe()->start_walk();
  return walk->enter_top(path.string());
}

TEST(FolderWalk, OneFolderHasOneIdentityWhateverTheWayToIt) {
  TempTree t;
  t.folder("a/b");
  t.file("a/file.pst");
  t.link("link", t.root() / "a");
  t.link("dangling", t.root() / "gone");
  const auto a = identity(t.root() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(identity(t.root() / "link"), a);
  EXPECT_EQ(identity(t.root() / "a/b/.."), a);
  EXPECT_NE(identity(t.root() / "a/b"), a);
  EXPECT_NE(identity(t.root()), a);
  EXPECT_FALSE(identity(t.root() / "a/file.pst"));
  EXPECT_FALSE(identity(t.root() / "dangling"));
  EXPECT_FALSE(identity(t.root() / "missing"));
  EXPECT_FALSE(identity(""));
}

// Each entry with its kind, in listing order.
std::map<std::string, std::pair<bool, bool>> listing(FolderWalk& walk) {
  std::map<std::string, std::pair<bool, bool>> out;
  EXPECT_TRUE(walk.list([&](FolderEntry e) { out[e.name] = {e.folder, e.link}; }));
  return out;
}

TEST(FolderWalk, ListsEntriesWithTheirKindsAndEntersThemByName) {
  TempTree t;
  t.folder("top/sub");
  t.file("top/file.pst");
  t.link("top/to-sub", "sub");
  t.link("top/to-file", "file.pst");
  t.link("top/dangling", "gone");
  auto walk = make_posix_folder_probe()->start_walk();
  ASSERT_TRUE(walk->enter_top((t.root() / "top").string()));
  using Kind = std::pair<bool, bool>;  // folder, link
  const std::map<std::string, Kind> top{{"sub", {true, false}},
                                        {"file.pst", {false, false}},
                                        {"to-sub", {true, true}},
                                        {"to-file", {false, true}},
                                        {"dangling", {false, true}}};
  EXPECT_EQ(listing(*walk), top);
  const auto sub = identity(t.root() / "top/sub");
  EXPECT_EQ(walk->enter(FolderEntry{"to-sub", true, true}), sub);
  EXPECT_TRUE(listing(*walk).empty());
  walk->leave();
  EXPECT_EQ(listing(*walk), top);
  // An entry that was listed as a folder but is a link by now is not
  // followed, and one that is no folder is not entered.
  EXPECT_FALSE(walk->enter(FolderEntry{"to-sub", true, false}));
  EXPECT_FALSE(walk->enter(FolderEntry{"file.pst", true, false}));
  EXPECT_EQ(listing(*walk), top);
  EXPECT_EQ(walk->enter(FolderEntry{"sub", true, false}), sub);
  // The real way up: the folders that hold "sub", up to the root.
  const auto above = walk->folders_above(1);
  ASSERT_GE(above.size(), 3u);
  EXPECT_EQ(above[0], identity(t.root() / "top"));
  EXPECT_EQ(above[1], identity(t.root()));
  EXPECT_EQ(above.back(), identity("/"));
  walk->leave();
  EXPECT_EQ(listing(*walk), top);
  walk->leave();
}

// Every mount of this system: the made-up kinds are told apart from the ones
// that store files, tmpfs included.
TEST(FolderWalk, TellsFileSystemsTheSystemMakesUpFromStoredOnes) {
  auto probe = make_posix_folder_probe();
  const auto made_up_at = [&](const std::string& point) -> std::optional<bool> {
    auto walk = probe->start_walk();
    if (!walk->enter_top(point)) return std::nullopt;
    return walk->on_pseudo_file_system();
  };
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
    const std::optional<bool> made_up = made_up_at(point);
    if (!made_up) continue;  // a file, hidden or gone
    pseudo_seen += is_pseudo_file_system_type(type) ? 1 : 0;
    EXPECT_EQ(*made_up, is_pseudo_file_system_type(type)) << point << " (" << type << ")";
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
  EXPECT_EQ(made_up_at(t.text()), false);
  EXPECT_EQ(made_up_at("/"), false);
  EXPECT_EQ(made_up_at("/proc/self"), true);
}

}  // namespace
}  // namespace qm::platform
