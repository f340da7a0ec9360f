/*
 * Keeps the folder tree as records linked by id and writes each one as a private block. createRoot
 * comes first, since createFolder accepts only a parent that exists. Ids are handed out from one
 * rising counter, so a parent's id is lower than its children's, and writing in ascending order
 * puts parents first.
 */
#include "messaging/folder_manager.h"

#include <algorithm>
#include <stdexcept>

#include "container_growth.h"
#include "messaging/private_block.h"
#include "messaging/row_encoding.h"

namespace pst_writer {

namespace {
// One buffer per thread, reused for each folder, so writing many folders does not allocate for
// each.
thread_local Bytes folderScratch;
}

uint64_t FolderManager::createRoot(const std::string& name) {
  if (rootId_ != 0) {
    throw std::logic_error("Root folder already exists");
  }
  const uint64_t id = nextId_;
  FolderRecord record{id, 0, name, {}};
  folders_.emplace(id, std::move(record));
  // The counter moves only after the record is stored, so a failed insert uses up no id.
  ++nextId_;
  rootId_ = id;
  return id;
}

uint64_t FolderManager::createFolder(uint64_t parentId, const std::string& name) {
  auto parent = folders_.find(parentId);
  if (parent == folders_.end()) {
    throw std::invalid_argument("Parent folder does not exist");
  }
  if (parent->second.children.empty() && parent->second.children.capacity() < 100) {
    parent->second.children.reserve(100);
  }
  // Make room in the parent's list first, so that a failure part way leaves
  // no folder without its place in the tree.
  reserveFor(parent->second.children, parent->second.children.size() + 1);
  const uint64_t id = nextId_;
  // An empty name is replaced here, whereas createRoot keeps the name it is given.
  FolderRecord record{id, parentId, name.empty() ? std::string(kUnnamedFolderName) : name, {}};
  record.children.reserve(50);
  folders_.emplace(id, std::move(record));
  ++nextId_;
  // The room made above means this cannot fail, so the stored folder is sure to be listed under
  // its parent.
  parent->second.children.push_back(id);
  return id;
}

FolderRecord* FolderManager::find(uint64_t folderId) {
  auto it = folders_.find(folderId);
  return it == folders_.end() ? nullptr : &it->second;
}

const FolderRecord* FolderManager::find(uint64_t folderId) const {
  auto it = folders_.find(folderId);
  return it == folders_.end() ? nullptr : &it->second;
}

std::vector<FolderBlockRef> FolderManager::writeFolderBlocks(ndb::BlockAllocator& allocator,
                                                             ndb::FileWriter& file,
                                                             ndb::NodeDatabase& database) const {
  std::vector<FolderBlockRef> result;
  result.reserve(folders_.size());
  std::vector<uint64_t> ids;
  ids.reserve(folders_.size());
  for (const auto& entry : folders_) {
    ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());
  for (uint64_t id : ids) {
    const FolderRecord& record = folders_.at(id);
    Bytes& buffer = folderScratch;
    buffer.clear();
    // The fixed part is two 8-byte ids and two 4-byte counts, 24 bytes. A 5-byte name with two
    // children needs 24 + 5 + 16 = 45.
    const size_t size = 24 + record.name.size() + 8 * record.children.size();
    if (buffer.capacity() < size) {
      buffer.reserve(size);
    }
    appendU64(buffer, record.id);
    appendU64(buffer, record.parentId);
    // The length counts bytes, not characters, and the name has no terminator, so a reader needs
    // it to find the child count.
    appendU32(buffer, static_cast<uint32_t>(record.name.size()));
    buffer.insert(buffer.end(), record.name.begin(), record.name.end());
    appendU32(buffer, static_cast<uint32_t>(record.children.size()));
    for (uint64_t child : record.children) {
      appendU64(buffer, child);
    }
    const PrivateBlockRef ref = writePrivatePayload(buffer, allocator, file, database);
    result.push_back({id, ref.bid, ref.ib});
  }
  return result;
}

}  // namespace pst_writer
