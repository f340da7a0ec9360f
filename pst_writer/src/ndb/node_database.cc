#include "ndb/node_database.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "errors.h"
#include "ndb/block.h"
#include "ndb/ids.h"

namespace pst_writer::ndb {
namespace {

// Table-node types derived from a folder's NID.
constexpr uint32_t kFolderTableTypes[] = {kNidTypeHierarchyTable, kNidTypeContentsTable,
                                          kNidTypeAssocContentsTable, kNidTypeSearchContentsTable};

bool isFolderType(uint32_t type) {
  return type == kNidTypeNormalFolder || type == kNidTypeSearchFolder;
}

// The file format's starting nidIndex of each node type in a fresh file.
uint32_t startingIndex(uint32_t type) {
  switch (type) {
    case kNidTypeSearchFolder:
      return 0x4000;
    case kNidTypeNormalMessage:
      return 0x10000;
    case kNidTypeAssocMessage:
      return 0x8000;
    default:
      return 0x400;
  }
}

// How far past the counter a registered BID index may lie.
constexpr uint64_t kMaxBidLead = 1u << 20;

}  // namespace

uint64_t NodeDatabase::newBid(bool internal) {
  const uint64_t bid = makeBid(nextBidIndex_, internal);
  ++nextBidIndex_;
  ++changes_;
  return bid;
}

bool NodeDatabase::nidTaken(uint32_t nid) const {
  return isReservedNid(nid) || nodes_.contains(nid);
}

Node NodeDatabase::createNode(uint32_t type, uint32_t nidParent) {
  type &= kNidTypeMask;
  for (;;) {
    if (nextNidIndex_ > kLargestNidIndex) {
      throw PSTWriterException("node identifiers exhausted: more than " +
                               std::to_string(kLargestNidIndex) + " nodes");
    }
    const uint32_t index = nextNidIndex_++;
    const uint32_t nid = makeNid(index, type);
    bool blocked = nidTaken(nid);
    if (!blocked && isFolderType(type)) {
      for (uint32_t t : kFolderTableTypes) blocked = blocked || nidTaken(makeNid(index, t));
    }
    if (blocked) continue;
    Node node{nid, 0, 0, nidParent};
    updateNode(node);
    return node;
  }
}

void NodeDatabase::updateNode(const Node& node) {
  nodes_.put(node);
  highestNidIndex_ = std::max(highestNidIndex_, nidIndex(node.nid));
  ++changes_;
}

std::optional<Node> NodeDatabase::findNode(uint32_t nid) const { return nodes_.find(nid); }

BlockRecord NodeDatabase::addBlock(uint64_t bid, uint64_t ib, uint64_t cb) {
  // The block B-tree keeps cb in 16 bits, and no block holds more than 8176.
  if (cb > kMaxBlockData) {
    throw PSTWriterException("block " + std::to_string(bid) + " of " + std::to_string(cb) +
                             " data bytes exceeds the block limit of " +
                             std::to_string(kMaxBlockData));
  }
  // Registered BIDs come from newBid; a stray one far past the counter would
  // make the flat registry huge.
  if ((bid >> 2) > nextBidIndex_ + kMaxBidLead) {
    throw PSTWriterException("block " + std::to_string(bid) + " was never handed out");
  }
  BlockRecord record{bid, ib, cb};
  blocks_.put(record);
  ++changes_;
  return record;
}

std::optional<BlockRecord> NodeDatabase::findBlock(uint64_t bid) const { return blocks_.find(bid); }

HeaderCounters NodeDatabase::headerCounters() const {
  HeaderCounters out;
  // Blocks and pages share one counter, so both next values are the same.
  out.bidNextB = makeBid(nextBidIndex_, false);
  out.bidNextP = out.bidNextB;
  // At least 2: the creation header carried 1.
  out.dwUnique = static_cast<uint32_t>(std::clamp<uint64_t>(changes_ + 1, 2, UINT32_MAX));
  uint32_t above = std::max(nextNidIndex_, highestNidIndex_ + 1);
  for (uint32_t nid : reservedNids()) above = std::max(above, nidIndex(nid) + 1);
  above = std::min(above, kLargestNidIndex);
  for (uint32_t t = 0; t < out.rgnid.size(); ++t) {
    out.rgnid[t] = std::max(above, startingIndex(t));
  }
  return out;
}

}  // namespace pst_writer::ndb
