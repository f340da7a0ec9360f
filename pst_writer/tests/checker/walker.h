// The checker's state while it walks one file image.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pst_checker.h"

namespace pst_checker {

inline constexpr size_t kHeaderSize = 564;
inline constexpr size_t kPageSize = 512;
inline constexpr uint64_t kFirstAMap = 0x4400;
inline constexpr uint64_t kAMapCoverage = 253952;
inline constexpr size_t kMaxBlockData = 8176;

struct HeaderFields {
  uint64_t bidNextP = 0;
  uint64_t bidNextB = 0;
  uint32_t dwUnique = 0;
  std::array<uint32_t, 32> rgnid{};
  uint64_t ibFileEof = 0;
  uint64_t ibAMapLast = 0;
  uint64_t nbtBid = 0, nbtIb = 0;
  uint64_t bbtBid = 0, bbtIb = 0;
  uint8_t fAMapValid = 0;
  uint8_t bCryptMethod = 0;
};

// A stretch of the file that something claims: a block, a page.
struct Region {
  uint64_t offset;
  uint64_t size;
  std::string what;
};

using BlockMap = std::unordered_map<uint64_t, BlockInfo>;

// One record of a property context, with its value where the heap holds it.
struct PcValue {
  uint16_t id = 0;
  uint16_t type = 0;
  uint32_t hnid = 0;              // the record's dwValueHnid
  const uint8_t* data = nullptr;  // the heap allocation it names; null otherwise
  size_t size = 0;
};

// The heap client signature a node's data must carry: 0xBC for a property
// context, 0x7C for a table context; 0 when the node is not a heap.
uint8_t expectedClientSig(uint32_t nid);

// Reading back (reader.cc): the decoded bytes of a data tree, and the
// entries of a subnode tree; none when anything in them is missing or broken.
std::optional<std::vector<uint8_t>> readTree(const std::vector<uint8_t>& image,
                                             const BlockMap& blocks, uint8_t crypt, uint64_t bid);
std::optional<std::vector<NodeInfo>> readSubnodes(const std::vector<uint8_t>& image,
                                                  const BlockMap& blocks, uint64_t bid);
// Stored bytes of a listed block that lies inside the image.
std::optional<std::vector<uint8_t>> storedBlock(const std::vector<uint8_t>& image,
                                                const BlockMap& blocks, uint64_t bid);

class Walker {
 public:
  explicit Walker(const std::vector<uint8_t>& image) : image_(image) {}

  Report run();

 private:
  void problem(std::string text);
  bool inFile(uint64_t offset, uint64_t size) const;
  // Raw stored data of a registered, in-file block; none otherwise.
  std::optional<std::vector<uint8_t>> blockBytes(uint64_t bid) const;

  // header_check.cc
  bool checkHeader();
  void checkCounters();

  // btree_walk.cc
  void walkTree(bool nbt);
  void walkPage(bool nbt, uint64_t bid, uint64_t ib, int expectLevel, uint64_t low,
                std::optional<uint64_t> high, unsigned depth);
  void checkBlocks();

  // node_walk.cc
  void checkNodes();
  // bidSub: the subnodes of the node that owns the data, which its heap's
  // HNIDs may name.
  void checkDataTree(uint64_t bid, const std::string& ctx, uint32_t nid, uint64_t bidSub);
  // Collects the stored bytes of the data blocks into leaves, in order, when given.
  bool walkDataTree(uint64_t bid, const std::string& ctx, int expectLevel, uint64_t& total,
                    std::vector<std::vector<uint8_t>>* leaves);
  void checkSubnodeTree(uint64_t bid, const std::string& ctx, unsigned depth);
  void walkSubnodeBlock(uint64_t bid, const std::string& ctx, int expectLevel, uint32_t low,
                        std::optional<uint32_t>& lastNid, unsigned depth);

  // heap_layout.cc: the heap whose block i is data block i of the node.
  void checkHeap(const std::vector<std::vector<uint8_t>>& blocks, const std::string& ctx,
                 uint32_t nid, uint64_t bidSub);

  // object_rules.cc: what the objects' property contexts hold, against what
  // Outlook writes: the name-to-ID map's streams, subjects, folder classes.
  void checkObject(uint32_t nid, const std::string& ctx, const std::vector<PcValue>& values);
  void checkFolderClasses();

  // amap_check.cc
  void checkAllocationMap();

  const std::vector<uint8_t>& image_;
  Report report_;
  HeaderFields header_;
  BlockMap blocks_;
  std::vector<Region> regions_;
  std::unordered_map<uint64_t, bool> visitedPages_;
  std::vector<uint64_t> pageBids_;
  uint64_t lastLeafKey_ = 0;
  bool anyLeafKey_ = false;
  unsigned leafLevelSeen_ = 0;
  bool leafLevelKnown_ = false;
  size_t subnodeBlocksWalked_ = 0;
  // The node of the node B-tree whose own data is being checked; null
  // while a subnode's data is.
  const NodeInfo* currentNode_ = nullptr;
  // Container class by folder NID, and the message class of each folder's
  // first item (the message of lowest NID that names it as its parent).
  std::map<uint32_t, std::string> folderClasses_;
  std::unordered_map<uint32_t, std::string> firstItemClasses_;
  bool subnodeBudgetReported_ = false;
};

}  // namespace pst_checker
