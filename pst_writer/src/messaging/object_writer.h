// Writing a messaging object (a property context or a table context on its
// heap) as the data of a node or subnode, with its values kept outside the
// heap and the caller's own subnodes under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ltp/heap_on_node.h"
#include "ltp/property_bag.h"
#include "ltp/table_context.h"
#include "ndb/storage_fwd.h"
#include "ndb/subnode.h"

namespace pst_writer {

struct ObjectBlocks {
  uint64_t bidData = 0;
  uint64_t dataIb = 0;
  uint64_t dataSize = 0;  // bytes of the heap image
  uint64_t bidSub = 0;    // 0 without subnodes
  uint64_t subIb = 0;
};

struct Storage {
  ndb::BlockAllocator& allocator;
  ndb::FileWriter& file;
  ndb::NodeDatabase& database;
};

// Writes, in this order: the heap's out-of-heap values, the subnode tree of
// those and of otherSubnodes, and the heap image as a data tree.
ObjectBlocks writeObject(const HeapOnNode& heap, Storage storage,
                         std::vector<ndb::SubnodeEntry> otherSubnodes = {});

// A property context from the bag, written as above.
ObjectBlocks writePropertyObject(const PropertyBag& bag, Storage storage,
                                 std::vector<ndb::SubnodeEntry> otherSubnodes = {});
// The same, taking the bag's values over instead of copying them.
ObjectBlocks writePropertyObject(PropertyBag&& bag, Storage storage,
                                 std::vector<ndb::SubnodeEntry> otherSubnodes = {});

// One recipient row: name, address and PidTagRecipientType (1 To, 2 Cc,
// 3 Bcc).
struct RecipientRow {
  const std::string* name = nullptr;
  const std::string* address = nullptr;
  uint32_t type = 1;
};

// The recipient table of a message or appointment, written as a subnode
// entry with NID 0x692.
// Adds one entry to a display line of recipients: the name, or the address
// when the name is empty, after "; " when the line holds one already. An
// entry with neither adds nothing.
void appendToDisplayLine(std::string& line, const std::string& name, const std::string& address);

ndb::SubnodeEntry writeRecipientTable(const std::vector<RecipientRow>& rows, Storage storage);

// The 4-byte little-endian form of a cell value or HNID.
Bytes cell32(uint32_t value);

}  // namespace pst_writer
