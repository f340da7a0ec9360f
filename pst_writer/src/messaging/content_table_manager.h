// The items of each folder, in the order they were filed, with the node each
// item got, and each folder's row block as it grows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chunked_vector.h"
#include "messaging/row_stream.h"
#include "ndb/storage_fwd.h"

namespace pst_writer {

// Kinds of content records and their message classes.
inline constexpr uint32_t kContentNote = 1;         // "IPM.Note"
inline constexpr uint32_t kContentAppointment = 2;  // "IPM.Appointment"
inline constexpr uint32_t kContentTask = 3;         // "IPM.Task"
inline constexpr uint32_t kContentActivity = 4;     // "IPM.Activity"

// The message class of a kind, or null for a kind outside 1 to 4.
const char* messageClassOfKind(uint32_t kind);

// One item of a folder: its item id (not a NID) and kind.
struct ContentRecord {
  uint64_t itemId = 0;
  uint32_t kind = 0;
};

struct ContentListRef {
  uint64_t folderId = 0;
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint64_t count = 0;
};

// A folder's items. nids[i] is the NID of records[i]'s node (0 for none).
// Chunks of 128 records: a writer of many folders keeps two chunks of each
// list in memory once the older ones are spilled, 5 KB a folder (with chunks
// of 1,024, 2,000 folders of 500 mails took 20 MiB more).
inline constexpr size_t kContentChunkShift = 7;
using ContentRecords = ChunkedVector<ContentRecord, kContentChunkShift>;
struct ContentList {
  explicit ContentList(uint64_t folderId) : rows(folderId) {}
  ContentRecords records;
  ChunkedVector<uint32_t, kContentChunkShift> nids;
  RowStream rows;
};

// The bytes that the row blocks' last, partial blocks together keep in
// memory before they wait in the spill file too: about a hundred folders
// growing at once keep theirs, a writer of thousands of folders about a KB of
// each.
inline constexpr size_t kRowTailsInMemory = size_t{1} << 20;

class ContentTableManager {
 public:
  // Makes room for one more item of the folder (and its row of rowSize
  // bytes), so that add cannot fail afterwards.
  void reserve(uint64_t folderId, size_t rowSize);
  // Files the item; call reserve first for a failure-free add.
  void add(uint64_t folderId, uint64_t itemId, uint32_t kind, uint32_t nid, const Bytes& row);

  // Calls back once for every folder that has a list, in no fixed order.
  void forEachFolder(const std::function<void(uint64_t, const ContentRecords&)>& callback) const;
  const ContentList* find(uint64_t folderId) const;
  ContentList* find(uint64_t folderId);
  // Folder ids with a list, ascending.
  std::vector<uint64_t> folderIds() const;

  // Keeps the older records of every folder's list in file
  // (ChunkedVector::spillTo), from the next list made on.
  void spillTo(SpillFile* file) { spill_ = file; }

  // Writes the full row blocks that the last add left buffered.
  void writePendingRows(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                        ndb::NodeDatabase& database);

  // One private content list block per folder with items, ascending folder id.
  std::vector<ContentListRef> writeContentLists(ndb::BlockAllocator& allocator,
                                                ndb::FileWriter& file,
                                                ndb::NodeDatabase& database) const;
  // The index of the content list blocks ("CTBL", count, {folder id, ib}...).
  static void writeContentIndex(const std::vector<ContentListRef>& lists,
                                ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                                ndb::NodeDatabase& database);

 private:
  // Whether the row blocks' last blocks go to the spill file too.
  bool spillingTails() const { return tailsInMemory_ > kRowTailsInMemory; }

  std::unordered_map<uint64_t, std::unique_ptr<ContentList>> lists_;
  uint64_t pendingFolder_ = 0;
  size_t tailsInMemory_ = 0;  // the sum of the row streams' tailInMemory()
  SpillFile* spill_ = nullptr;
};

}  // namespace pst_writer
