#include "platform/linux/folder_walk_posix.h"

#include "platform/linux/pseudo_file_systems.h"
#include "platform/linux/system_error_text.h"
#include "platform/linux/unique_fd.h"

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

using posix::unique_fd;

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
  unique_fd held;  // the folder that the pieces so far lead to
  const auto at = [&held] { return held ? held.get() : AT_FDCWD; };
  while (path.size() >= PATH_MAX) {
    const std::size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      held.reset();
      errno = ENAMETOOLONG;  // one name longer than any the system allows
      return -1;
    }
    const std::string piece(path.substr(0, cut));
    unique_fd next(::openat(at(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) return -1;
    held = std::move(next);
    path.remove_prefix(cut);
    // What is left must name the rest relative to `held`, not from the root.
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  const std::string last = path.empty() ? std::string(".") : std::string(path);
  return ::openat(at(), last.c_str(), flags);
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

  std::optional<FolderIdentity> enter_top(std::string_view path) override {
    if (!levels_.empty() || path.empty() || path.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    unique_fd fd(open_path(path, kFolderHandle));
    // A folder that may not be read is still a folder, one that lists
    // nothing: a path handle says which it is.
    if (!fd && errno == EACCES) fd.reset(open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
      note_failure(errno);
      return std::nullopt;
    }
    const std::optional<FolderIdentity> id = identity_of(fd.get());
    if (!id) return std::nullopt;
    levels_.push_back(Level{std::string(path), true, *id, std::move(fd)});
    held_.assign(1, 0);
    return id;
  }

  std::optional<FolderIdentity> enter(const FolderEntry& entry) override {
    if (levels_.empty() || entry.name.find('\0') != std::string::npos) return std::nullopt;
    const int holder = innermost_handle();
    if (holder < 0) return std::nullopt;
    unique_fd fd(open_below(holder, entry.name, entry.link));
    if (!fd) {
      note_failure(errno);
      return std::nullopt;
    }
    const std::optional<FolderIdentity> id = identity_of(fd.get());
    if (!id) return std::nullopt;
    levels_.push_back(Level{entry.name, entry.link, *id, {}});
    hold(levels_.size() - 1, std::move(fd));
    return id;
  }

  void leave() override {
    if (levels_.empty()) return;
    if (levels_.back().fd) held_.pop_back();
    levels_.pop_back();
  }

  bool list(const std::function<void(FolderEntry)>& each) override {
    if (levels_.empty()) return false;
    const int fd = innermost_handle();
    if (fd < 0) return false;
    // The listing takes a handle of its own and closes it when it is done.
    unique_fd readable(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!readable) {
      note_failure(errno);
      return false;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(readable.get()));
    if (!dir) {
      note_failure(errno);
      return false;
    }
    readable.release();      // the listing owns it now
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
    unique_fd own;
    int at = levels_[level].fd.get();
    if (at < 0) {
      own = reopen_apart(level);
      at = own.get();
    }
    if (at < 0) return out;
    FolderIdentity last = levels_[level].id;
    for (int up = 0; up < kMaxLevelsUp; ++up) {
      unique_fd above(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!above) break;
      own = std::move(above);
      at = own.get();
      const std::optional<FolderIdentity> id = identity_of(at);
      if (!id || *id == last) break;  // unreadable, or the root, whose ".." is itself
      out.push_back(*id);
      last = *id;
    }
    return out;
  }

  std::optional<std::string> failure() const override { return failure_; }

 private:
  struct Level {
    std::string name;  // the path for the bottom level, else the name in the level below
    bool follow;       // entered through a link, which is followed again on re-opening
    FolderIdentity id;
    unique_fd fd;  // empty once let go
  };

  // A failure that says nothing about the folder: the system is short of
  // handles or memory.
  void note_failure(int error) {
    if ((error == EMFILE || error == ENFILE || error == ENOMEM) && !failure_) {
      failure_ = posix::system_error_text(error);
    }
  }

  // Holds `fd` as the handle of `level`, which lies above every held one,
  // and keeps at most kHeldFolderHandles open. The bottom level is held for
  // the whole walk: it can be opened again only by its path, which may lead
  // elsewhere by then; so is `level`, the highest. Of the others, the one let
  // go is the one whose going leaves the smallest gap for its distance from
  // the highest, so that the held levels lie close together near the
  // innermost and ever further apart below it: opening a level again costs
  // about as many steps as the walk has gone up to reach it, however deep it
  // lies.
  void hold(std::size_t level, unique_fd fd) {
    levels_[level].fd = std::move(fd);
    held_.push_back(level);
    while (held_.size() > kHeldFolderHandles) {
      std::size_t best = 1;
      double best_score = 0;
      for (std::size_t k = 1; k + 1 < held_.size(); ++k) {
        const double gap = static_cast<double>(held_[k + 1] - held_[k - 1]);
        const double score = gap / static_cast<double>(level - held_[k + 1] + 1);
        if (k == 1 || score < best_score) {
          best = k;
          best_score = score;
        }
      }
      levels_[held_[best]].fd.reset();
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }

  // The highest open level below `level` (the bottom one is always open).
  std::size_t open_below_level(std::size_t level) const {
    std::size_t at = 0;
    for (std::size_t held : held_) {
      if (held < level) at = held;
    }
    return at;
  }

  // Opens the levels from `from` + 1 up to `level` one by one, each by its
  // name in the one before, checking that each is still the folder the walk
  // entered. `each` gets every handle opened, the last one included; false
  // when one could not be opened or was not the same.
  template <class Each>
  bool open_way(std::size_t from, std::size_t level, Each each) {
    int at = levels_[from].fd.get();
    for (std::size_t i = from + 1; i <= level; ++i) {
      unique_fd fd(open_below(at, levels_[i].name, levels_[i].follow));
      if (!fd) note_failure(errno);
      const std::optional<FolderIdentity> id = fd ? identity_of(fd.get()) : std::nullopt;
      if (!id || !(*id == levels_[i].id)) return false;
      at = each(i, std::move(fd));
    }
    return true;
  }

  // Opens the innermost level again from the nearest level below it that is
  // still open, keeping the handles on the way as the held ones.
  int reopen_innermost() {
    const std::size_t level = levels_.size() - 1;
    const std::size_t from = open_below_level(level);
    // The levels above `from` are all shut, so each one opened is the
    // highest held.
    const bool same = open_way(from, level, [this](std::size_t i, unique_fd fd) {
      hold(i, std::move(fd));
      return levels_[i].fd.get();
    });
    if (!same) {
      drop_open_above(from);
      return -1;
    }
    return levels_[level].fd.get();
  }

  // A handle of `level` for the caller alone, opened from the nearest open
  // level below it; the held ones stay as they are.
  unique_fd reopen_apart(std::size_t level) {
    unique_fd last;
    const bool same = open_way(open_below_level(level), level, [&last](std::size_t, unique_fd fd) {
      last = std::move(fd);
      return last.get();
    });
    if (!same) last.reset();
    return last;
  }

  // Lets go of every handle above `level`.
  void drop_open_above(std::size_t level) {
    while (held_.back() > level) {
      levels_[held_.back()].fd.reset();
      held_.pop_back();
    }
  }

  int innermost_handle() {
    const Level& innermost = levels_.back();
    if (innermost.fd) return innermost.fd.get();
    return reopen_innermost();
  }

  std::vector<Level> levels_;
  std::vector<std::size_t> held_;  // the levels that hold their handle, lowest first
  std::optional<std::string> failure_;
};

}  // namespace

std::unique_ptr<FolderWalk> make_posix_folder_walk() { return std::make_unique<PosixFolderWalk>(); }

}  // namespace qm::platform
