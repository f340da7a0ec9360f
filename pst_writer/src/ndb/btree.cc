/*
 * Writes each B-tree from the bottom up in one pass over a registry. writeNbt and writeBbt
 * serialise records into fixed-size entries and feed them to a TreeWriter, which packs them into
 * leaves and keeps a ChildRef for every page written. finish then turns those references into
 * entries of the next level until a single page, the root, is left. Keys must arrive in ascending
 * order, since nothing here sorts them, and records added after the pass are not in the tree.
 */
#include "ndb/btree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "chunked_vector.h"

#include "ndb/block.h"
#include "ndb/block_allocator.h"
#include "ndb/crc32.h"
#include "ndb/file_writer.h"

namespace pst_writer::ndb {
namespace {

constexpr size_t kCEntOffset = 488;
constexpr size_t kCEntMaxOffset = 489;
constexpr size_t kCbEntOffset = 490;
constexpr size_t kCLevelOffset = 491;
constexpr size_t kPtypeOffset = 496;
constexpr size_t kSigOffset = 498;
constexpr size_t kCrcOffset = 500;
constexpr size_t kBidOffset = 504;
// The CRC stops where the trailer begins, so the signature at 498 can be replaced after the CRC
// has been computed.
constexpr size_t kCrcCovered = 496;

// A page as seen from the level above: its first key, BID and offset.
struct ChildRef {
  uint64_t key;
  uint64_t bid;
  uint64_t ib;
};

// Writes the pages of one tree as their entries arrive.
class TreeWriter {
 public:
  TreeWriter(uint8_t cbEnt, size_t leafCapacity, uint8_t ptype, NodeDatabase& db,
             BlockAllocator& allocator, FileWriter& file)
      : cbEnt_(cbEnt),
        leafCapacity_(leafCapacity),
        ptype_(ptype),
        db_(db),
        allocator_(allocator),
        file_(file) {
    entries_.reserve(kBTreeEntryArea);
    children_.spillTo(db.spillFile());
  }

  // One leaf entry of cbEnt bytes, in ascending key order.
  void add(uint64_t key, const uint8_t* entry) {
    if (entries_.empty()) firstKey_ = key;
    entries_.insert(entries_.end(), entry, entry + cbEnt_);
    // A leaf goes out the moment it is full. Exactly 15 node entries therefore make one leaf, with
    // no empty one after it.
    if (entries_.size() == leafCapacity_ * cbEnt_) flushLeaf();
  }

  BTreeSummary finish() {
    // Writes the partly filled last leaf, or one empty leaf with key 0 when no entry came, so that
    // there is a root in either case.
    if (!entries_.empty() || children_.empty()) flushLeaf();
    uint8_t level = 0;
    // Each round replaces the references by those of the level above. For 1000 blocks, 50 leaves
    // lead to 3 pages at level 1 (20, 20 and 10 entries) and a root at level 2, 54 pages in all.
    while (children_.size() > 1) {
      ++level;
      Children parents;
      parents.spillTo(db_.spillFile());
      std::vector<uint8_t> entries;
      // Read only: a child spilled to the file is read back, not kept.
      const Children& children = children_;
      for (size_t first = 0; first < children.size(); first += kBtCapacity) {
        const size_t n = std::min(kBtCapacity, children.size() - first);
        entries.assign(n * kBtEntrySize, 0);
        // A page is known to its parent by the smallest key beneath it, which is the key of its
        // first child.
        const uint64_t firstKey = children[first].key;
        for (size_t j = 0; j < n; ++j) {
          const ChildRef child = children[first + j];
          putU64(entries.data() + j * kBtEntrySize, child.key);
          putU64(entries.data() + j * kBtEntrySize + 8, child.bid);
          putU64(entries.data() + j * kBtEntrySize + 16, child.ib);
        }
        parents.push_back(writePage(entries, kBtEntrySize, level, firstKey));
      }
      children_ = std::move(parents);
    }
    const ChildRef root = std::as_const(children_)[0];
    return BTreeSummary{PageRef{root.bid, root.ib}, pages_, level};
  }

 private:
  void flushLeaf() {
    children_.push_back(writePage(entries_, cbEnt_, 0, entries_.empty() ? 0 : firstKey_));
    entries_.clear();
  }

