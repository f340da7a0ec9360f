#include "core/files/scan.h"

#include "core/files/archive_extension.h"
#include "core/files/path_text.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace qm::files {
namespace fs = std::filesystem;
using platform::FolderIdentity;
using platform::FolderProbe;

namespace {

// How far up a folder's way to the root is followed; deeper trees are not
// looked at above this (the walked set still keeps the walk finite).
constexpr int kMaxLevelsUp = 1024;

// One folder being listed.
struct Frame {
  fs::directory_iterator it;
  std::string text;  // the folder's path text, as given or as built
  fs::path native;   // the path the walk opened it by
  FolderIdentity id;
  // The folders above this one on its real way up from the root, found the
  // first time a link or a mount point in it needs them.
  std::optional<std::vector<FolderIdentity>> above;
};

// The folders that hold `native` (whose identity is `self`), nearest first:
// ".." is resolved by the system after any link in the path, so this is the
// folder's real way up, not the one its text spells.
std::vector<FolderIdentity> folders_above(FolderProbe& probe, const fs::path& native,
                                          FolderIdentity self) {
  std::vector<FolderIdentity> out;
  fs::path up = native;
  FolderIdentity last = self;
  for (int level = 0; level < kMaxLevelsUp; ++level) {
    up /= "..";
    const std::optional<FolderIdentity> id = probe.folder_identity(up);
    if (!id || *id == last) break;  // unreadable, or the root, whose ".." is itself
    out.push_back(*id);
    last = *id;
  }
  return out;
}

// Whether `target` is the folder of `frame` or one above it.
bool leads_up(FolderProbe& probe, Frame& frame, const FolderIdentity& target) {
  if (target == frame.id) return true;
  if (!frame.above) frame.above = folders_above(probe, frame.native, frame.id);
  for (const FolderIdentity& id : *frame.above) {
    if (id == target) return true;
  }
  return false;
}

// Opens the listing of `native`; false when it cannot be opened.
bool open_listing(const fs::path& native, fs::directory_iterator& it) {
  std::error_code ec;
  it = fs::directory_iterator(native, ec);
  return !ec;
}

}  // namespace

void FoundList::add(std::string text) {
  if (seen_.find(text) != seen_.end()) return;
  texts_.push_back(std::move(text));
  seen_.insert(texts_.back());
}

std::vector<std::string> FoundList::take() {
  std::vector<std::string> out(std::make_move_iterator(texts_.begin()),
                               std::make_move_iterator(texts_.end()));
  seen_.clear();
  texts_.clear();
  return out;
}

void scan_directory(FolderProbe& probe, std::string_view folder, FoundList& found,
                    WalkedFolders& walked) {
  const fs::path top = to_native(folder);
  const std::optional<FolderIdentity> top_id = probe.folder_identity(top);
  if (!top_id || walked.count(*top_id) != 0 || probe.on_pseudo_file_system(top)) return;
  fs::directory_iterator top_it;
  if (!open_listing(top, top_it)) return;
  walked.insert(*top_id);

  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(top_it), std::string(folder), top, *top_id, std::nullopt});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *frame.it;
    std::error_code ec;
    frame.it.increment(ec);
    // A listing that fails part-way gives up the rest of its folder.
    if (ec) frame.it = fs::directory_iterator();

    std::string text = join_path_text(frame.text, to_text(entry.path().filename()));

    ec.clear();
    const bool folder_entry = entry.is_directory(ec) && !ec;
    if (!folder_entry) {
      if (has_archive_extension(text)) found.add(std::move(text));
      continue;
    }

    const std::optional<FolderIdentity> id = probe.folder_identity(entry.path());
    if (!id || walked.count(*id) != 0) continue;
    ec.clear();
    bool through_link = entry.is_symlink(ec) || ec;
#ifdef _WIN32
    through_link = true;  // junctions are not reported as links
#endif
    const bool new_volume = id->volume != frame.id.volume;
    // A link (or a mount) that leads back up would walk everything around
    // the folder the walk started in, such as a whole disk from a link to /.
    if ((through_link || new_volume) && leads_up(probe, frame, *id)) continue;
    // A folder on the parent's volume lies on the parent's file system.
    if (new_volume && probe.on_pseudo_file_system(entry.path())) continue;

    fs::directory_iterator child;
    if (!open_listing(entry.path(), child)) continue;
    walked.insert(*id);
    // `frame` may dangle once the stack grows.
    stack.push_back(Frame{std::move(child), std::move(text), entry.path(), *id, std::nullopt});
  }
}

std::vector<std::string> scan_for_pst_files(FolderProbe& probe, std::string_view folder_path) {
  FoundList found;
  WalkedFolders walked;
  if (probe.folder_identity(to_native(folder_path))) {
    scan_directory(probe, folder_path, found, walked);
  } else if (has_archive_extension(folder_path)) {
    found.add(std::string(folder_path));
  }
  return found.take();
}

std::vector<std::string> scan_paths_for_pst_files(FolderProbe& probe,
                                                  const std::vector<std::string>& paths) {
  FoundList found;
  WalkedFolders walked;
  for (const std::string& path : paths) {
    if (probe.folder_identity(to_native(path))) {
      scan_directory(probe, path, found, walked);
    } else if (has_archive_extension(path)) {
      found.add(path);
    }
  }
  return found.take();
}

}  // namespace qm::files
