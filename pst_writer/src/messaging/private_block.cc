#include "messaging/private_block.h"

#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "ndb/node_database.h"

namespace pst_writer {

namespace {
// A payload of one block: an internal BID, its data encoded.
PrivateBlockRef writeOneBlock(ByteView payload, ndb::BlockAllocator& allocator,
                              ndb::FileWriter& file, ndb::NodeDatabase& database) {
  Bytes stored(payload.begin(), payload.end());
  ndb::permuteEncode(stored);
  const uint64_t bid = database.newBid(true);
  const ndb::BlockRecord record = ndb::writeBlock(stored, bid, allocator, file, database);
  return {bid, record.ib};
}

PrivateBlockRef treeRef(uint64_t bid, const ndb::NodeDatabase& database) {
  const auto record = database.findBlock(bid);
  return {bid, record ? record->ib : 0};
}
}  // namespace

PrivateBlockRef writePrivatePayload(const Bytes& payload, ndb::BlockAllocator& allocator,
                                    ndb::FileWriter& file, ndb::NodeDatabase& database) {
  if (payload.size() > ndb::kMaxBlockData) {
    return treeRef(ndb::writeDataTree(payload, false, allocator, file, database), database);
  }
  return writeOneBlock(payload, allocator, file, database);
}

PrivateBlockRef finishPrivatePayload(ndb::DataTreeWriter& tree, ndb::BlockAllocator& allocator,
                                     ndb::FileWriter& file, ndb::NodeDatabase& database) {
  if (tree.unwritten()) return writeOneBlock(tree.pending(), allocator, file, database);
  return treeRef(tree.finish(false), database);
}

}  // namespace pst_writer
