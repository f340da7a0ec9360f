#pragma once
// Writing a heap-on-node as the data of a node: the values kept outside the heap as the node's
// subnodes, and the heap image as the node's data tree.

#include <cstdint>
#include <vector>

#include "ltp/heap_on_node.h"
#include "ndb/storage_fwd.h"
#include "ndb/subnode.h"

namespace pst_writer {

/// What a node's record (or a subnode's SLENTRY) takes: its data BID and its subnode-tree BID
/// (0 when it has no subnodes).
struct NodeBlocks {
  std::uint64_t bidData = 0;
  std::uint64_t bidSub = 0;
};

/// The heap image written as a data tree (not internal), heap block i in data block i: its root
/// BID and the image's size. A heap of many blocks is written a block at a time.
struct HeapImageBlocks {
  std::uint64_t bid = 0;
  std::uint64_t size = 0;
};
HeapImageBlocks writeHeapImage(const HeapOnNode& heap, ndb::BlockAllocator& allocator,
                               ndb::FileWriter& file, ndb::NodeDatabase& db);

/// Writes each value that `heap` keeps outside the heap as a data tree (not internal), but for
/// those already written, and returns their subnode entries, in the heap's order (bidSub 0). For
/// callers that build the node's subnode tree themselves; writeHeapNode does all of it.
std::vector<ndb::SubnodeEntry> writeHeapSubnodes(const HeapOnNode& heap,
                                                 ndb::BlockAllocator& allocator,
                                                 ndb::FileWriter& file, ndb::NodeDatabase& db);

/// Writes a heap as one node's data, in this order: the values kept outside the heap (data
/// trees), the subnode tree of those entries together with `otherSubnodes` (the caller's own
/// subnodes of the node, such as a message's attachments and tables; the NIDs must differ), and
/// last the heap image as a data tree (not internal), heap block i in data block i. A heap with
/// no such values and no other subnodes gets bidSub 0, so its blocks are exactly those of
/// writeDataTree(heap.serialize()).
NodeBlocks writeHeapNode(const HeapOnNode& heap, ndb::BlockAllocator& allocator,
                         ndb::FileWriter& file, ndb::NodeDatabase& db,
                         std::vector<ndb::SubnodeEntry> otherSubnodes = {});

}  // namespace pst_writer
