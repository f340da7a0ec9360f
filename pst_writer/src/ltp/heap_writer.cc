/*
 * Turns a finished heap into file blocks, passing one allocator, file and database through every
 * step. Values outside the heap go first, because the subnode tree needs their BIDs; the image
 * refers to them only by NID, so it can follow separately. The heap itself is only read.
 */
#include "ltp/heap_writer.h"

#include <utility>

#include "ndb/block_allocator.h"
#include "ndb/data_tree.h"
#include "ndb/file_writer.h"
#include "ndb/node_database.h"

namespace pst_writer {

std::vector<ndb::SubnodeEntry> writeHeapSubnodes(const HeapOnNode& heap,
                                                 ndb::BlockAllocator& allocator,
                                                 ndb::FileWriter& file, ndb::NodeDatabase& db) {
  std::vector<ndb::SubnodeEntry> entries;
  entries.reserve(heap.subnodes().size());
  for (const HeapSubnode& subnode : heap.subnodes()) {
    // A nonzero BID marks a value whose tree already exists and whose bytes() is empty.
    const std::uint64_t bid = subnode.bid != 0
                                  ? subnode.bid
                                  : ndb::writeDataTree(subnode.bytes(), false, allocator, file, db);
    entries.push_back(ndb::SubnodeEntry{subnode.nid, bid, 0});
  }
  return entries;
}

HeapImageBlocks writeHeapImage(const HeapOnNode& heap, ndb::BlockAllocator& allocator,
                               ndb::FileWriter& file, ndb::NodeDatabase& db) {
  if (heap.blockCount() == 1) {
    const Bytes image = heap.serialize();
    return {ndb::writeDataTree(image, false, allocator, file, db), image.size()};
  }
  ndb::DataTreeWriter tree(allocator, file, db);
  std::size_t left = heap.blockCount();
  heap.forEachBlockImage([&](ByteView image) {
    tree.append(image);
    // With 3 blocks the count reads 2, 1, 0: two are padded, the last keeps its length. Unpadded,
    // the next heap block would start inside this data block, breaking HID lookup.
    if (--left > 0) tree.appendZeros(kHeapBlockSize - image.size());  // every block but the last
  });
  const std::uint64_t size = tree.size();
  return {tree.finish(false), size};
}

NodeBlocks writeHeapNode(const HeapOnNode& heap, ndb::BlockAllocator& allocator,
                         ndb::FileWriter& file, ndb::NodeDatabase& db,
                         std::vector<ndb::SubnodeEntry> otherSubnodes) {
  std::vector<ndb::SubnodeEntry> entries = writeHeapSubnodes(heap, allocator, file, db);
  entries.insert(entries.end(), otherSubnodes.begin(), otherSubnodes.end());
  NodeBlocks blocks;
  if (!entries.empty()) {
    blocks.bidSub = ndb::writeSubnodeTree(std::move(entries), allocator, file, db);
  }
  // An unfilled reservation throws here, after the subnodes are written, so fill all beforehand.
  blocks.bidData = writeHeapImage(heap, allocator, file, db).bid;
  return blocks;
}

}  // namespace pst_writer
