#include "ndb/data_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "errors.h"
#include "ndb/block.h"
#include "ndb/ids.h"
#include "pst_checker.h"
#include "reserved_pages.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using testing::TestPst;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
  return v;
}

constexpr uint32_t kRawNid = makeNid(1000, 0x1F);  // a node whose data is no heap

struct TreeCase {
  size_t size;
  size_t dataBlocks;
  size_t xblocks;
  size_t xxblocks;
};

class DataTreeSizes : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DataTreeSizes, LayoutAndReadBack) {
  const TreeCase c = GetParam();
  TestPst pst("tree.pst");
  const auto payload = pattern(c.size);
  const uint64_t bid = writeDataTree(payload, false, pst.allocator, pst.file, pst.db);
  pst.db.updateNode({kRawNid, bid, 0, 0});

  size_t data = 0, internal = 0;
  for (const auto& [b, rec] : pst.db.blocks()) {
    EXPECT_LE(rec.cb, kMaxBlockData);
    (bidIsInternal(b) ? internal : data)++;
  }
  EXPECT_EQ(data, c.dataBlocks);
  EXPECT_EQ(internal, c.xblocks + c.xxblocks);
  EXPECT_EQ(bidIsInternal(bid), c.xblocks > 0);
  // Written bottom-up: the root has the highest BID.
  for (const auto& [b, rec] : pst.db.blocks()) EXPECT_LE(b, bid);
  const auto root = pst.db.findBlock(bid);
  ASSERT_TRUE(root);
  if (c.xxblocks > 0) {
    EXPECT_EQ(root->cb, 8 + 8 * c.xblocks);
  } else if (c.xblocks > 0) {
    EXPECT_EQ(root->cb, 8 + 8 * c.dataBlocks);
  } else {
    EXPECT_EQ(root->cb, c.size);
  }

  pst.finish();
  const auto image = pst_checker::PstImage::load(pst.path());
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->report().ok()) << image->report().text();
  EXPECT_EQ(image->report().dataTrees, c.xblocks > 0 ? 1u : 0u);
  const auto back = image->nodeData(kRawNid);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == payload) << "read back " << back->size() << " of " << payload.size();
}

constexpr size_t kX = kMaxXBlockEntries * kMaxBlockData;  // 8,347,696: one full XBLOCK

INSTANTIATE_TEST_SUITE_P(Boundaries, DataTreeSizes,
                         ::testing::Values(TreeCase{0, 1, 0, 0}, TreeCase{100, 1, 0, 0},
                                           TreeCase{8176, 1, 0, 0}, TreeCase{8177, 2, 1, 0},
                                           TreeCase{3 * 8176, 3, 1, 0}, TreeCase{kX, 1021, 1, 0},
                                           TreeCase{kX + 1, 1022, 2, 1},
                                           TreeCase{2 * kX + 9000, 2044, 3, 1}));

TEST(DataTree, SingleBlocksAreEncodedOnlyWhenNotInternal) {
  TestPst pst("encode.pst");
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0x02, 0x03};
  const uint64_t dataBid = writeDataTree(bytes, false, pst.allocator, pst.file, pst.db);
  const uint64_t internalBid = writeDataTree(bytes, true, pst.allocator, pst.file, pst.db);
  EXPECT_FALSE(bidIsInternal(dataBid));
  EXPECT_TRUE(bidIsInternal(internalBid));
  pst.db.updateNode({kRawNid, dataBid, 0, 0});
  pst.finish();
  const auto image = pst_checker::PstImage::load(pst.path());
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->report().ok()) << image->report().text();
  // The checker decodes data blocks; the stored bytes of the data block are
  // encoded, those of the internal one are not.
  EXPECT_EQ(*image->nodeData(kRawNid), bytes);
  std::ifstream in(pst.path(), std::ios::binary);
  std::vector<char> raw(4);
  in.seekg(static_cast<std::streamoff>(pst.db.findBlock(dataBid)->ib));
  in.read(raw.data(), 4);
  EXPECT_EQ(static_cast<uint8_t>(raw[0]), 0x41);
  EXPECT_EQ(static_cast<uint8_t>(raw[1]), 0x36);
  in.seekg(static_cast<std::streamoff>(pst.db.findBlock(internalBid)->ib));
  in.read(raw.data(), 4);
  EXPECT_EQ(static_cast<uint8_t>(raw[1]), 0x01);
}

TEST(DataTree, RefusesWhatNoFieldCanHold) {
  TestPst pst("refuse.pst");
  // An internal structure cannot be cut into data blocks.
  EXPECT_THROW(
      writeDataTree(std::vector<uint8_t>(kMaxBlockData + 1), true, pst.allocator, pst.file, pst.db),
      PSTWriterException);
  // 4 GiB: lcbTotal is 32 bits. The pages are reserved, never touched.
  const size_t fourGiB = size_t{1} << 32;
  const testing::ReservedPages pages(fourGiB);
  ASSERT_NE(pages.data(), nullptr);
  const std::span<const uint8_t> huge(pages.data(), pages.size());
  const uint64_t endBefore = pst.file.end();
  try {
    writeDataTree(huge, false, pst.allocator, pst.file, pst.db);
    ADD_FAILURE() << "a 4 GiB payload was accepted";
  } catch (const PSTWriterException& e) {
    EXPECT_NE(std::string(e.what()).find("4294967296"), std::string::npos) << e.what();
  }
  EXPECT_EQ(pst.file.end(), endBefore) << "nothing may be written for a refused payload";
  EXPECT_TRUE(pst.db.blocks().empty());
  // XBLOCKs hold at most 1021 BIDs and only levels 1 and 2.
  EXPECT_THROW(buildXBlock(std::vector<uint64_t>(1022, 4), 1, 0), PSTWriterException);
  EXPECT_THROW(buildXBlock(std::vector<uint64_t>(2, 4), 3, 0), PSTWriterException);
}

}  // namespace
}  // namespace pst_writer::ndb
