// Every node by NID. Nodes mostly arrive in ascending NID order (the node
// counter only grows), so they are kept in an ascending array of 16-byte
// records, found by binary search and visited in NID order without a sort.
// A node that arrives below the highest NID so far (a folder's table nodes,
// the fixed nodes written at close), or whose BIDs do not fit the packed
// record, is kept whole in an ordered map beside the array. The NID of every
// 1,024th record is kept in memory too, so that a search reads one stretch of
// the array, not chunks all over it from the spill file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "chunked_vector.h"

namespace pst_writer::ndb {

struct Node {
  uint32_t nid = 0;
  uint64_t bidData = 0;  // data block or root of the data tree; 0 while none
  uint64_t bidSub = 0;   // subnode tree (SLBLOCK or SIBLOCK); 0 for none
  uint32_t nidParent = 0;
};

class NodeRegistry {
 public:
  // Registers node under node.nid, replacing any record of that NID.
  void put(const Node& node);
  std::optional<Node> find(uint32_t nid) const;
  bool contains(uint32_t nid) const;
  size_t size() const { return count_; }
  // Keeps the older records in file (ChunkedVector::spillTo).
  void spillTo(SpillFile* file) { packed_.spillTo(file); }

  // Calls visit(const Node&) for every node in ascending NID order.
  template <class Visit>
  void forEachInOrder(Visit visit) const {
    auto aside = aside_.begin();
    for (size_t i = 0; i < packed_.size(); ++i) {
      const Packed& p = packed_[i];
      while (aside != aside_.end() && aside->first < p.nid) visit((aside++)->second);
      if (p.data != kAsideMark) visit(unpack(p));
    }
    while (aside != aside_.end()) visit((aside++)->second);
  }

 private:
  // BIDs are kept as bid >> 1 (bit 0 of a BID is always clear);
  // kAsideMark in data means the node lives in aside_.
  struct Packed {
    uint32_t nid = 0;
    uint32_t parent = 0;
    uint32_t data = 0;
    uint32_t sub = 0;
  };
  static constexpr uint32_t kAsideMark = UINT32_MAX;

  static bool packs(const Node& node);
  static Packed pack(const Node& node);
  static Node unpack(const Packed& p);
  // Index of the packed record of nid, or packed_.size().
  size_t indexOf(uint32_t nid) const;

  static constexpr size_t kStretch = 1024;

  ChunkedVector<Packed> packed_;       // ascending nid
  std::vector<uint32_t> stretchNids_;  // packed_[k * kStretch].nid, for every k
  std::map<uint32_t, Node> aside_;
  size_t count_ = 0;
};

}  // namespace pst_writer::ndb
