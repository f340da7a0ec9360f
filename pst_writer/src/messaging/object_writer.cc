#include "messaging/object_writer.h"

#include <array>
#include <span>
#include <utility>

#include "ltp/heap_writer.h"
#include "ltp/property_context.h"
#include "ltp/utf16.h"
#include "messaging/property_tags.h"
#include "messaging/row_encoding.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "ndb/node_database.h"

namespace pst_writer {

Bytes cell32(uint32_t value) { return encodeInt32(value); }

ObjectBlocks writeObject(const HeapOnNode& heap, Storage storage,
                         std::vector<ndb::SubnodeEntry> otherSubnodes) {
  ObjectBlocks out;
  std::vector<ndb::SubnodeEntry> subnodes =
      writeHeapSubnodes(heap, storage.allocator, storage.file, storage.database);
  subnodes.insert(subnodes.end(), otherSubnodes.begin(), otherSubnodes.end());
  if (!subnodes.empty()) {
    out.bidSub = ndb::writeSubnodeTree(std::move(subnodes), storage.allocator, storage.file,
                                       storage.database);
    if (auto block = storage.database.findBlock(out.bidSub)) {
      out.subIb = block->ib;
    }
  }
  const HeapImageBlocks image =
      writeHeapImage(heap, storage.allocator, storage.file, storage.database);
  out.dataSize = image.size;
  out.bidData = image.bid;
  if (auto block = storage.database.findBlock(out.bidData)) {
    out.dataIb = block->ib;
  }
  return out;
}

ObjectBlocks writePropertyObject(const PropertyBag& bag, Storage storage,
                                 std::vector<ndb::SubnodeEntry> otherSubnodes) {
  const HeapOnNode heap = buildPropertyContext(bag);
  return writeObject(heap, storage, std::move(otherSubnodes));
}

ObjectBlocks writePropertyObject(PropertyBag&& bag, Storage storage,
                                 std::vector<ndb::SubnodeEntry> otherSubnodes) {
  const HeapOnNode heap = buildPropertyContext(std::move(bag));
  return writeObject(heap, storage, std::move(otherSubnodes));
}

ndb::SubnodeEntry writeRecipientTable(const std::vector<RecipientRow>& rows, Storage storage) {
  static const TableLayout layout(
      std::array<uint32_t, 7>{kTagRecipientType, kTagDisplayName, kTagSmtpAddress, kTagEmailAddress,
                              kTagAddressType, kTagObjectType, kTagDisplayType});
  TableContext table(layout);
  HeapOnNode heap = table.newHeap();
  uint32_t rowId = 0;
  for (const RecipientRow& row : rows) {
    std::array<Cell, 7> cells;
    size_t n = 0;
    cells[n++] = Cell{kTagRecipientType, row.type};
    if (!row.name->empty()) {
      cells[n++] = Cell{kTagDisplayName, heap.allocateText(*row.name)};
    }
    if (!row.address->empty()) {
      cells[n++] = Cell{kTagSmtpAddress, heap.allocateText(*row.address)};
      cells[n++] = Cell{kTagEmailAddress, heap.allocateText(*row.address)};
      cells[n++] = Cell{kTagAddressType, heap.allocateText("SMTP")};
    }
    cells[n++] = Cell{kTagObjectType, 6};   // a mail user
    cells[n++] = Cell{kTagDisplayType, 0};  // DT_MAILUSER
    table.addRowCells(rowId, std::span<const Cell>(cells.data(), n));
    ++rowId;
  }
  table.serialize(heap);
  const ObjectBlocks blocks = writeObject(heap, storage);
  return ndb::SubnodeEntry{ndb::kNidRecipientTable, blocks.bidData, blocks.bidSub};
}

void appendToDisplayLine(std::string& line, const std::string& name, const std::string& address) {
  const std::string& text = name.empty() ? address : name;
  if (text.empty()) return;
  if (!line.empty()) line += "; ";
  line += text;
}

}  // namespace pst_writer
