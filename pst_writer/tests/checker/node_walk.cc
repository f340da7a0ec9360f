// Below the node B-tree: every node's data tree (XBLOCK, XXBLOCK), its heap
// (heap_layout.cc), its subnode tree (SLBLOCK, SIBLOCK) and its parent.
#include <algorithm>

#include "format.h"
#include "walker.h"

namespace pst_checker {
namespace {

constexpr unsigned kMaxSubnodeDepth = 8;
constexpr uint32_t kNidRootFolder = 0x122;

}  // namespace

uint8_t expectedClientSig(uint32_t nid) {
  if (nid == 0x21 || nid == 0x61) return 0xBC;
  switch (nid & 0x1F) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x08:
      return 0xBC;
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
      return 0x7C;
    default:
      return 0;
  }
}

void Walker::checkNodes() {
  for (const NodeInfo& n : report_.nodes) {
    const std::string ctx = "node " + hex(n.nid);
    if (n.bidData == 0) {
      problem(ctx + ": no data block (bidData 0)");
    } else {
      currentNode_ = &n;
      checkDataTree(n.bidData, ctx, n.nid, n.bidSub);
      currentNode_ = nullptr;
    }
    if (n.bidSub != 0) checkSubnodeTree(n.bidSub, ctx, 0);
    if (n.nidParent != 0) {
      auto it = std::lower_bound(report_.nodes.begin(), report_.nodes.end(), n.nidParent,
                                 [](const NodeInfo& a, uint32_t nid) { return a.nid < nid; });
      if (it == report_.nodes.end() || it->nid != n.nidParent) {
        problem(ctx + ": parent " + hex(n.nidParent) + " is not in the node B-tree");
      }
      // Readers build the folder tree in node order and take the first
      // folder that names the root folder as its parent for the root itself.
      if ((n.nid & 0x1F) == 0x02 && n.nidParent == kNidRootFolder && n.nid < kNidRootFolder) {
        problem(ctx + ": folder sorts before the root folder " + hex(kNidRootFolder) +
                " that holds it");
      }
    }
  }
}

void Walker::checkDataTree(uint64_t bid, const std::string& ctx, uint32_t nid, uint64_t bidSub) {
  uint64_t total = 0;
  const bool heap = expectedClientSig(nid) != 0 && header_.bCryptMethod <= 1;
  std::vector<std::vector<uint8_t>> leaves;
  if (bid & 2) ++report_.dataTrees;
  if (!walkDataTree(bid, ctx, -1, total, heap ? &leaves : nullptr)) return;
  if (heap && !leaves.empty()) {
    if (header_.bCryptMethod == 1) {
      for (auto& leaf : leaves) {
        for (uint8_t& b : leaf) b = permuteDecode(b);
      }
    }
    checkHeap(leaves, ctx, nid, bidSub);
  }
}

bool Walker::walkDataTree(uint64_t bid, const std::string& ctx, int expectLevel, uint64_t& total,
                          std::vector<std::vector<uint8_t>>* leaves) {
  const std::string name = ctx + ": block " + hex(bid);
  if (blocks_.count(bid) == 0) {
    problem(name + " is not in the block B-tree");
    return false;
  }
  auto data = storedBlock(image_, blocks_, bid);
  if (!data) return false;  // reported with the block
  if ((bid & 2) == 0) {
    if (expectLevel > 0) problem(name + ": a data block where an XBLOCK was expected");
    total += data->size();
    if (leaves != nullptr) leaves->push_back(std::move(*data));
    return true;
  }
  if (expectLevel == 0) {
    problem(name + ": an internal block where a data block was expected");
    return false;
  }
  if (data->size() < 8 || (*data)[0] != 0x01) {
    problem(name + ": internal block is not an XBLOCK (btype " +
            (data->empty() ? std::string("none") : hex((*data)[0])) + ")");
    return false;
  }
  const int cLevel = (*data)[1];
  if (cLevel != 1 && cLevel != 2) {
    problem(name + ": XBLOCK cLevel " + std::to_string(cLevel));
    return false;
  }
  if (expectLevel > 0 && cLevel != expectLevel) {
    problem(name + ": cLevel " + std::to_string(cLevel) + ", expected " +
            std::to_string(expectLevel));
    return false;
  }
  const size_t cEnt = rd16(data->data() + 2);
  const uint32_t lcbTotal = rd32(data->data() + 4);
  if (data->size() != 8 + 8 * cEnt) {
    problem(name + ": cb " + std::to_string(data->size()) + " does not match cEnt " +
            std::to_string(cEnt));
    return false;
  }
  if (cEnt == 0) problem(name + ": XBLOCK without entries");
  uint64_t sub = 0;
  bool ok = true;
  for (size_t i = 0; i < cEnt; ++i) {
    ok = walkDataTree(rd64(data->data() + 8 + 8 * i), ctx, cLevel - 1, sub, leaves) && ok;
  }
  if (ok && sub != lcbTotal) {
    problem(name + ": lcbTotal " + std::to_string(lcbTotal) + ", the blocks below hold " +
            std::to_string(sub));
  }
  total += lcbTotal;
  return ok;
}

