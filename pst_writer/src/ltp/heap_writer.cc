#include "ltp/heap_writer.h"

#include <stdexcept>
#include <utility>

#include "ltp/utf16.h"

#include "ndb/block_allocator.h"
#include "ndb/data_tree.h"
#include "ndb/file_writer.h"
#include "ndb/node_database.h"

namespace pst_writer {
namespace {

// The UTF-16 form of a text, made a block's data at a time.
class TextSource final : public ndb::BlockSource {
 public:
  explicit TextSource(std::string_view utf8) : encoder_(utf8) {}
  void read(std::uint8_t* out, std::size_t count) override {
    if (encoder_.write(out, count) != count) {
      throw std::logic_error("text shorter than its UTF-16 size");
    }
  }

 private:
  Utf16Encoder encoder_;
};

std::uint64_t writeText(const HeapSubnode& subnode, ndb::BlockAllocator& allocator,
                        ndb::FileWriter& file, ndb::NodeDatabase& db) {
  TextSource source(subnode.text);
  return ndb::writeDataTree(subnode.textSize, source, allocator, file, db);
}

}  // namespace

std::vector<ndb::SubnodeEntry> writeHeapSubnodes(const HeapOnNode& heap,
                                                 ndb::BlockAllocator& allocator,
                                                 ndb::FileWriter& file, ndb::NodeDatabase& db) {
  std::vector<ndb::SubnodeEntry> entries;
  entries.reserve(heap.subnodes().size());
  for (const HeapSubnode& subnode : heap.subnodes()) {
    const std::uint64_t bid = subnode.isText()
                                  ? writeText(subnode, allocator, file, db)
                                  : ndb::writeDataTree(subnode.bytes(), false, allocator, file, db);
    entries.push_back(ndb::SubnodeEntry{subnode.nid, bid, 0});
  }
  return entries;
}

NodeBlocks writeHeapNode(const HeapOnNode& heap, ndb::BlockAllocator& allocator,
                         ndb::FileWriter& file, ndb::NodeDatabase& db,
                         std::vector<ndb::SubnodeEntry> otherSubnodes) {
  std::vector<ndb::SubnodeEntry> entries = writeHeapSubnodes(heap, allocator, file, db);
  entries.insert(entries.end(), otherSubnodes.begin(), otherSubnodes.end());
  NodeBlocks blocks;
  if (!entries.empty()) {
    blocks.bidSub = ndb::writeSubnodeTree(std::move(entries), allocator, file, db);
  }
  blocks.bidData = ndb::writeDataTree(heap.serialize(), false, allocator, file, db);
  return blocks;
}

}  // namespace pst_writer
