// The node database: hands out NIDs and BIDs and remembers every node and
// every written block. Nothing is read back from the file; these registries
// are the writer's only memory of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ndb/block_registry.h"
#include "ndb/ids.h"
#include "ndb/node_registry.h"

namespace pst_writer::ndb {

// Allocation counters for the file header at close: values above every
// identifier in the file, from which a later program can go on numbering.
struct HeaderCounters {
  uint64_t bidNextB = 0;  // next block BID
  uint64_t bidNextP = 0;  // next page BID (pages share the block counter)
  uint32_t dwUnique = 0;  // grows with every change of the registries
  // per node type: the next nidIndex, above every index in use and every
  // reserved one, and at least the file format's starting value of the type
  std::array<uint32_t, 32> rgnid{};
};

class NodeDatabase {
 public:
  NodeDatabase() = default;
  NodeDatabase(const NodeDatabase&) = delete;
  NodeDatabase& operator=(const NodeDatabase&) = delete;

  // (nextBidIndex << 2) | (internal ? 2 : 0); the counter then grows by one.
  uint64_t newBid(bool internal);

  // A new node {NID, 0, 0, nidParent} of the given type (low 5 bits count),
  // registered. The NID comes from the counter (from kFirstNidIndex on, so
  // the first folder is 0x8002), passing over every index
  // whose NID is reserved or registered (and, for a folder, whose table
  // nodes would be). Throws PSTWriterException when the 27-bit index space
  // is used up.
  Node createNode(uint32_t nidType, uint32_t nidParent);

  // Registers node under node.nid, replacing any record of that NID.
  void updateNode(const Node& node);
  std::optional<Node> findNode(uint32_t nid) const;

  // Registers {bid, ib, cb} under bid, replacing any record of that BID.
  // A cb above 8176, or a BID far beyond the counter, is refused with
  // PSTWriterException.
  BlockRecord addBlock(uint64_t bid, uint64_t ib, uint64_t cb);
  std::optional<BlockRecord> findBlock(uint64_t bid) const;

  // Every registered node, visited in ascending NID order.
  const NodeRegistry& nodes() const { return nodes_; }
  // In ascending BID order.
  const BlockRegistry& blocks() const { return blocks_; }

  uint64_t nextBidIndex() const { return nextBidIndex_; }

  // Keeps the registries' older records in file (ChunkedVector::spillTo).
  void spillTo(SpillFile* file) {
    spill_ = file;
    nodes_.spillTo(file);
    blocks_.spillTo(file);
  }
  // The spill file given, or null: for the B-trees' lists of pages at close.
  SpillFile* spillFile() const { return spill_; }

  // The header's bidNextB, bidNextP, dwUnique and rgnid as they stand now.
  HeaderCounters headerCounters() const;

 private:
  bool nidTaken(uint32_t nid) const;

  uint32_t nextNidIndex_ = kFirstNidIndex;
  uint64_t nextBidIndex_ = 1;
  NodeRegistry nodes_;
  BlockRegistry blocks_;
  uint64_t changes_ = 0;
  uint32_t highestNidIndex_ = 0;
  SpillFile* spill_ = nullptr;
};

}  // namespace pst_writer::ndb
