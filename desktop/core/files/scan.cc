#include "core/files/scan.h"

#include "core/files/archive_extension.h"
#include "core/files/path_text.h"
#include "core/text/utf8_lossy.h"

#include <memory>
#include <optional>
#include <utility>

namespace qm::files {
using platform::FolderEntry;
using platform::FolderIdentity;
using platform::FolderWalk;

namespace {

// One entered folder. Its listing is read whole when it is entered, keeping
// only what the walk will look at again: folders, and the names of the rest
// that pass the extension test.
struct Frame {
  std::string text;  // the folder's path text, as given or as built
  FolderIdentity id;
  // Whether the folder's real holder is the folder entered below it: true
  // unless the walk started here or came in through a link.
  bool held_by_below = false;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
  // The folders above this one on its real way up, read the first time a
  // link or a mount point below it needs them.
  std::optional<std::vector<FolderIdentity>> above;
};

// Whether `target` is the folder of the innermost frame or one above it.
// A frame held by the one below has that one as its real holder, so the
// frames are followed down to one that is not, whose real way up the walk
// asks for.
bool leads_up(FolderWalk& walk, std::vector<Frame>& stack, const FolderIdentity& target) {
  for (std::size_t level = stack.size(); level-- > 0;) {
    Frame& frame = stack[level];
    if (frame.id == target) return true;
    if (frame.held_by_below && level > 0) continue;
    if (!frame.above) frame.above = walk.folders_above(level);
    for (const FolderIdentity& id : *frame.above) {
      if (id == target) return true;
    }
    return false;
  }
  return false;
}

// Reads the innermost folder's listing into `frame`; false when it cannot
// be listed.
bool read_listing(FolderWalk& walk, Frame& frame) {
  return walk.list([&frame](FolderEntry entry) {
    if (entry.folder || has_archive_extension(entry.name))
      frame.entries.push_back(std::move(entry));
  });
}

// Walks `folder` (see scan.h), adding the archives it holds to `found`;
// false when it is no folder.
bool walk_top(FolderWalk& walk, std::string_view folder, FoundList& found, WalkedFolders& walked) {
  const std::optional<FolderIdentity> top_id = walk.enter_top(folder);
  if (!top_id) return false;
  std::vector<Frame> stack;
  stack.push_back(Frame{std::string(folder), *top_id, false, {}, 0, std::nullopt});
  if (walked.count(*top_id) != 0 || walk.on_pseudo_file_system() ||
      !read_listing(walk, stack.back())) {
    walk.leave();
    return true;
  }
  walked.insert(*top_id);

  while (!stack.empty() && !walk.failure()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      walk.leave();
      continue;
    }
    const FolderEntry& entry = frame.entries[frame.next++];
    std::string text = join_path_text(frame.text, text::utf8_lossy(entry.name));
    if (!entry.folder) {
      found.add(std::move(text));
      continue;
    }

    const std::optional<FolderIdentity> id = walk.enter(entry);
    if (!id) continue;
    const bool new_volume = id->volume != frame.id.volume;
    const bool skip = walked.count(*id) != 0 ||
                      // A link (or a mount) that leads back up would walk everything
                      // around the folder the walk started in, such as a whole disk from
                      // a link to /.
                      ((entry.link || new_volume) && leads_up(walk, stack, *id)) ||
                      // A folder on the parent's volume lies on the parent's file system.
                      (new_volume && walk.on_pseudo_file_system());
    Frame child{std::move(text), *id, !entry.link, {}, 0, std::nullopt};
    if (skip || !read_listing(walk, child)) {
      walk.leave();
      continue;
    }
    walked.insert(*id);
    // `frame` and `entry` dangle once the stack grows.
    stack.push_back(std::move(child));
  }
  return true;
}

// Refuses the first text that cannot be taken as a local path; the empty
// text names nothing and is let through, to find nothing.
Status check_given_paths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    Status usable = check_local_path(path);
    if (!usable) return usable;
  }
  return ok_status();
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

Result<std::vector<std::string>> scan_for_pst_files(platform::FolderProbe& probe,
                                                    std::string_view folder_path) {
  return scan_paths_for_pst_files(probe, {std::string(folder_path)});
}

Result<std::vector<std::string>> scan_paths_for_pst_files(platform::FolderProbe& probe,
                                                          const std::vector<std::string>& paths) {
  Status usable = check_given_paths(paths);
  if (!usable) return Error{usable.error()};
  FoundList found;
  WalkedFolders walked;
  const std::unique_ptr<FolderWalk> walk = probe.start_walk();
  for (const std::string& path : paths) {
    const bool folder = walk_top(*walk, path, found, walked);
    // Short of the system's handles, the walk may have missed folders that
    // are there: no list at all rather than one that lacks them.
    if (std::optional<std::string> failure = walk->failure()) return Error{std::move(*failure)};
    if (!folder && has_archive_extension(path)) found.add(path);
  }
  return found.take();
}

}  // namespace qm::files
