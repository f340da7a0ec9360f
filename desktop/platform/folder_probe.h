// What a folder walk needs to know of the file system beyond the listing:
// which folder a path leads to, and whether a folder holds stored files at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace qm::platform {

// A folder's identity: the volume that holds it and its number on that
// volume. Two paths lead to the same folder exactly when these are equal,
// whatever links, mounts or spellings lie on the way.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t node = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

struct FolderIdentityHash {
  std::size_t operator()(const FolderIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.node * 0x9E3779B97F4A7C15ULL ^ id.volume);
  }
};

class FolderProbe {
 public:
  virtual ~FolderProbe() = default;
  // The identity of the folder that `path` leads to, links followed; nothing
  // when `path` is not a folder or cannot be examined.
  virtual std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path) = 0;
  // Whether the folder at `path` lies on a file system that the system makes
  // up as it is read (process and device tables, control groups, kernel
  // settings) rather than one that stores files. False when it cannot tell.
  virtual bool on_pseudo_file_system(const std::filesystem::path& path) = 0;
};

}  // namespace qm::platform
