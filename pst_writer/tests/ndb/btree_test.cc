#include "ndb/btree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ndb/crc32.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "pst_checker.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using testing::TestPst;

uint64_t rd64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::vector<uint8_t> readPage(const std::string& path, uint64_t ib) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(ib));
  std::vector<uint8_t> page(512);
  in.read(reinterpret_cast<char*>(page.data()), 512);
  return page;
}

TEST(BTreePage, LayoutAndCapacity) {
  const std::vector<uint8_t> full(488, 0x11);
  const auto page = buildBTreePage(full, 24, 1, kPtypeBbt, 0x1234A);
  ASSERT_EQ(page.size(), 512u);
  EXPECT_EQ(page[488], 20);  // cEnt
  EXPECT_EQ(page[489], 20);  // cEntMax
  EXPECT_EQ(page[490], 24);
  EXPECT_EQ(page[491], 1);
  EXPECT_EQ(page[496], 0x80);
  EXPECT_EQ(page[497], 0x80);
  EXPECT_EQ(page[498] | (page[499] << 8), 0x234A) << "low 16 bits of the BID until placed";
  const uint32_t crc =
      page[500] | (page[501] << 8) | (page[502] << 16) | (static_cast<uint32_t>(page[503]) << 24);
  EXPECT_EQ(crc, computeCrc32(page.data(), 496, 0));
  EXPECT_EQ(rd64(page.data() + 504), 0x1234Au);

  const auto empty = buildBTreePage({}, 32, 0, kPtypeNbt, 0x6);
  EXPECT_EQ(empty[488], 0);
  EXPECT_EQ(empty[489], 15);

  try {
    buildBTreePage(std::vector<uint8_t>(489), 24, 0, kPtypeBbt, 0x6);
    ADD_FAILURE() << "489 bytes accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BTree page entries exceed data area capacity");
  }
}

struct TreeCase {
  size_t count;
  size_t pages;
  unsigned levels;
};

// Node B-tree: 15 entries a leaf, 20 a page above.
class NbtSizes : public ::testing::TestWithParam<TreeCase> {};

TEST_P(NbtSizes, GrowsLevelsAsNeeded) {
  const TreeCase c = GetParam();
  TestPst pst("nbt.pst");
  for (size_t i = 0; i < c.count; ++i) pst.addHeapNode(kNidTypeNormalMessage, 0);
  pst.finish();
  EXPECT_EQ(pst.nbt.pages, c.pages);
  EXPECT_EQ(pst.nbt.rootLevel, c.levels - 1);
  EXPECT_TRUE(bidIsInternal(pst.nbt.root.bid));
  const std::vector<uint8_t> root = readPage(pst.path(), pst.nbt.root.ib);
  EXPECT_EQ(root[491], c.levels - 1) << "cLevel";
  const auto report = pst_checker::checkFile(pst.path());
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.nbtLevels, c.levels);
  EXPECT_EQ(report.nbtPages, c.pages);
  EXPECT_EQ(report.nodes.size(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, NbtSizes,
                         ::testing::Values(TreeCase{0, 1, 1},
                                           TreeCase{15, 1, 1},    // exactly a full leaf
                                           TreeCase{16, 3, 2},    // full + 1
                                           TreeCase{300, 21, 2},  // a full second level
                                           TreeCase{301, 24, 3},  // ... + 1: three levels
                                           TreeCase{6000, 421, 3}, TreeCase{6001, 425, 4}));

// Block B-tree: 20 entries a leaf, 20 a page above.
class BbtSizes : public ::testing::TestWithParam<TreeCase> {};

TEST_P(BbtSizes, GrowsLevelsAsNeeded) {
  const TreeCase c = GetParam();
  TestPst pst("bbt.pst");
  const std::vector<uint8_t> payload(10, 0x77);
  for (size_t i = 0; i < c.count; ++i)
    writeDataTree(payload, false, pst.allocator, pst.file, pst.db);
  pst.finish();
  EXPECT_EQ(pst.bbt.pages, c.pages);
  const auto report = pst_checker::checkFile(pst.path());
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.bbtLevels, c.levels);
  EXPECT_EQ(report.bbtPages, c.pages);
  EXPECT_EQ(report.blocks.size(), c.count);
  for (const auto& b : report.blocks) EXPECT_EQ(b.cRef, 1);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, BbtSizes,
                         ::testing::Values(TreeCase{20, 1, 1}, TreeCase{21, 3, 2},
                                           TreeCase{400, 21, 2}, TreeCase{401, 24, 3},
                                           TreeCase{8000, 421, 3}, TreeCase{8001, 425, 4}));

TEST(Nbt, EntriesInUnsignedKeyOrderWhateverTheRegistrationOrder) {
  TestPst pst("nbt_order.pst");
  for (uint32_t nid : {0xFFFFFFE4u, 0x80000024u, 0x12345u, 0x44u, 0x21u}) {
    pst.db.updateNode({nid, 0x4, 0x0, 0x21});
  }
  pst.finish();
  ASSERT_EQ(pst.nbt.pages, 1u);
  const std::vector<uint8_t> page = readPage(pst.path(), pst.nbt.root.ib);
  const uint64_t expected[] = {0x21, 0x44, 0x12345, 0x80000024, 0xFFFFFFE4};
  EXPECT_EQ(page[488], 5) << "cEnt";
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rd64(page.data() + 32 * i), expected[i]) << i;  // upper 4 bytes are zero
    EXPECT_EQ(rd64(page.data() + 32 * i + 8), 0x4u);
    EXPECT_EQ(page[32 * i + 24], 0x21);
  }
}

// Pages are written leaves first, each parent naming its children by first
// key, BID and offset; BIDs grow in writing order, so the root's is the
// highest.
TEST(Nbt, RootEntriesNameTheirChildrenByKeyBidAndOffset) {
  TestPst pst("nbt_refs.pst");
  for (int i = 0; i < 40; ++i) pst.addHeapNode(kNidTypeNormalFolder, 0);
  pst.finish();
  ASSERT_EQ(pst.nbt.pages, 4u);  // 15 + 15 + 10, root
  EXPECT_EQ(pst.nbt.root.ib % 512, 0u);
  const std::vector<uint8_t> root = readPage(pst.path(), pst.nbt.root.ib);
  EXPECT_EQ(root[488], 3) << "cEnt";
  EXPECT_EQ(root[491], 1) << "cLevel";
  EXPECT_EQ(computeCrc32(root.data(), 496, 0),
            static_cast<uint32_t>(rd64(root.data() + 500) & 0xFFFFFFFF));
  const uint64_t rootBid = rd64(root.data() + 504);
  EXPECT_EQ(rootBid, pst.nbt.root.bid);
  const uint8_t leafCounts[] = {15, 15, 10};
  for (size_t j = 0; j < 3; ++j) {
    const uint64_t bid = rd64(root.data() + 24 * j + 8);
    const uint64_t ib = rd64(root.data() + 24 * j + 16);
    ASSERT_EQ(ib % 512, 0u);
    EXPECT_LT(ib, pst.nbt.root.ib) << "children are written before their parent";
    EXPECT_LT(bid, rootBid);
    const std::vector<uint8_t> leaf = readPage(pst.path(), ib);
    EXPECT_EQ(rd64(root.data() + 24 * j), rd64(leaf.data())) << "btkey = first key of leaf";
    EXPECT_EQ(rd64(leaf.data() + 504), bid);
    EXPECT_EQ(leaf[488], leafCounts[j]);
    EXPECT_EQ(leaf[491], 0);
  }
}

}  // namespace
}  // namespace pst_writer::ndb
