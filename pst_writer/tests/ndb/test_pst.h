// A small PST file built straight on the node database layer: the writer's
// set-up (header, reserved area), then whatever a test adds, then the two
// B-trees, the map pages and the final header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ndb/block_allocator.h"
#include "ndb/btree.h"
#include "ndb/file_writer.h"
#include "ndb/node_database.h"

namespace pst_writer::ndb::testing {

// A unique path in the test temp folder.
std::string tempPath(const std::string& name);

// A minimal heap: a header with the client signature and the page map, and
// an empty property context (0xBC: its BTH header) or table context (0x7C:
// the row index's BTH header and a TCINFO without columns).
std::vector<uint8_t> minimalHeap(uint8_t clientSig = 0xBC);
// A minimal property context of `size` bytes over several heap blocks.
std::vector<uint8_t> largeHeap(size_t size);

class TestPst {
 public:
  explicit TestPst(const std::string& name);
  ~TestPst();

  // Writes the B-trees, the map pages and the final header, pads and closes.
  void finish();

  // A node of the given type whose data is a minimal heap.
  Node addHeapNode(uint32_t nidType, uint32_t nidParent);

  const std::string& path() const { return path_; }
  FileWriter file;
  BlockAllocator allocator;
  NodeDatabase db;
  BTreeSummary nbt;
  BTreeSummary bbt;

 private:
  std::string path_;
  uint64_t heapBid_ = 0;
};

}  // namespace pst_writer::ndb::testing
