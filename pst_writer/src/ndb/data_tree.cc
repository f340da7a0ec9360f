/*
 * Stores a payload as one block when it fits, otherwise as a tree of data blocks under one or two
 * levels of XBLOCKs, and returns the BID of the top. DataTreeWriter cuts the bytes into full
 * blocks, collects their BIDs and lets finish build the levels above. An XBLOCK is itself stored
 * through writeDataTree as an internal payload, which takes the single-block path. All blocks end
 * up in placeBlock, which allocates, fills, writes and registers them, so children are in place
 * before the block that lists them.
 */
#include "ndb/data_tree.h"

#include <algorithm>
#include <array>
#include <string>

#include "container_growth.h"
#include "errors.h"
#include "ndb/block.h"
#include "ndb/block_allocator.h"
#include "ndb/file_writer.h"

namespace pst_writer::ndb {
namespace {

constexpr uint8_t kXBlockType = 0x01;
// Type, level, entry count and total length. With 8 bytes per BID, 1021 entries bring an image to
// 8 + 8168 = 8176 bytes, exactly one block's data.
constexpr size_t kXBlockHeaderSize = 8;

// Allocates the block's space and fills the block in place in the file's
// buffer (in a local image when the space is not buffered), storing the data
// encoded or as it is; then registers it.
BlockRecord placeBlock(std::span<const uint8_t> data, bool encode, uint64_t bid,
                       BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
  // Refused before allocating, because allocated space is not given back. The limit also keeps
  // total within the local image below.
  if (data.size() > kMaxBlockData) {
    throw PSTWriterException("block of " + std::to_string(data.size()) +
                             " bytes exceeds the block limit of " + std::to_string(kMaxBlockData));
  }
  const uint64_t total = blockTotalSize(data.size());
  const uint64_t ib = allocator.offsetOf(allocator.allocate(total, kBlockAlignment));
  const std::span<uint8_t> image = file.bufferedRange(ib, total);
  if (!image.empty()) {
    fillDataBlock(image, data, encode, bid, ib);
  } else {
    // Needs no initialising: fillDataBlock writes all total bytes, padding included.
    std::array<uint8_t, kMaxBlockSize> local;
    fillDataBlock(std::span<uint8_t>(local.data(), total), data, encode, bid, ib);
    file.writeAt(ib, local.data(), total);
  }
  // Comes last, so a failure while filling or writing leaves no record of the block.
  return db.addBlock(bid, ib, data.size());
}

uint64_t writeSingleBlock(std::span<const uint8_t> payload, bool internal,
                          BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
  const uint64_t bid = db.newBid(internal);
  // Data blocks are stored encoded, internal ones as they are. The same flag picks the kind of
  // BID, so the two agree.
  return placeBlock(payload, !internal, bid, allocator, file, db).bid;
}

std::string payloadTooLarge(uint64_t n) {
  return "payload of " + std::to_string(n) + " bytes is too large: a data tree holds at most " +
         std::to_string(kMaxDataTreePayload) + " bytes";
}

std::string internalTooLarge(uint64_t n) {
  return "internal block of " + std::to_string(n) + " bytes exceeds the block limit of " +
         std::to_string(kMaxBlockData);
}

std::string tooManyBlocks(uint64_t n) {
  return "payload of " + std::to_string(n) +
         " bytes needs more data blocks than an XXBLOCK addresses";
}

}  // namespace

BlockRecord writeBlock(std::span<const uint8_t> stored, uint64_t bid, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db) {
  // The bytes are already in stored form and the BID is the caller's, so nothing is encoded and no
  // new BID is drawn.
  return placeBlock(stored, false, bid, allocator, file, db);
}

uint64_t writeDataTree(std::span<const uint8_t> payload, bool internal, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db) {
  const uint64_t n = payload.size();
  if (n > kMaxDataTreePayload) throw PSTWriterException(payloadTooLarge(n));
  // This test precedes the one for internal, since an internal payload is acceptable as long as it
  // fits one block.
  if (n <= kMaxBlockData) return writeSingleBlock(payload, internal, allocator, file, db);
  if (internal) throw PSTWriterException(internalTooLarge(n));
  // Rounds up, so 8177 bytes count as two blocks. Checking here refuses the payload before any
  // block has been written.
  if ((n + kMaxBlockData - 1) / kMaxBlockData > kMaxXBlockEntries * kMaxXBlockEntries) {
    throw PSTWriterException(tooManyBlocks(n));
  }
  DataTreeWriter tree(allocator, file, db);
  tree.append(payload);
  return tree.finish(false);
}

void DataTreeWriter::writeFull(std::span<const uint8_t> chunk) {
  // Both calls happen with more bytes still waiting, so at least one further block must follow
  // this one. Reaching the limit with this block is therefore already too many.
  if (bids_.size() + 1 >= kMaxXBlockEntries * kMaxXBlockEntries) {
    throw PSTWriterException(tooManyBlocks(size_ + 1));
  }
  reserveFor(bids_, bids_.size() + 1);
  bids_.push_back(writeSingleBlock(chunk, false, allocator_, file_, db_));
}

void DataTreeWriter::append(std::span<const uint8_t> bytes) {
  // Tested before anything is taken, so a refused call leaves the writer as it was.
  if (size_ + bytes.size() > kMaxDataTreePayload) {
    throw PSTWriterException(payloadTooLarge(size_ + bytes.size()));
  }
  while (!bytes.empty()) {
    // A full chunk waits until another byte arrives. A payload of exactly 8176 bytes thus stays in
    // chunk_, and finish can store it as a single block without a tree. Appending 20000 bytes to
    // an empty writer sends out two blocks and keeps 3648 bytes.
    if (chunk_.size() == kMaxBlockData) {
      writeFull(chunk_);
      chunk_.clear();
    }
    // A whole chunk with bytes after it goes out without a copy.
    if (chunk_.empty() && bytes.size() > kMaxBlockData) {
      writeFull(bytes.first(kMaxBlockData));
      size_ += kMaxBlockData;
      bytes = bytes.subspan(kMaxBlockData);
      continue;
    }
    if (chunk_.capacity() < kMaxBlockData) chunk_.reserve(kMaxBlockData);
    const size_t take = std::min(bytes.size(), kMaxBlockData - chunk_.size());
    chunk_.insert(chunk_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    size_ += take;
    bytes = bytes.subspan(take);
  }
}

// Feeds the zeros through append in pieces of up to 256 bytes, so they are split into blocks like
// other data and the size limit is tested per piece.
void DataTreeWriter::appendZeros(size_t count) {
  static const std::array<uint8_t, 256> kZeros{};
  while (count > 0) {
    const size_t take = std::min(count, kZeros.size());
    append(std::span<const uint8_t>(kZeros.data(), take));
    count -= take;
  }
}

uint64_t DataTreeWriter::finish(bool internal) {
  // No block has gone out yet, so the whole payload, possibly empty, is in chunk_.
  if (bids_.empty()) return writeSingleBlock(chunk_, internal, allocator_, file_, db_);
  if (internal) throw PSTWriterException(internalTooLarge(size_));
  if (!chunk_.empty()) {
    // Room is made before the block is written, so push_back cannot fail for lack of memory and
    // lose the BID of a stored block.
    bids_.reserve(bids_.size() + 1);
    bids_.push_back(writeSingleBlock(chunk_, false, allocator_, file_, db_));
    chunk_.clear();
  }
  if (bids_.size() <= kMaxXBlockEntries) {
    return writeXBlock(bids_, 1, static_cast<uint32_t>(size_), allocator_, file_, db_);
  }
  std::vector<uint64_t> xblocks;
  for (size_t first = 0; first < bids_.size(); first += kMaxXBlockEntries) {
    const size_t count = std::min(kMaxXBlockEntries, bids_.size() - first);
    // All data blocks but the last are full, so a group covers count * 8176 bytes unless it is the
    // final one, which gets what remains. Three blocks with 20000 bytes left give min(24528,
    // 20000) = 20000.
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(count) * kMaxBlockData,
                                              size_ - first * kMaxBlockData);
    xblocks.push_back(writeXBlock(std::span<const uint64_t>(bids_).subspan(first, count), 1,
                                  static_cast<uint32_t>(bytes), allocator_, file_, db_));
  }
  // The top block lists the level 1 blocks in payload order and carries the length of the whole
  // payload.
  return writeXBlock(xblocks, 2, static_cast<uint32_t>(size_), allocator_, file_, db_);
}

std::vector<uint8_t> buildXBlock(std::span<const uint64_t> bids, uint8_t cLevel,
                                 uint32_t lcbTotal) {
  if (bids.size() > kMaxXBlockEntries) {
    throw PSTWriterException("XBLOCK of " + std::to_string(bids.size()) +
                             " entries exceeds the limit of " + std::to_string(kMaxXBlockEntries));
  }
  if (cLevel != 1 && cLevel != 2) {
    throw PSTWriterException("XBLOCK level must be 1 or 2, not " + std::to_string(cLevel));
  }
  std::vector<uint8_t> image(kXBlockHeaderSize + 8 * bids.size(), 0);
  image[0] = kXBlockType;
  image[1] = cLevel;
  putU16(image.data() + 2, static_cast<uint16_t>(bids.size()));
  putU32(image.data() + 4, lcbTotal);
  for (size_t i = 0; i < bids.size(); ++i)
    putU64(image.data() + kXBlockHeaderSize + 8 * i, bids[i]);
  return image;
}

uint64_t writeXBlock(std::span<const uint64_t> bids, uint8_t cLevel, uint32_t lcbTotal,
                     BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
  const std::vector<uint8_t> image = buildXBlock(bids, cLevel, lcbTotal);
  // Marked internal, so the BID list is stored unencoded. buildXBlock has limited the entries, and
  // an image too long for one block would be refused rather than split.
  return writeDataTree(image, true, allocator, file, db);
}

}  // namespace pst_writer::ndb
