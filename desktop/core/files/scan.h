// The searches for PST and OST files: a depth-first walk in listing order
// that follows folder links and enters each folder at most once.
#pragma once

#include "base/result.h"
#include "platform/folder_probe.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qm::files {

// Path texts in the order found, each text at most once (compared byte for
// byte, so a file given under two different texts is listed twice).
class FoundList {
 public:
  FoundList() = default;
  FoundList(const FoundList&) = delete;
  FoundList& operator=(const FoundList&) = delete;

  // Appends `text` unless an equal text is already there.
  void add(std::string text);
  std::size_t size() const { return texts_.size(); }
  std::vector<std::string> take();

 private:
  std::deque<std::string> texts_;  // stable addresses for the views below
  std::unordered_set<std::string_view> seen_;
};

// The folders that one scan call has walked, by identity.
using WalkedFolders = std::unordered_set<platform::FolderIdentity, platform::FolderIdentityHash>;

// The walk of a folder finds every file below it whose name passes
// `has_archive_extension`. A folder that cannot be listed adds nothing; a
// listing that fails part-way gives up the rest of that folder. Folder links
// are followed, but no folder is walked twice (whichever text reaches it
// first is the one listed), none on a file system that the system makes up
// (/proc, /sys and their kind), and no link that leads to the folder holding
// it or to one above it, so a link to "/" in a home folder ends nothing and
// adds nothing. It runs without recursion and with a fixed number of open
// folders, so neither the stack nor the system's handles limit the depth of
// the tree, and paths of any length are found. A scan that cannot open or
// list a folder for want of the system's handles or memory fails with the
// system's text, rather than give a list that lacks what that folder holds.

// The archives in `folder_path`: the walk of it when it is a folder, else the
// text itself when it passes the extension test (whether or not it exists).
// A text that `check_local_path` refuses is refused with its error.
Result<std::vector<std::string>> scan_for_pst_files(platform::FolderProbe& probe,
                                                    std::string_view folder_path);

// The archives in each of `paths`, in order, into one list: folders are
// walked (each folder once for the whole call), other texts that pass the
// extension test are taken as they are. When `check_local_path` refuses any
// of the texts, the call is refused with the error of the first, before
// anything is walked.
Result<std::vector<std::string>> scan_paths_for_pst_files(platform::FolderProbe& probe,
                                                          const std::vector<std::string>& paths);

}  // namespace qm::files
