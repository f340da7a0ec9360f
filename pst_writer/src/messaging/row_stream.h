// One folder's row block, written while items are added: the payload (tag
// "LTPC", folder id, row count, then the rows) is cut into 8176-byte data
// blocks as it grows, and only the first block, which holds the row count,
// and the last, partial one are kept until the folder is finished. The first
// waits in the spill file but for its last KB (SpilledBytes); the last, which
// goes to the file once it fills, does too when its owner says so (when many
// folders grow at once), so that a writer of thousands of folders keeps about
// 1 KB of each.
// A finished payload of one block is a private block (internal BID, encoded
// data); a longer one is a tree of data blocks under XBLOCKs.
#pragma once

#include <cstdint>
#include <vector>

#include "ltp/bytes.h"
#include "ndb/block.h"
#include "ndb/storage_fwd.h"
#include "spilled_bytes.h"

namespace pst_writer {

class RowStream {
 public:
  explicit RowStream(uint64_t folderId);

  // Keeps what is buffered in file from now on (null: in memory). The file
  // must outlive the stream.
  void spillTo(SpillFile* file) {
    head_.spillTo(file);
    tail_.spillTo(file);
  }

  // Makes room for a row of rowSize bytes, so that append cannot fail.
  void reserve(size_t rowSize);
  // Buffers one encoded row (nothing is written here). Call reserve first.
  void append(const Bytes& row) noexcept;
  // Writes every full block that is buffered beyond the first one, and
  // moves what the first block buffers into the spill file, and with
  // spillTail what the last buffers too. On a failure the bytes stay
  // buffered and the stream stays consistent.
  void writeFullBlocks(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                       ndb::NodeDatabase& database, bool spillTail);
  // True when writeFullBlocks(..., spillTail) has a block to write or to move.
  bool hasFullBlocks(bool spillTail) const;
  // The bytes of the last, partial block held in memory.
  size_t tailInMemory() const { return tail_.inMemory(); }
  // Writes the rest and the tree above it, once; returns the root BID.
  uint64_t finish(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                  ndb::NodeDatabase& database);

  bool finished() const { return finished_; }
  uint32_t rowCount() const { return rows_; }

 private:
  // Writes every full block of the tail.
  void writeTailBlocks(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                       ndb::NodeDatabase& database);

  uint64_t folderId_;
  SpilledBytes head_;                // the payload's first block (header included)
  SpilledBytes tail_;                // bytes after the blocks already written
  std::vector<uint64_t> bids_;       // the data blocks written after the first
  std::vector<uint64_t> groupBids_;  // XBLOCKs already written by finish
  uint64_t headBid_ = 0;
  uint64_t tailBid_ = 0;
  uint32_t rows_ = 0;
  uint64_t rootBid_ = 0;
  bool finished_ = false;
};

// The row of a message and of an appointment, properties encoded. A
// message's row carries its class, subject, sender, time, flags, attachment
// flag and To line; not its body, which the message itself holds, so that
// the file does not carry every body twice.
struct MessageRecord;
struct EventRecord;
class NamedPropertyMap;
Bytes buildMessageRow(uint64_t itemId, const MessageRecord& message);
Bytes buildAppointmentRow(uint64_t itemId, const EventRecord& event, NamedPropertyMap& names);

}  // namespace pst_writer
