// The folder tree of one writer: folder ids, parents, names and children.
// Folder ids are the tree's own numbering (the root is 1), never NIDs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ndb/storage_fwd.h"

namespace pst_writer {

// The name that a folder created without one shows: readers stop at a
// folder whose display name is empty.
inline constexpr const char* kUnnamedFolderName = "Unnamed Folder";

struct FolderRecord {
  uint64_t id = 0;
  uint64_t parentId = 0;  // 0 for the root
  std::string name;
  std::vector<uint64_t> children;  // in the order of their creation
};

struct FolderBlockRef {
  uint64_t folderId = 0;
  uint64_t bid = 0;
  uint64_t ib = 0;
};

class FolderManager {
 public:
  // Throws std::logic_error "Root folder already exists" for a second root.
  uint64_t createRoot(const std::string& name);
  // Throws std::invalid_argument "Parent folder does not exist"; no id is
  // used up then. No check for siblings of the same name. An empty name
  // becomes kUnnamedFolderName.
  uint64_t createFolder(uint64_t parentId, const std::string& name);
  FolderRecord* find(uint64_t folderId);
  const FolderRecord* find(uint64_t folderId) const;

  size_t size() const { return folders_.size(); }
  uint64_t nextId() const { return nextId_; }

  // One private folder block per folder (id, parent, name, children), in
  // ascending folder id.
  std::vector<FolderBlockRef> writeFolderBlocks(ndb::BlockAllocator& allocator,
                                                ndb::FileWriter& file,
                                                ndb::NodeDatabase& database) const;

 private:
  std::unordered_map<uint64_t, FolderRecord> folders_;
  uint64_t rootId_ = 0;
  uint64_t nextId_ = 1;
};

}  // namespace pst_writer
