// One folder's row block, written while items are added: the payload (tag
// "LTPC", folder id, row count, then the rows) is cut into 8176-byte data
// blocks as it grows, and only the first block, which holds the row count,
// and the last, partial one stay in memory until the folder is finished.
// A finished payload of one block is a private block (internal BID, encoded
// data); a longer one is a tree of data blocks under XBLOCKs.
#pragma once

#include <cstdint>
#include <vector>

#include "ltp/bytes.h"
#include "ndb/storage_fwd.h"

namespace pst_writer {

class RowStream {
 public:
  explicit RowStream(uint64_t folderId);

  // Makes room for a row of rowSize bytes, so that append cannot fail.
  void reserve(size_t rowSize);
  // Buffers one encoded row (nothing is written here). Call reserve first.
  void append(const Bytes& row) noexcept;
  // Writes every full block that is buffered beyond the first one. On a
  // failure the bytes stay buffered and the stream stays consistent.
  void writeFullBlocks(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                       ndb::NodeDatabase& database);
  bool hasFullBlocks() const;
  // Writes the rest and the tree above it, once; returns the root BID.
  uint64_t finish(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                  ndb::NodeDatabase& database);

  bool finished() const { return finished_; }
  uint32_t rowCount() const { return rows_; }

 private:
  uint64_t folderId_;
  Bytes head_;                       // the payload's first block (header included)
  Bytes tail_;                       // bytes after the blocks already written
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