  ChildRef writePage(std::span<const uint8_t> entries, uint8_t cbEnt, uint8_t level,
                     uint64_t firstKey) {
    // The order matters: the BID goes into the page and its CRC-independent trailer, the offset is
    // known once space is allocated, and the signature needs both, so it is set just before the
    // write.
    const uint64_t bid = db_.newBid(true);
    std::vector<uint8_t> page = buildBTreePage(entries, cbEnt, level, ptype_, bid);
    const uint64_t ib = allocator_.offsetOf(allocator_.allocate(kBTreePageSize, kBTreePageSize));
    putU16(page.data() + kSigOffset, computeSig(ib, bid));
    file_.writeAt(ib, page);
    ++pages_;
    return ChildRef{firstKey, bid, ib};
  }

  uint8_t cbEnt_;
  size_t leafCapacity_;
  uint8_t ptype_;
  NodeDatabase& db_;
  BlockAllocator& allocator_;
  FileWriter& file_;
  std::vector<uint8_t> entries_;  // of the leaf being filled
  uint64_t firstKey_ = 0;
  // The pages of the level below the one being built.
  using Children = ChunkedVector<ChildRef>;
  Children children_;
  size_t pages_ = 0;
};

}  // namespace

std::vector<uint8_t> buildBTreePage(std::span<const uint8_t> entries, uint8_t cbEnt, uint8_t cLevel,
                                    uint8_t ptype, uint64_t bid) {
  if (entries.size() > kBTreeEntryArea) {
    throw std::runtime_error("BTree page entries exceed data area capacity");
  }
  std::vector<uint8_t> page(kBTreePageSize, 0);
  if (!entries.empty()) std::memcpy(page.data(), entries.data(), entries.size());
  // The count is derived from the byte length, so entries must be a whole number of cbEnt. The
  // test for 0 avoids a division by zero. For 24-byte entries the maximum is 488 / 24 = 20.
  page[kCEntOffset] = cbEnt == 0 ? 0 : static_cast<uint8_t>(entries.size() / cbEnt);
  page[kCEntMaxOffset] = cbEnt == 0 ? 0 : static_cast<uint8_t>(kBTreeEntryArea / cbEnt);
  page[kCbEntOffset] = cbEnt;
  page[kCLevelOffset] = cLevel;
  page[kPtypeOffset] = ptype;
  page[kPtypeOffset + 1] = ptype;
  // A provisional signature, as the page has no offset yet; writePage overwrites it.
  putU16(page.data() + kSigOffset, static_cast<uint16_t>(bid));
  putU32(page.data() + kCrcOffset, computeCrc32(page.data(), kCrcCovered, 0));
  putU64(page.data() + kBidOffset, bid);
  return page;
}

BTreeSummary writeNbt(NodeDatabase& db, BlockAllocator& allocator, FileWriter& file) {
  TreeWriter tree(kNbtEntrySize, kNbtLeafCapacity, kPtypeNbt, db, allocator, file);
  // One buffer serves all nodes because add copies it. Bytes 28 to 31 are not written below and
  // stay zero.
  uint8_t entry[kNbtEntrySize] = {};
  db.nodes().forEachInOrder([&](const Node& node) {
    putU64(entry, node.nid);
    putU64(entry + 8, node.bidData);
    putU64(entry + 16, node.bidSub);
    putU32(entry + 24, node.nidParent);
    tree.add(node.nid, entry);
  });
  return tree.finish();
}

BTreeSummary writeBbt(NodeDatabase& db, BlockAllocator& allocator, FileWriter& file) {
  TreeWriter tree(kBbtEntrySize, kBbtLeafCapacity, kPtypeBbt, db, allocator, file);
  // Reused for each block as in writeNbt; bytes 20 to 23 stay zero.
  uint8_t entry[kBbtEntrySize] = {};
  // The registry iterates in ascending BID order already.
  for (const auto& [bid, block] : db.blocks()) {
    putU64(entry, bid);
    putU64(entry + 8, block.ib);
    // Fits 16 bits, as a block holds at most 8176 data bytes.
    putU16(entry + 16, static_cast<uint16_t>(block.cb));
    putU16(entry + 18, 1);
    tree.add(bid, entry);
  }
  return tree.finish();
}

}  // namespace pst_writer::ndb
