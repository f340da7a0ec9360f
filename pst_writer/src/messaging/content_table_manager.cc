/*
 * Gathers each folder's items and later writes them out, so the rows of a folder stream to the
 * file while its list of records waits until the end. add files an item in three sequences that
 * grow in step, and notes the folder as pending once its rows fill a block. Only one folder id is
 * held as pending, so writePendingRows belongs between one add and the next. At the end
 * writeContentLists writes a list per folder, and its result goes to writeContentIndex, which
 * records where each list lies.
 */
#include "messaging/content_table_manager.h"

#include <algorithm>

#include "messaging/private_block.h"
#include "messaging/row_encoding.h"

namespace pst_writer {

namespace {
// Bytes of a content list gathered before they go to its blocks.
constexpr size_t kListPiece = 4096;
}  // namespace

const char* messageClassOfKind(uint32_t kind) {
  switch (kind) {
    case kContentNote:
      return "IPM.Note";
    case kContentAppointment:
      return "IPM.Appointment";
    case kContentTask:
      return "IPM.Task";
    case kContentActivity:
      return "IPM.Activity";
    default:
      return nullptr;
  }
}

void ContentTableManager::reserve(uint64_t folderId, size_t rowSize) {
  auto it = lists_.find(folderId);
  if (it == lists_.end()) {
    auto list = std::make_unique<ContentList>(folderId);
    list->records.spillTo(spill_);
    list->nids.spillTo(spill_);
    list->rows.spillTo(spill_);
    it = lists_.emplace(folderId, std::move(list)).first;
  }
  ContentList& list = *it->second;
  // All three sequences get their room before add changes any of them, so a failed allocation
  // cannot leave records, nids and rows out of step.
  list.records.reserveOneMore();
  list.nids.reserveOneMore();
  list.rows.reserve(rowSize);
}

void ContentTableManager::add(uint64_t folderId, uint64_t itemId, uint32_t kind, uint32_t nid,
                              const Bytes& row) {
  reserve(folderId, row.size());
  ContentList& list = *lists_.at(folderId);
  list.records.push_back({itemId, kind});
  list.nids.push_back(nid);
  const size_t tailBefore = list.rows.tailInMemory();
  list.rows.append(row);
  // The difference is unsigned, yet a shrinking tail still counts correctly: going from 100 bytes
  // to 40 wraps around and lowers the total by 60. The total must be current before the next line,
  // because spillingTails() compares it with the limit.
  tailsInMemory_ += list.rows.tailInMemory() - tailBefore;
  if (list.rows.hasFullBlocks(spillingTails())) {
    pendingFolder_ = folderId;
  }
}

void ContentTableManager::forEachFolder(
    const std::function<void(uint64_t, const ContentRecords&)>& callback) const {
  for (const auto& entry : lists_) {
    callback(entry.first, entry.second->records);
  }
}

const ContentList* ContentTableManager::find(uint64_t folderId) const {
  auto it = lists_.find(folderId);
  return it == lists_.end() ? nullptr : it->second.get();
}

ContentList* ContentTableManager::find(uint64_t folderId) {
  auto it = lists_.find(folderId);
  return it == lists_.end() ? nullptr : it->second.get();
}

std::vector<uint64_t> ContentTableManager::folderIds() const {
  std::vector<uint64_t> ids;
  ids.reserve(lists_.size());
  for (const auto& entry : lists_) {
    ids.push_back(entry.first);
  }
  // The map yields its folders in no set order, so sorting gives the written lists a repeatable
  // one.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void ContentTableManager::writePendingRows(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                                           ndb::NodeDatabase& database) {
  // Id 0 stands for nothing pending.
  if (pendingFolder_ == 0) {
    return;
  }
  if (ContentList* list = find(pendingFolder_)) {
    RowStream& rows = list->rows;
    const size_t before = rows.tailInMemory();
    // What the tail keeps is counted again whether its blocks went out or not.
    const auto recount = [&] { tailsInMemory_ = tailsInMemory_ - before + rows.tailInMemory(); };
    try {
      rows.writeFullBlocks(allocator, file, database, spillingTails());
    } catch (...) {
      recount();
      // pendingFolder_ stays set on this path, so a later call tries the same folder again.
      throw;
    }
    recount();
  }
  pendingFolder_ = 0;
}

std::vector<ContentListRef> ContentTableManager::writeContentLists(
    ndb::BlockAllocator& allocator, ndb::FileWriter& file, ndb::NodeDatabase& database) const {
  std::vector<ContentListRef> result;
  result.reserve(lists_.size());
  for (uint64_t folderId : folderIds()) {
    const ContentRecords& records = lists_.at(folderId)->records;
    const size_t count = records.size();
    // Written while it is made: a folder of a million items never holds its list whole.
    ndb::DataTreeWriter tree(allocator, file, database);
    Bytes buffer;
    // The size is checked after each 12-byte record, so the buffer can pass the limit by less than
    // one record. The first piece is the 12-byte head and 341 records, 4,104 bytes, which fits the
    // 4,108 reserved.
    buffer.reserve(kListPiece + 12);
    appendU64(buffer, folderId);
    appendU32(buffer, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      appendU64(buffer, records[i].itemId);
      appendU32(buffer, records[i].kind);
      if (buffer.size() >= kListPiece) {
        tree.append(buffer);
        buffer.clear();
      }
    }
    // Appends what is left since the last full piece; with exactly 341 records that is nothing.
    tree.append(buffer);
    const PrivateBlockRef ref = finishPrivatePayload(tree, allocator, file, database);
    result.push_back({folderId, ref.bid, ref.ib, count});
  }
  return result;
}

void ContentTableManager::writeContentIndex(const std::vector<ContentListRef>& lists,
                                            ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                                            ndb::NodeDatabase& database) {
  Bytes buffer;
  buffer.reserve(8 + 16 * lists.size());
  buffer.insert(buffer.end(), {0x43, 0x54, 0x42, 0x4C});
  appendU32(buffer, static_cast<uint32_t>(lists.size()));
  for (const ContentListRef& ref : lists) {
    appendU64(buffer, ref.folderId);
    // Only the position is indexed; the item count stands in the head of the list itself.
    appendU64(buffer, ref.ib);
  }
  writePrivatePayload(buffer, allocator, file, database);
}

}  // namespace pst_writer
