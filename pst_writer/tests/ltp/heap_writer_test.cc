/*
 * Writes heaps and their subnodes into real temporary files and checks that what comes back
 * decodes to what went in. In the fixture, write() stores a heap and records its blocks in the
 * registry, load() takes a snapshot of the file, and block() finds a block's bytes in that
 * snapshot; the readers of data trees and subnode trees are built on block(). A test therefore
 * finishes its writes, calls load(), and only then reads blocks. The table test at the end
 * compares two files byte for byte instead.
 */
#include "ltp/heap_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "ltp/property_context.h"
#include "ltp/property_type.h"
#include "ltp/table_context.h"
#include "ltp/utf16.h"
#include "ltp_decoder.h"
#include "ndb/block.h"
#include "ndb/block_allocator.h"
#include "ndb/file_writer.h"
#include "ndb/node_database.h"
#include "spill_file.h"

namespace {

using pst_writer::Bytes;
using pst_writer::NodeBlocks;
using pst_writer::ndb::BlockAllocator;
using pst_writer::ndb::FileWriter;
using pst_writer::ndb::NodeDatabase;

// Writes into a fresh file and reads the blocks back through the block registry, as a reader
// reaches them through the block B-tree.
class HeapWriterTest : public ::testing::Test {
 protected:
  // The process id and the counter keep test processes and fixtures from sharing a file.
  // allocator_ is built from file_, so file_ has to stay declared before it.
  HeapWriterTest()
      : path_(std::filesystem::temp_directory_path() /
              ("ltp_heap_writer_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) +
               ".bin")),
        file_(path_.string()),
        allocator_(file_) {
    file_.open();
  }
  ~HeapWriterTest() override {
    file_.close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  NodeBlocks write(const pst_writer::HeapOnNode& heap,
                   std::vector<pst_writer::ndb::SubnodeEntry> others = {}) {
    return pst_writer::writeHeapNode(heap, allocator_, file_, db_, std::move(others));
  }

  void load() {
    file_.flush();
    std::ifstream in(path_, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The stored bytes of one block, after checking its trailer.
  Bytes block(std::uint64_t bid) const {
    const auto record = db_.findBlock(bid);
    if (!record) throw ltp_test::DecodeError("block not registered");
    // The payload and a 16-byte trailer are rounded up to a multiple of 64, and the trailer sits
    // in the last 16 bytes. For cb = 100, 116 becomes 128 and the trailer starts at 112.
    const std::size_t total = (record->cb + 16 + 63) / 64 * 64;
    if (record->ib + total > image_.size()) throw ltp_test::DecodeError("block past the file end");
    Bytes bytes(image_.begin() + static_cast<std::ptrdiff_t>(record->ib),
                image_.begin() + static_cast<std::ptrdiff_t>(record->ib + total));
    if (ltp_test::le16(bytes, total - 16) != record->cb) throw ltp_test::DecodeError("trailer cb");
    if (ltp_test::le64(bytes, total - 8) != bid) throw ltp_test::DecodeError("trailer bid");
    bytes.resize(record->cb);
    return bytes;
  }

  // The data blocks of a data tree, decoded, in payload order.
  std::vector<Bytes> dataBlocks(std::uint64_t bid) const {
    Bytes stored = block(bid);
    // Bit 1 of a block id marks an internal block. Data blocks are stored permuted and are decoded
    // in place; internal blocks are stored as they are, so their entries can be read directly.
    if ((bid & 2) == 0) {
      pst_writer::ndb::permuteDecode(stored);
      return {stored};
    }
    if (stored.at(0) != 0x01) throw ltp_test::DecodeError("not an XBLOCK");
    const std::uint16_t count = ltp_test::le16(stored, 2);
    std::vector<Bytes> out;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // A child may be an internal block itself, so the recursion handles deeper trees, and each
      // level checks its lcbTotal against the payload bytes below it.
      for (Bytes& b : dataBlocks(ltp_test::le64(stored, 8 + 8 * i))) {
        total += b.size();
        out.push_back(std::move(b));
      }
    }
    if (total != ltp_test::le32(stored, 4)) throw ltp_test::DecodeError("lcbTotal");
    return out;
  }

  Bytes data(std::uint64_t bid) const {
    Bytes out;
    for (const Bytes& b : dataBlocks(bid)) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  // SLENTRYs of a subnode tree, through an SIBLOCK when there is one.
  std::vector<pst_writer::ndb::SubnodeEntry> subnodes(std::uint64_t bid) const {
    std::vector<pst_writer::ndb::SubnodeEntry> out;
    if (bid == 0) return out;
    const Bytes stored = block(bid);
    if (stored.at(0) != 0x02) throw ltp_test::DecodeError("not a subnode block");
    const std::uint16_t count = ltp_test::le16(stored, 2);
    for (std::size_t i = 0; i < count; ++i) {
      // Level 0 holds 24-byte entries: nid, data block id and subnode block id at offsets 0, 8 and
      // 16. A higher level holds 16-byte entries whose second half is the id of the child block.
      if (stored[1] == 0) {
        const std::size_t at = 8 + 24 * i;
        out.push_back({ltp_test::le32(stored, at), ltp_test::le64(stored, at + 8),
                       ltp_test::le64(stored, at + 16)});
      } else {
        for (const auto& e : subnodes(ltp_test::le64(stored, 8 + 16 * i + 8))) out.push_back(e);
      }
    }
    // Strict order also rules out duplicate nids. The outermost call sees the joined list, so the
    // order across two leaves is checked as well.
    for (std::size_t i = 1; i < out.size(); ++i) {
      if (out[i - 1].nid >= out[i].nid) throw ltp_test::DecodeError("subnodes not sorted");
    }
    return out;
  }

  // Only direct subnodes are read; e.bidSub is not followed. A table nested under a message needs
  // a second call with the table's own bidSub.
  ltp_test::Subnodes subnodeData(std::uint64_t bidSub) const {
    ltp_test::Subnodes out;
    for (const auto& e : subnodes(bidSub)) out[e.nid] = data(e.bidData);
    return out;
  }

  static inline std::atomic<int> counter_{0};
  std::filesystem::path path_;
  FileWriter file_;
  BlockAllocator allocator_;
  NodeDatabase db_;
  Bytes image_;
};

// Neighbouring seeds give different bytes, so a value swapped with the next one is noticed. Seeds
// 0 and 1 agree up to i = 4 and part at i = 5, where 655 >> 3 is 81 and 656 >> 3 is 82.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return b;
}

TEST_F(HeapWriterTest, SmallContextIsOneBlockWithoutSubnodes) {
  pst_writer::PropertyBag bag;
  bag.setString(0x0037001F, "Hello");
  const auto heap = pst_writer::buildPropertyContext(bag);
  const NodeBlocks blocks = write(heap);
  load();
  EXPECT_EQ(blocks.bidSub, 0U);
  EXPECT_EQ(blocks.bidData & 2, 0U) << "a single data block";
  EXPECT_EQ(data(blocks.bidData), heap.serialize());
}

TEST_F(HeapWriterTest, LongBodyComesOutWholeFromASubnode) {
  // 300000 characters make 600000 bytes of UTF-16, past the 3580 bytes of one allocation and past
  // one data block, so the value takes a subnode with a data tree.
  const std::string body(300000, 'x');
  pst_writer::PropertyBag bag;
  bag.setString(0x1000001F, body);
  bag.setString(0x0037001F, "Subject");
  const NodeBlocks blocks = write(pst_writer::buildPropertyContext(bag));
  load();
  ASSERT_NE(blocks.bidSub, 0U);
  const auto heap = ltp_test::decodeHeap(dataBlocks(blocks.bidData));
  const auto props = ltp_test::decodePc(heap, subnodeData(blocks.bidSub));
  EXPECT_EQ(props.at(0x1000).value, pst_writer::utf8ToUtf16(body));
  EXPECT_EQ(props.at(0x0037).value, ltp_test::utf16("Subject"));
}

TEST_F(HeapWriterTest, MultiBlockHeapLandsOneHeapBlockPerDataBlock) {
  pst_writer::PropertyBag bag;
  // 3500 bytes still fit one allocation, so no subnode is needed, but a block takes two such
  // values and not three (10500 > 8176): the values alone need at least 15 blocks.
  for (std::uint16_t i = 0; i < 30; ++i) {
    bag.setBytes(pst_writer::makeTag(static_cast<std::uint16_t>(0x6100 + i), 0x0102),
                 pattern(3500, i));
  }
  const auto heap = pst_writer::buildPropertyContext(bag);
  ASSERT_GT(heap.blockCount(), 1U);
  const NodeBlocks blocks = write(heap);
  load();
  EXPECT_EQ(blocks.bidSub, 0U);
  const auto dataBlockList = dataBlocks(blocks.bidData);
  // A HID names its block by index, so heap blocks and data blocks have to correspond one to one.
  EXPECT_EQ(dataBlockList.size(), heap.blockCount());
  const auto props = ltp_test::decodePc(ltp_test::decodeHeap(dataBlockList), {});
  ASSERT_EQ(props.size(), 30U);
  for (std::uint16_t i = 0; i < 30; ++i) {
    EXPECT_EQ(props.at(static_cast<std::uint16_t>(0x6100 + i)).value, pattern(3500, i));
  }
}

TEST_F(HeapWriterTest, ManyLargeValuesNeedASubnodeIndexBlock) {
  pst_writer::PropertyBag bag;
  // 4000 bytes exceed one allocation, so each value becomes a subnode. A leaf has room for (8176 -
  // 8) / 24 = 340 entries, so 400 need two leaves and an index block above them.
  for (std::uint16_t i = 0; i < 400; ++i) {
    bag.setBytes(pst_writer::makeTag(static_cast<std::uint16_t>(0x6800 + i), 0x0102),
                 pattern(4000, i));
  }
  const NodeBlocks blocks = write(pst_writer::buildPropertyContext(bag));
  load();
  const auto props = ltp_test::decodePc(ltp_test::decodeHeap(dataBlocks(blocks.bidData)),
                                        subnodeData(blocks.bidSub));
  ASSERT_EQ(props.size(), 400U);
  EXPECT_EQ(props.at(0x6800 + 399).value, pattern(4000, 399));
}

TEST_F(HeapWriterTest, LargeTableAsASubnodeOfItsOwner) {
  // A recipient table of 3000 rows as the subnode 0x692 of a message: its row matrix is a
  // subnode of that subnode.
  pst_writer::TableContext table;
  table.addColumn(0x0C150003);
  table.addColumn(0x3001001F);
  // The texts are allocated before serialize() runs, yet decodeTc wants the row index header at
  // 0x20 and the TCINFO at 0x40. The heap has to come from newHeap(), which keeps those first two
  // places for them.
  pst_writer::HeapOnNode tableHeap = table.newHeap();
  for (std::uint32_t j = 0; j < 3000; ++j) {
    const std::uint32_t hid = tableHeap.allocate(pst_writer::utf8ToUtf16("R" + std::to_string(j)));
    table.addRow(
        j, {{0x0C150003, Bytes{1, 0, 0, 0}},
            {0x3001001F,
             Bytes{static_cast<std::uint8_t>(hid), static_cast<std::uint8_t>(hid >> 8),
                   static_cast<std::uint8_t>(hid >> 16), static_cast<std::uint8_t>(hid >> 24)}}});
  }
  table.serialize(tableHeap);
  // Written before the message, whose subnode entry needs the table's block ids.
  const NodeBlocks tableBlocks = write(tableHeap);
  ASSERT_NE(tableBlocks.bidSub, 0U);

  pst_writer::PropertyBag bag;
  bag.setString(0x0037001F, "to many");
  const NodeBlocks message = write(pst_writer::buildPropertyContext(bag),
                                   {{0x692, tableBlocks.bidData, tableBlocks.bidSub}});
  load();

  const auto entries = subnodes(message.bidSub);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].nid, 0x692U);
  const auto heap = ltp_test::decodeHeap(dataBlocks(entries[0].bidData));
  const auto t = ltp_test::decodeTc(heap, subnodeData(entries[0].bidSub));
  ASSERT_EQ(t.rowIndex.size(), 3000U);
  for (const std::uint32_t j : {0U, 1U, 1234U, 2999U}) {
    const auto& row = ltp_test::rowById(t, j);
    EXPECT_EQ(ltp_test::resolveHnid(heap, {}, ltp_test::le32(row.at(0x3001001F), 0)),
              ltp_test::utf16("R" + std::to_string(j)));
  }
}

// One file with what writes into it, for comparing two files' bytes.
struct Output {
  explicit Output(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             ("ltp_table_" + std::to_string(::getpid()) + "_" + name + ".bin")),
        file(path.string()),
        allocator(file) {
    file.open();
  }
  ~Output() {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  Bytes bytes() {
    file.flush();
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path path;
  FileWriter file;
  BlockAllocator allocator;
  NodeDatabase db;
};

// A table written out while its rows are added (its matrix to the file, its row IDs and heap
// blocks to a spill file) gives the blocks of the same table written whole: around the edges of
// the matrix in the heap (210 rows of 17 bytes), of one matrix block (480 rows) and of one heap
// allocation of the row index (447 rows), over many heap blocks, and with rows out of order.
TEST(LargeTables, WrittenWhileBuiltLikeWrittenWhole) {
  struct Case {
    std::uint32_t rows;
    bool ascending;
  };
  for (const Case c :
       {Case{0, true}, Case{1, true}, Case{210, true}, Case{211, true}, Case{447, true},
        Case{480, true}, Case{481, true}, Case{961, true}, Case{30000, true}, Case{3000, false}}) {
    SCOPED_TRACE(c.rows);
    pst_writer::SpillFile spill;
    const auto write = [&](Output& out, bool whileBuilt) {
      pst_writer::TableContext table;
      table.addColumn(0x001A001F);
      table.addColumn(0x0E080003);
      // This is the one difference between the two runs. The order of the other calls is the same
      // in both, so that the block ids can match.
      if (whileBuilt) table.writeRowsTo(out.allocator, out.file, out.db, &spill);
      pst_writer::HeapOnNode heap = table.newHeap();
      const std::uint32_t hid = heap.allocate(pst_writer::utf8ToUtf16("IPM.Note"));
      for (std::uint32_t i = 0; i < c.rows; ++i) {
        // 7919 and 3000 share no factor, so k takes each value from 0 to 2999 once: 0, 1919, 838
        // and so on. The row IDs arrive unsorted, while the keys of the row index must still
        // ascend.
        const std::uint32_t k = c.ascending ? i : (i * 7919) % c.rows;
        const pst_writer::Cell cells[] = {{0x001A001F, hid}, {0x0E080003, i}};
        table.addRowCells(0x24 + 32 * k, cells);
      }
      table.serialize(heap);
      return pst_writer::writeHeapNode(heap, out.allocator, out.file, out.db);
    };
    Output whole("whole");
    Output whileBuilt("while_built");
    const NodeBlocks a = write(whole, false);
    const NodeBlocks b = write(whileBuilt, true);
    EXPECT_EQ(a.bidData, b.bidData);
    EXPECT_EQ(a.bidSub, b.bidSub);
    const Bytes bytes = whileBuilt.bytes();
    EXPECT_TRUE(whole.bytes() == bytes);
    // The row index alone takes 8 bytes a row, so this keeps two equally empty files from passing;
    // with no rows it still asks for a non-empty file.
    EXPECT_GT(bytes.size(), std::size_t{c.rows} * 8);
  }
}

}  // namespace