void Walker::checkSubnodeTree(uint64_t bid, const std::string& ctx, unsigned depth) {
  ++report_.subnodeTrees;
  std::optional<uint32_t> last;
  walkSubnodeBlock(bid, ctx, -1, 0, last, depth);
}

void Walker::walkSubnodeBlock(uint64_t bid, const std::string& ctx, int expectLevel, uint32_t low,
                              std::optional<uint32_t>& lastNid, unsigned depth) {
  const std::string name = ctx + ": subnode block " + hex(bid);
  if (depth > kMaxSubnodeDepth) {
    problem(name + ": subnodes nested deeper than " + std::to_string(kMaxSubnodeDepth));
    return;
  }
  if (blocks_.count(bid) == 0) {
    problem(name + " is not in the block B-tree");
    return;
  }
  // A sound file walks each subnode block once; far more means the trees
  // share or loop through blocks.
  if (++subnodeBlocksWalked_ > 2 * blocks_.size() + 16) {
    if (!subnodeBudgetReported_) problem(name + ": subnode trees revisit their blocks");
    subnodeBudgetReported_ = true;
    return;
  }
  if ((bid & 2) == 0) problem(name + ": BID lacks the internal bit");
  auto data = storedBlock(image_, blocks_, bid);
  if (!data) return;
  if (data->size() < 8 || (*data)[0] != 0x02) {
    problem(name + ": not an SLBLOCK or SIBLOCK");
    return;
  }
  const int cLevel = (*data)[1];
  const size_t cEnt = rd16(data->data() + 2);
  if (cLevel > 1 || (expectLevel >= 0 && cLevel != expectLevel)) {
    problem(name + ": cLevel " + std::to_string(cLevel));
    return;
  }
  const size_t size = cLevel == 0 ? 24 : 16;
  if (data->size() != 8 + size * cEnt) {
    problem(name + ": cb " + std::to_string(data->size()) + " does not match cEnt " +
            std::to_string(cEnt));
    return;
  }
  if (cEnt == 0) problem(name + ": no entries");
  for (size_t i = 0; i < cEnt; ++i) {
    const uint8_t* e = data->data() + 8 + size * i;
    const uint64_t key = rd64(e);
    const uint32_t nid = static_cast<uint32_t>(key);
    const std::string entry = name + " entry " + std::to_string(i) + " (nid " + hex(key) + ")";
    if ((key >> 32) != 0) problem(entry + ": upper 4 bytes of the nid are not 0");
    if (i == 0 && nid < low) problem(entry + ": below the SIBLOCK's key " + hex(low));
    if (cLevel == 1) {
      if (i > 0 && key <= rd64(e - size)) problem(entry + ": key not above the previous entry's");
      walkSubnodeBlock(rd64(e + 8), ctx, 0, nid, lastNid, depth);
      continue;
    }
    if (lastNid && nid <= *lastNid) {
      problem(entry + ": NID not above the previous subnode " + hex(*lastNid));
    }
    lastNid = nid;
    ++report_.subnodeEntries;
    const std::string sub = ctx + " subnode " + hex(nid);
    const uint64_t bidData = rd64(e + 8);
    const uint64_t bidSub = rd64(e + 16);
    if (bidData == 0) {
      problem(sub + ": no data block (bidData 0)");
    } else {
      const NodeInfo* owner = currentNode_;
      currentNode_ = nullptr;
      checkDataTree(bidData, sub, nid, bidSub);
      currentNode_ = owner;
    }
    if (bidSub != 0) checkSubnodeTree(bidSub, sub, depth + 1);
  }
}

}  // namespace pst_checker
