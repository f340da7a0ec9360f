// The library's own list and row blocks: listed in the block B-tree, pointed
// at by no node. A payload that fits one block is written under an internal
// BID with its data encoded; a longer one becomes a tree of data blocks.
#pragma once

#include <cstdint>

#include "ltp/bytes.h"
#include "ndb/data_tree.h"
#include "ndb/storage_fwd.h"

namespace pst_writer {

struct PrivateBlockRef {
  uint64_t bid = 0;
  uint64_t ib = 0;  // offset of the block, or of the tree's root block
};

PrivateBlockRef writePrivatePayload(const Bytes& payload, ndb::BlockAllocator& allocator,
                                    ndb::FileWriter& file, ndb::NodeDatabase& database);
// The same for a payload appended to `tree` while it was made (see ndb::DataTreeWriter).
PrivateBlockRef finishPrivatePayload(ndb::DataTreeWriter& tree, ndb::BlockAllocator& allocator,
                                     ndb::FileWriter& file, ndb::NodeDatabase& database);

}  // namespace pst_writer
