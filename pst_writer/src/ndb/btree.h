// The node B-tree (NBT) and block B-tree (BBT): page images built from the
// node database's registries, grown to as many levels as the registries
// need, and their placement in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ndb/node_database.h"
#include "ndb/storage_fwd.h"

namespace pst_writer::ndb {

inline constexpr size_t kBTreePageSize = 512;
inline constexpr size_t kBTreeEntryArea = 488;
inline constexpr uint8_t kPtypeBbt = 0x80;
inline constexpr uint8_t kPtypeNbt = 0x81;
inline constexpr uint8_t kNbtEntrySize = 32;    // NBTENTRY
inline constexpr uint8_t kBbtEntrySize = 24;    // BBTENTRY
inline constexpr uint8_t kBtEntrySize = 24;     // BTENTRY of a page above the leaves
inline constexpr size_t kNbtLeafCapacity = 15;  // 488 / 32
inline constexpr size_t kBbtLeafCapacity = 20;  // 488 / 24
inline constexpr size_t kBtCapacity = 20;       // 488 / 24

// One 512-byte page: entries packed from offset 0, cEnt, cEntMax, cbEnt,
// cLevel, then the trailer {ptype, ptype, wSig = low 16 bits of bid until
// placed, dwCRC over bytes 0-495, bid}. Throws std::runtime_error
// "BTree page entries exceed data area capacity" for more than 488 bytes.
std::vector<uint8_t> buildBTreePage(std::span<const uint8_t> entries, uint8_t cbEnt, uint8_t cLevel,
                                    uint8_t ptype, uint64_t bid);

struct PageRef {
  uint64_t bid = 0;
  uint64_t ib = 0;
};

// What writing a tree gave: its root for the header, the number of pages and
// the root's cLevel (0 when the root is a leaf).
struct BTreeSummary {
  PageRef root;
  size_t pages = 0;
  uint8_t rootLevel = 0;
};

// Builds and writes the node B-tree (entries in ascending NID order) or the
// block B-tree (ascending BID order) straight from the registries, one page
// at a time: the leaves in key order as each fills, then each level above
// them, the root last (a single leaf is the root; an empty registry gives one
// empty leaf). Every page takes its BID from db.newBid(true) and 512 bytes at
// a 512-byte boundary from the allocator in that order, with wSig =
// computeSig(ib, bid); a page above the leaves names each child by its first
// key, BID and offset. Only one page and the references to the pages of the
// level being built are held in memory.
BTreeSummary writeNbt(NodeDatabase& db, BlockAllocator& allocator, FileWriter& file);
BTreeSummary writeBbt(NodeDatabase& db, BlockAllocator& allocator, FileWriter& file);

}  // namespace pst_writer::ndb
