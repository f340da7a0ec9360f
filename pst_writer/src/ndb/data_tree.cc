#include "ndb/data_tree.h"

#include <algorithm>
#include <array>
#include <string>

#include "errors.h"
#include "ndb/block.h"
#include "ndb/block_allocator.h"
#include "ndb/file_writer.h"

namespace pst_writer::ndb {
namespace {

constexpr uint8_t kXBlockType = 0x01;
constexpr size_t kXBlockHeaderSize = 8;

// Allocates the block's space and fills the block in place in the file's
// buffer (in a local image when the space is not buffered), storing the data
// encoded or as it is; then registers it.
BlockRecord placeBlock(std::span<const uint8_t> data, bool encode, uint64_t bid,
                       BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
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
    std::array<uint8_t, kMaxBlockSize> local;
    fillDataBlock(std::span<uint8_t>(local.data(), total), data, encode, bid, ib);
    file.writeAt(ib, local.data(), total);
  }
  return db.addBlock(bid, ib, data.size());
}

uint64_t writeSingleBlock(std::span<const uint8_t> payload, bool internal,
                          BlockAllocator& allocator, FileWriter& file, NodeDatabase& db) {
  const uint64_t bid = db.newBid(internal);
  return placeBlock(payload, !internal, bid, allocator, file, db).bid;
}

}  // namespace

BlockRecord writeBlock(std::span<const uint8_t> stored, uint64_t bid, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db) {
  return placeBlock(stored, false, bid, allocator, file, db);
}

uint64_t writeDataTree(std::span<const uint8_t> payload, bool internal, BlockAllocator& allocator,
                       FileWriter& file, NodeDatabase& db) {
  const uint64_t n = payload.size();
  if (n > kMaxDataTreePayload) {
    throw PSTWriterException("payload of " + std::to_string(n) +
                             " bytes is too large: a data tree holds at most " +
                             std::to_string(kMaxDataTreePayload) + " bytes");
  }
  if (n <= kMaxBlockData) return writeSingleBlock(payload, internal, allocator, file, db);
  if (internal) {
    throw PSTWriterException("internal block of " + std::to_string(n) +
                             " bytes exceeds the block limit of " + std::to_string(kMaxBlockData));
  }
  const uint64_t chunks = (n + kMaxBlockData - 1) / kMaxBlockData;
  if (chunks > kMaxXBlockEntries * kMaxXBlockEntries) {
    throw PSTWriterException("payload of " + std::to_string(n) +
                             " bytes needs more data blocks than an XXBLOCK addresses");
  }
  std::vector<uint64_t> bids;
  bids.reserve(chunks);
  for (uint64_t off = 0; off < n; off += kMaxBlockData) {
    const uint64_t len = std::min<uint64_t>(kMaxBlockData, n - off);
    bids.push_back(writeSingleBlock(payload.subspan(off, len), false, allocator, file, db));
  }
  if (bids.size() <= kMaxXBlockEntries) {
    return writeXBlock(bids, 1, static_cast<uint32_t>(n), allocator, file, db);
  }
  std::vector<uint64_t> xblocks;
  for (size_t first = 0; first < bids.size(); first += kMaxXBlockEntries) {
    const size_t count = std::min(kMaxXBlockEntries, bids.size() - first);
    const uint64_t bytes =
        std::min<uint64_t>(static_cast<uint64_t>(count) * kMaxBlockData, n - first * kMaxBlockData);
    xblocks.push_back(writeXBlock(std::span<const uint64_t>(bids).subspan(first, count), 1,
                                  static_cast<uint32_t>(bytes), allocator, file, db));
  }
  return writeXBlock(xblocks, 2, static_cast<uint32_t>(n), allocator, file, db);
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
  return writeDataTree(image, true, allocator, file, db);
}

}  // namespace pst_writer::ndb
