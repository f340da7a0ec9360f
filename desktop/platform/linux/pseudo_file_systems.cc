#include "platform/linux/pseudo_file_systems.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace qm::platform {
namespace {

struct PseudoKind {
  std::string_view type;
  std::uint32_t magic;  // statfs f_type; 0 where the type shares another's
};

// File systems whose content the kernel makes up: walking them finds no
// archive and may never end (/proc alone links to every process's root and
// working folder).
constexpr std::array<PseudoKind, 22> kPseudoKinds{{
    {"proc", 0x9fa0},
    {"sysfs", 0x62656572},
    {"devtmpfs", 0},  // reports the tmpfs magic; told apart by its mount
    {"cgroup", 0x27e0eb},
    {"cgroup2", 0x63677270},
    {"debugfs", 0x64626720},
    {"tracefs", 0x74726163},
    {"securityfs", 0x73636673},
    {"pstore", 0x6165676c},
    {"bpf", 0xcafe4a11},
    {"configfs", 0x62656570},
    {"fusectl", 0x65735543},
    {"mqueue", 0x19800202},
    {"hugetlbfs", 0x958458f6},
    {"devpts", 0x1cd1},
    {"binfmt_misc", 0x42494e4d},
    {"efivarfs", 0xde5e81e4},
    {"selinuxfs", 0xf97cff8c},
    {"smackfs", 0x43415d53},
    {"nsfs", 0x6e736673},
    {"resctrl", 0x07655821},
    {"rpc_pipefs", 0x67596969},
}};

constexpr std::uint32_t kTmpfsMagic = 0x01021994;
constexpr std::uint32_t kRamfsMagic = 0x858458f6;

// The type of the mounted file system whose device is `dev`, from
// /proc/self/mountinfo ("id parent major:minor root point options ... - type
// source options"); empty when it is not listed.
std::string mounted_type(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    return type;
  }
  return {};
}

}  // namespace

bool is_pseudo_file_system_type(std::string_view type) {
  for (const PseudoKind& kind : kPseudoKinds) {
    if (kind.type == type) return true;
  }
  return false;
}

bool lies_on_pseudo_file_system(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto magic = static_cast<std::uint32_t>(fs.f_type);
  for (const PseudoKind& kind : kPseudoKinds) {
    if (kind.magic != 0 && kind.magic == magic) return true;
  }
  if (magic != kTmpfsMagic && magic != kRamfsMagic) return false;
  // A memory file system: tmpfs keeps files, devtmpfs only device nodes.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return is_pseudo_file_system_type(mounted_type(st.st_dev));
}

}  // namespace qm::platform
