#include "platform/linux/folder_walk_posix.h"

#include "platform/linux/pseudo_file_systems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace qm::platform {
namespace {

// Folders are held open for reading, so that one handle serves both to list
// a folder and to open what it holds.
constexpr int kFolderHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// How far a way up is followed at most; the root, whose ".." is itself,
// ends it long before on any real system.
constexpr int kMaxLevelsUp = 1 << 16;

std::optional<FolderIdentity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// A handle to the folder `name` in the folder open as `at`; a link is
// followed only when `follow` is set.
int open_below(int at, const std::string& name, bool follow) {
  return ::openat(at, name.c_str(), kFolderHandle | (follow ? 0 : O_NOFOLLOW));
}

// A handle to the folder that `path` leads to, with `flags`. The system
// takes fewer than PATH_MAX bytes at once, so a longer path is opened a piece
// at a time, each piece relative to the folder that the one before led to.
int open_path(std::string_view path, int flags) {
  int at = AT_FDCWD;
  const auto release = [&at] {
    if (at != AT_FDCWD) ::close(at);
  };
  while (path.size() >= PATH_MAX) {
    const std::size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      release();
      errno = ENAMETOOLONG;  // one name longer than any the system allows
      return -1;
    }
    const std::string piece(path.substr(0, cut));
    const int fd = ::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    release();
    if (fd < 0) return -1;
    at = fd;
    path.remove_prefix(cut);
    // What is left must name the rest relative to `at`, not from the root.
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  const std::string last = path.empty() ? std::string(".") : std::string(path);
  const int fd = ::openat(at, last.c_str(), flags);
  release();
  return fd;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The kind of the entry `e` of the listing open as `dir`.
void read_kind(DIR* dir, const dirent& e, FolderEntry& entry) {
  const int at = ::dirfd(dir);
  struct stat st {};
  const auto leads_to_folder = [&] {
    return ::fstatat(at, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  };
  switch (e.d_type) {
    case DT_DIR:
      entry.folder = true;
      return;
    case DT_LNK:
      entry.link = true;
      entry.folder = leads_to_folder();
      return;
    case DT_UNKNOWN:
      // The file system does not say: ask it, and take a kind that cannot
      // be read for a link, which is looked at more closely.
      if (::fstatat(at, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
        entry.link = true;
        entry.folder = leads_to_folder();
      } else {
        entry.folder = S_ISDIR(st.st_mode);
      }
      return;
    default:
      return;
  }
}

class PosixFolderWalk final : public FolderWalk {
 public:
  PosixFolderWalk() = default;
  PosixFolderWalk(const PosixFolderWalk&) = delete;
  PosixFolderWalk& operator=(const PosixFolderWalk&) = delete;
  ~PosixFolderWalk() override {
    while (!levels_.empty()) leave();
  }

  std::optional<FolderIdentity> enter_top(std::string_view path) override {
    if (!levels_.empty() || path.empty() || path.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    int fd = open_path(path, kFolderHandle);
    // A folder that may not be read is still a folder, one that lists
    // nothing: a path handle says which it is.
    if (fd < 0 && errno == EACCES) fd = open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<FolderIdentity> id = identity_of(fd);
    if (!id) {
      ::close(fd);
      return std::nullopt;
    }
    levels_.push_back(Level{std::string(path), true, *id, fd});
    first_open_ = 1;
    return id;
  }

  std::optional<FolderIdentity> enter(const FolderEntry& entry) override {
    if (levels_.empty() || entry.name.find('\0') != std::string::npos) return std::nullopt;
    const int holder = innermost_handle();
    if (holder < 0) return std::nullopt;
    const int fd = open_below(holder, entry.name, entry.link);
    if (fd < 0) return std::nullopt;
    const std::optional<FolderIdentity> id = identity_of(fd);
    if (!id) {
      ::close(fd);
      return std::nullopt;
    }
    levels_.push_back(Level{entry.name, entry.link, *id, fd});
    trim();
    return id;
  }

  void leave() override {
    if (levels_.empty()) return;
    if (levels_.back().fd >= 0) ::close(levels_.back().fd);
    levels_.pop_back();
    if (first_open_ > levels_.size()) first_open_ = levels_.size();
  }

  bool list(const std::function<void(FolderEntry)>& each) override {
    if (levels_.empty()) return false;
    const int fd = innermost_handle();
    if (fd < 0) return false;
    // The listing takes a handle of its own and closes it when it is done.
    const int readable = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (readable < 0) return false;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(readable));
    if (!dir) {
      ::close(readable);
      return false;
    }
    ::rewinddir(dir.get());  // the copy shares its place with the handle
    // readdir gives nothing both at the end and on a failure: either way the
    // listing ends there.
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry entry{std::string(name), false, false};
      read_kind(dir.get(), *e, entry);
      each(std::move(entry));
    }
    return true;
  }

  bool on_pseudo_file_system() override {
    const int fd = levels_.empty() ? -1 : innermost_handle();
    return fd >= 0 && lies_on_pseudo_file_system(fd);
  }

  std::vector<FolderIdentity> folders_above(std::size_t level) override {
    std::vector<FolderIdentity> out;
    if (level >= levels_.size()) return out;
    int at = handle_of(level);
    bool own = at != levels_[level].fd;
    if (at < 0) return out;
    FolderIdentity last = levels_[level].id;
    for (int up = 0; up < kMaxLevelsUp; ++up) {
      const int above = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (own) ::close(at);
      at = above;
      own = true;
      if (above < 0) break;
      const std::optional<FolderIdentity> id = identity_of(above);
      if (!id || *id == last) break;  // unreadable, or the root, whose ".." is itself
      out.push_back(*id);
      last = *id;
    }
    if (own && at >= 0) ::close(at);
    return out;
  }

 private:
  struct Level {
    std::string name;  // the path for the bottom level, else the name in the level below
    bool follow;       // entered through a link, which is followed again on re-opening
    FolderIdentity id;
    int fd;  // -1 once let go
  };

  // The bottom level is held for the whole walk: it can be opened again
  // only by its path, which may lead elsewhere by then. Above it, exactly
  // the levels from `first_open_` to the innermost are open.
  void trim() {
    while (1 + (levels_.size() - first_open_) > kHeldFolderHandles) {
      ::close(levels_[first_open_].fd);
      levels_[first_open_].fd = -1;
      ++first_open_;
    }
  }

  // Opens `levels_[level]` again by the names on the way from the bottom
  // level, the only one open below it, checking that each is still the
  // folder the walk entered. With `keep`, the handles stay on the stack
  // (only for the innermost level, so that the open levels stay one run);
  // else the one asked for is given to the caller to close.
  int reopen(std::size_t level, bool keep) {
    int at = levels_[0].fd;
    for (std::size_t i = 1; i <= level; ++i) {
      const int fd = open_below(at, levels_[i].name, levels_[i].follow);
      if (at != levels_[0].fd && !keep) ::close(at);
      const std::optional<FolderIdentity> id = fd < 0 ? std::nullopt : identity_of(fd);
      if (!id || !(*id == levels_[i].id)) {
        if (fd >= 0) ::close(fd);
        if (keep) drop_open_above(0);
        return -1;
      }
      at = fd;
      if (keep) {
        levels_[i].fd = fd;
        if (i >= kHeldFolderHandles) {
          ::close(levels_[i - (kHeldFolderHandles - 1)].fd);
          levels_[i - (kHeldFolderHandles - 1)].fd = -1;
        }
      }
    }
    if (keep) first_open_ = level >= kHeldFolderHandles ? level - (kHeldFolderHandles - 2) : 1;
    return at;
  }

  // Lets go of every handle above `level`.
  void drop_open_above(std::size_t level) {
    for (std::size_t i = level + 1; i < levels_.size(); ++i) {
      if (levels_[i].fd >= 0) ::close(levels_[i].fd);
      levels_[i].fd = -1;
    }
    first_open_ = levels_.size();
  }

  int innermost_handle() {
    const std::size_t level = levels_.size() - 1;
    if (levels_[level].fd >= 0) return levels_[level].fd;
    return reopen(level, true);
  }

  // The handle of `level`: its own when open, else a new one for the caller
  // to close.
  int handle_of(std::size_t level) {
    if (levels_[level].fd >= 0) return levels_[level].fd;
    return reopen(level, false);
  }

  std::vector<Level> levels_;
  std::size_t first_open_ = 0;
};

}  // namespace

std::unique_ptr<FolderWalk> make_posix_folder_walk() { return std::make_unique<PosixFolderWalk>(); }

}  // namespace qm::platform
