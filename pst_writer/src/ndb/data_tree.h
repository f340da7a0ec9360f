// Writing a payload of any size as one data block or as a tree of data blocks
// under an XBLOCK (cLevel 1) or an XXBLOCK (cLevel 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ndb/node_database.h"
#include "ndb/storage_fwd.h"

namespace pst_writer::ndb {

// BIDs one XBLOCK or XXBLOCK holds: 8 + 8 x 1021 = 8176 bytes.
inline constexpr size_t kMaxXBlockEntries = 1021;
// The largest payload: lcbTotal is a 32-bit field.
inline constexpr uint64_t kMaxDataTreePayload = 0xFFFFFFFFULL;

// Writes stored (the bytes exactly as they go into the file) as one block
// under bid: allocates its space (64-byte aligned), computes the CRC, writes
// the block and registers it. Refuses more than kMaxBlockData bytes.
BlockRecord writeBlock(std::span<const uint8_t> stored, uint64_t bid, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db);

// Writes the payload and returns the BID for a node's bidData (or bidSub).
// Up to 8176 bytes: one block, permutation-encoded unless internal. More:
// data blocks of 8176 bytes (always encoded data blocks) under an XBLOCK, or
// under XBLOCKs under an XXBLOCK. The payload is not modified.
// Refused with PSTWriterException: a payload of 4 GiB or more, and an
// internal payload of more than 8176 bytes (an internal structure cannot be
// cut into data blocks).
uint64_t writeDataTree(std::span<const uint8_t> payload, bool internal, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db);
inline uint64_t writeDataTree(const std::vector<uint8_t>& payload, bool internal,
                              BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
  return writeDataTree(std::span<const uint8_t>(payload), internal, allocator, file, db);
}

// A payload written while it is made, so that a large one is never held
// whole: each full 8176-byte chunk becomes a data block once a byte follows
// it, and finish writes the rest and the XBLOCK or XXBLOCKs above. The blocks,
// their order and their BIDs are those that writeDataTree gives the whole
// payload. Holds at most one chunk and the BIDs of the blocks written. The
// limits of writeDataTree hold; past one, append throws PSTWriterException
// and what was written stays written.
class DataTreeWriter {
 public:
  DataTreeWriter(BlockAllocator& allocator, FileWriter& file, NodeDatabase& db)
      : allocator_(allocator), file_(file), db_(db) {}

  void append(std::span<const uint8_t> bytes);
  void appendZeros(size_t count);
  // Bytes appended so far.
  uint64_t size() const { return size_; }
  // True while nothing is written: the payload is then pending() alone.
  bool unwritten() const { return bids_.empty(); }
  std::span<const uint8_t> pending() const { return chunk_; }
  // Writes the rest and returns the root BID, as writeDataTree(payload,
  // internal) would. Call once.
  uint64_t finish(bool internal);

 private:
  // Writes a full chunk that more bytes follow.
  void writeFull(std::span<const uint8_t> chunk);

  BlockAllocator& allocator_;
  FileWriter& file_;
  NodeDatabase& db_;
  std::vector<uint8_t> chunk_;  // the bytes after the blocks written (at most kMaxBlockData)
  std::vector<uint64_t> bids_;  // the data blocks written
  uint64_t size_ = 0;
};

// The XBLOCK (cLevel 1) or XXBLOCK (cLevel 2) image:
// btype 0x01, cLevel, cEnt, lcbTotal, rgbid. At most 1021 BIDs.
std::vector<uint8_t> buildXBlock(std::span<const uint64_t> bids, uint8_t cLevel, uint32_t lcbTotal);

// Builds the XBLOCK or XXBLOCK image and writes it as an internal block.
uint64_t writeXBlock(std::span<const uint64_t> bids, uint8_t cLevel, uint32_t lcbTotal,
                     BlockAllocator& allocator, FileWriter& file, NodeDatabase& db);

}  // namespace pst_writer::ndb
