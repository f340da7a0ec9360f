// What a folder walk needs of the file system: folders entered one inside
// the other by their names, their listings, which folder each one is, and
// whether a folder holds stored files at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One entry of a folder's listing.
struct FolderEntry {
  std::string name;     // as the system lists it (UTF-8 where names are UTF-16)
  bool folder = false;  // leads to a folder, links followed; false when its kind cannot be read
  bool link = false;    // the entry itself redirects (a symbolic link, a junction)
};

// One depth-first walk: a stack of entered folders, the innermost on top.
// However deep the stack grows, the walk holds a fixed number of the
// system's folder handles: a folder whose handle was let go is opened again
// from the nearest folder above it that is still open, by the names on the
// way, when it is needed. Names are always taken relative to the folder that
// holds them, so neither the depth of a folder nor the length of its path
// is limited. Used by one thread at a time.
class FolderWalk {
 public:
  virtual ~FolderWalk() = default;

  // Enters the folder that `path` leads to, links followed, as the bottom of
  // an empty stack; its identity, or nothing (and the stack stays empty)
  // when it is no folder or cannot be reached. Any length of path is taken.
  virtual std::optional<FolderIdentity> enter_top(std::string_view path) = 0;
  // Enters `entry` of the innermost folder's listing; its identity, or
  // nothing (the stack unchanged) when it cannot be entered or is no longer
  // what the listing said.
  virtual std::optional<FolderIdentity> enter(const FolderEntry& entry) = 0;
  // Leaves the innermost folder.
  virtual void leave() = 0;

  // Gives each entry of the innermost folder to `each`, in the order in
  // which the system lists them, "." and ".." left out. The listing is read
  // whole before this returns. False when the folder cannot be listed; a
  // listing that fails part-way ends there, with what came before it given.
  virtual bool list(const std::function<void(FolderEntry)>& each) = 0;
  // Whether the innermost folder lies on a file system that the system
  // makes up as it is read (process and device tables, control groups,
  // kernel settings) rather than one that stores files. False when it
  // cannot tell.
  virtual bool on_pseudo_file_system() = 0;
  // The folders that hold the entered folder at `level` (0 is the bottom
  // of the stack), nearest first, up to the root of the whole system: its
  // real way up, whatever links led the walk to it. Empty when it cannot be
  // read.
  virtual std::vector<FolderIdentity> folders_above(std::size_t level) = 0;

  // The system's text, once a folder could not be opened or listed for want
  // of the system's handles or memory: what the walk gives since then may
  // lack folders that are there, so the walk is not to be trusted whole.
  // Nothing while every failure was the folder's own (missing, not a
  // folder, not to be read).
  virtual std::optional<std::string> failure() const = 0;
};

class FolderProbe {
 public:
  virtual ~FolderProbe() = default;
  // A new walk with an empty stack.
  virtual std::unique_ptr<FolderWalk> start_walk() = 0;
};

}  // namespace qm::platform
