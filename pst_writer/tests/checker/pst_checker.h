// A structural checker for PST files (Unicode format), written from the file
// format alone. It reads the whole file and reports every problem it finds:
// header CRCs and fields, both B-trees at every depth (page trailers, key
// order, levels, entry counts), every block trailer, data trees and subnode
// trees, the heaps of node data with the property and table contexts in them
// (laid out as Outlook lays them out, which readers rely on), and the
// allocation map against the blocks and pages actually in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pst_checker {

struct NodeInfo {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t nidParent = 0;
};

struct BlockInfo {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;
  uint16_t cRef = 0;
};

struct Report {
  // One line per problem; empty when the file is sound.
  std::vector<std::string> problems;
  // Levels of each tree: 1 for a single leaf page, 0 when it was not read.
  unsigned nbtLevels = 0;
  unsigned bbtLevels = 0;
  size_t nbtPages = 0;
  size_t bbtPages = 0;
  // Leaf entries in key order.
  std::vector<NodeInfo> nodes;
  std::vector<BlockInfo> blocks;
  // Counts of the trees decoded below the nodes.
  size_t dataTrees = 0;       // node data held in an XBLOCK or XXBLOCK tree
  size_t subnodeTrees = 0;    // bidSub trees (SLBLOCK or SIBLOCK) walked
  size_t subnodeEntries = 0;  // SLENTRYs in them, at every depth
  size_t amapPages = 0;
  uint8_t bCryptMethod = 0;

  bool ok() const { return problems.empty(); }
  // The problems joined by line feeds (for test failure messages).
  std::string text() const;
  // True when a problem's text contains `what`.
  bool mentions(const std::string& what) const;
};

Report checkFile(const std::string& path);
Report checkImage(const std::vector<uint8_t>& image);

// Reading back a checked file, for tests of the layers above: the decoded
// bytes of a node's data (or of one of its subnodes), all blocks of the data
// tree joined. None when the node, subnode or a block is missing or broken.
class PstImage {
 public:
  explicit PstImage(std::vector<uint8_t> image);
  static std::optional<PstImage> load(const std::string& path);

  const Report& report() const { return report_; }
  std::optional<NodeInfo> node(uint32_t nid) const;
  std::optional<std::vector<uint8_t>> nodeData(uint32_t nid) const;
  // The subnodes directly under a node, in NID order.
  std::vector<NodeInfo> subnodes(uint32_t nid) const;
  std::optional<std::vector<uint8_t>> subnodeData(uint32_t nid, uint32_t subnid) const;
  // The decoded bytes of any data tree, by the BID of its root.
  std::optional<std::vector<uint8_t>> treeData(uint64_t bid) const;

 private:
  std::vector<uint8_t> image_;
  Report report_;
  std::unordered_map<uint64_t, BlockInfo> blocks_;
};

}  // namespace pst_checker
