#include "ndb/node_registry.h"

#include <algorithm>

#include "container_growth.h"

namespace pst_writer::ndb {

namespace {
// A BID packs when bit 0 is clear and bid >> 1 is below the aside mark.
bool bidPacks(uint64_t bid) { return (bid & 1) == 0 && (bid >> 1) < UINT32_MAX; }
}  // namespace

bool NodeRegistry::packs(const Node& node) {
  return bidPacks(node.bidData) && bidPacks(node.bidSub);
}

NodeRegistry::Packed NodeRegistry::pack(const Node& node) {
  return Packed{node.nid, node.nidParent, static_cast<uint32_t>(node.bidData >> 1),
                static_cast<uint32_t>(node.bidSub >> 1)};
}

Node NodeRegistry::unpack(const Packed& p) {
  return Node{p.nid, static_cast<uint64_t>(p.data) << 1, static_cast<uint64_t>(p.sub) << 1,
              p.parent};
}

size_t NodeRegistry::indexOf(uint32_t nid) const {
  // Nodes mostly arrive above every NID so far, or are the last one again:
  // neither needs a search through older records.
  if (packed_.empty() || packed_.back().nid < nid) return packed_.size();
  if (packed_.back().nid == nid) return packed_.size() - 1;
  // The stretch that would hold nid: the last one that starts at or below it.
  const auto above = std::upper_bound(stretchNids_.begin(), stretchNids_.end(), nid);
  if (above == stretchNids_.begin()) return packed_.size();
  const auto stretch = static_cast<size_t>(above - stretchNids_.begin()) - 1;
  size_t low = stretch * kStretch;
  size_t high = std::min(packed_.size(), low + kStretch);
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (packed_[mid].nid < nid) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < packed_.size() && packed_[low].nid == nid ? low : packed_.size();
}

void NodeRegistry::put(const Node& node) {
  const size_t at = indexOf(node.nid);
  if (at < packed_.size()) {
    Packed p = packed_[at];
    if (packs(node)) {
      if (p.data == kAsideMark) aside_.erase(node.nid);
      p = pack(node);
    } else {
      aside_[node.nid] = node;
      p.data = kAsideMark;
    }
    packed_.set(at, p);
    return;
  }
  // Beyond the highest NID so far: appended. (A node kept aside only lies
  // below it, since the highest only grows.)
  if (packed_.empty() || packed_.back().nid < node.nid) {
    packed_.reserveOneMore();
    const bool opensStretch = packed_.size() % kStretch == 0;
    if (opensStretch) reserveFor(stretchNids_, stretchNids_.size() + 1);
    if (packs(node)) {
      packed_.push_back(pack(node));
    } else {
      aside_[node.nid] = node;
      packed_.push_back(Packed{node.nid, 0, kAsideMark, 0});
    }
    if (opensStretch) stretchNids_.push_back(node.nid);  // within the capacity reserved above
    ++count_;
    return;
  }
  const auto [it, inserted] = aside_.insert_or_assign(node.nid, node);
  if (inserted) ++count_;
}

std::optional<Node> NodeRegistry::find(uint32_t nid) const {
  const size_t at = indexOf(nid);
  if (at < packed_.size() && packed_[at].data != kAsideMark) return unpack(packed_[at]);
  auto it = aside_.find(nid);
  if (it == aside_.end()) return std::nullopt;
  return it->second;
}

bool NodeRegistry::contains(uint32_t nid) const {
  return indexOf(nid) < packed_.size() || aside_.count(nid) != 0;
}

}  // namespace pst_writer::ndb
