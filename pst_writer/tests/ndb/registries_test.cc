// The compact registries against plain models: whatever order records
// arrive in and whatever values they hold, they come back as they were put
// and are visited in key order, whether their older records stay in memory
// or wait in a spill file.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "chunked_vector.h"
#include "ndb/block_registry.h"
#include "ndb/node_registry.h"
#include "ndb/offset_log.h"
#include "spill_file.h"

namespace pst_writer::ndb {
namespace {

// Each case runs with everything in memory and with a spill file.
class Registries : public ::testing::TestWithParam<bool> {
 protected:
  SpillFile* spill() { return GetParam() ? &file_ : nullptr; }
  // With a spill file, something was moved into it.
  void expectSpilled() const {
    if (GetParam()) EXPECT_GT(file_.size(), 0u);
  }

 private:
  SpillFile file_;
};

INSTANTIATE_TEST_SUITE_P(InMemoryAndSpilled, Registries, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "spilled" : "in_memory"; });

TEST_P(Registries, ChunkedVectorKeepsEveryElementAcrossChunkSizes) {
  ChunkedVector<uint32_t> v;
  v.spillTo(spill());
  // Past the doubling chunks (4,080 elements) and several fixed ones.
  for (uint32_t i = 0; i < 20000; ++i) v.push_back(i * 7 + 1);
  ASSERT_EQ(v.size(), 20000u);
  const ChunkedVector<uint32_t>& reading = v;
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(reading[i], i * 7 + 1) << i;
  expectSpilled();
  // Written again, an element of an early chunk and one of a later chunk.
  v.set(5, 55);
  v.set(9000, 99);
  for (uint32_t i = 0; i < 20000; ++i) {
    const uint32_t want = i == 5 ? 55 : i == 9000 ? 99 : i * 7 + 1;
    ASSERT_EQ(reading[i], want) << i;
  }
  EXPECT_EQ(v.back(), 19999u * 7 + 1);
  v.pop_back();
  EXPECT_EQ(v.size(), 19999u);
  v.growTo(20010);
  EXPECT_EQ(v[19999], 0u) << "grown elements are value-initialised";
  EXPECT_EQ(v[20009], 0u);
}

// An element written again in every chunk that waits in the spill file (the
// registries' records updated at close): every value comes back, and the
// chunks stay in the file instead of coming back into memory one by one.
TEST(ChunkedVector, WritesToSpilledChunksKeepThemInTheFile) {
  SpillFile file;
  ChunkedVector<uint32_t> v;
  v.spillTo(&file);
  const uint32_t count = 4080 + 40 * 4096;  // the doubling chunks and 40 fixed ones
  for (uint32_t i = 0; i < count; ++i) v.push_back(i);
  const size_t resident = v.chunksInMemory();
  ASSERT_LE(resident, 3u);
  std::vector<uint32_t> model(count);
  for (uint32_t i = 0; i < count; ++i) model[i] = i;
  // Three elements of each chunk: the first, the last and one between.
  for (size_t start = 0, length = 16; start < count;
       start += length, length = std::min<size_t>(2 * length, 4096)) {
    for (const size_t i : {start, start + length / 3, start + length - 1}) {
      v.set(i, model[i] = static_cast<uint32_t>(~i));
    }
  }
  const ChunkedVector<uint32_t>& reading = v;
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(reading[i], model[i]) << i;
  EXPECT_EQ(v.chunksInMemory(), resident);
}

// NIDs arrive mostly ascending, with some below the highest (table nodes at
// close), some replaced, and some whose BIDs do not pack.
TEST_P(Registries, NodeRegistryMatchesAMapWhateverTheOrder) {
  std::mt19937 random(7);
  NodeRegistry registry;
  registry.spillTo(spill());
  std::map<uint32_t, Node> model;
  uint32_t next = 0x400;
  for (int i = 0; i < 30000; ++i) {
    Node node;
    const unsigned pick = random() % 10;
    if (pick < 6 || model.empty()) {
      next += 1 + random() % 3;
      node.nid = next << 5 | 4;
    } else if (pick < 8) {
      node.nid = static_cast<uint32_t>(random() % (next << 5));  // below the highest
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());  // an existing one again
      node.nid = it->first;
    }
    node.bidData = (random() % 4 == 0) ? 0 : static_cast<uint64_t>(random()) << 2;
    node.bidSub = random() % 2 == 0 ? 0 : (static_cast<uint64_t>(random() % 1000) << 2) | 2;
    if (random() % 50 == 0) node.bidData = (uint64_t{1} << 40) | 4;  // does not pack
    if (random() % 80 == 0) node.bidSub = 0x7;                       // bit 0 set
    node.nidParent = static_cast<uint32_t>(random());
    registry.put(node);
    model[node.nid] = node;
  }
  ASSERT_EQ(registry.size(), model.size());
  std::vector<Node> visited;
  registry.forEachInOrder([&](const Node& node) { visited.push_back(node); });
  ASSERT_EQ(visited.size(), model.size());
  size_t i = 0;
  for (const auto& [nid, node] : model) {
    const Node& got = visited[i++];
    ASSERT_EQ(got.nid, nid);
    ASSERT_EQ(got.bidData, node.bidData) << std::hex << nid;
    ASSERT_EQ(got.bidSub, node.bidSub) << std::hex << nid;
    ASSERT_EQ(got.nidParent, node.nidParent) << std::hex << nid;
    const auto found = registry.find(nid);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->bidData, node.bidData);
    ASSERT_TRUE(registry.contains(nid));
  }
  EXPECT_FALSE(registry.find(0xFFFFFFFF));
  EXPECT_FALSE(registry.contains(next << 5 | 5));
  expectSpilled();
}

// BIDs from one counter, page BIDs passed over, some records replaced long
// after they were put.
TEST_P(Registries, BlockRegistryMatchesAMap) {
  std::mt19937 random(5);
  BlockRegistry registry;
  registry.spillTo(spill());
  std::map<uint64_t, BlockRecord> model;
  uint64_t index = 1;
  uint64_t ib = 0x6400;
  for (int i = 0; i < 40000; ++i) {
    index += 1 + (random() % 8 == 0 ? 1 : 0);
    const uint64_t cb = random() % 8177;
    const BlockRecord record{index << 2 | (random() % 2 == 0 ? 2 : 0), ib, cb};
    ib += (cb + 16 + 63) / 64 * 64;
    registry.put(record);
    model[record.bid >> 2] = record;
    if (i % 1000 == 999) {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      it->second.ib += 64;
      registry.put(it->second);
    }
  }
  ASSERT_EQ(registry.size(), model.size());
  auto want = model.begin();
  for (const auto& [bid, record] : registry) {
    ASSERT_NE(want, model.end());
    ASSERT_EQ(bid, want->second.bid);
    ASSERT_EQ(record.ib, want->second.ib) << std::hex << bid;
    ASSERT_EQ(record.cb, want->second.cb);
    ++want;
  }
  EXPECT_EQ(want, model.end());
  for (const auto& [at, record] : model) ASSERT_EQ(registry.find(record.bid)->ib, record.ib);
  expectSpilled();
}

TEST(NodeRegistry, ANodeMovesBetweenPackedAndWholeWhenItsBidsChange) {
  NodeRegistry registry;
  registry.put({0x8024, 0x4, 0, 0x8002});
  registry.put({0x8024, uint64_t{1} << 36, 0, 0x8002});  // no longer packs
  registry.put({0x8044, 0x8, 0, 0x8002});
  EXPECT_EQ(registry.find(0x8024)->bidData, uint64_t{1} << 36);
  registry.put({0x8024, 0xC, 0x6, 0x8002});  // packs again
  EXPECT_EQ(registry.find(0x8024)->bidData, 0xCu);
  EXPECT_EQ(registry.find(0x8024)->bidSub, 0x6u);
  EXPECT_EQ(registry.size(), 2u);
  std::vector<uint32_t> order;
  registry.forEachInOrder([&](const Node& node) { order.push_back(node.nid); });
  EXPECT_EQ(order, (std::vector<uint32_t>{0x8024, 0x8044}));
}

TEST(BlockRegistry, OffsetsThatDoNotFitASlotAreKeptWhole) {
  BlockRegistry registry;
  const std::vector<BlockRecord> records = {
      {0x4, 0x6400, 10},
      {0x8, 0x6441, 20},                       // not a multiple of 64
      {0xE, uint64_t{1} << 40, 8176},          // past 256 GiB
      {0x10, (uint64_t{UINT32_MAX} << 6), 1},  // the last offset a slot holds
      {0x16, 0x6480, 0},
      {0x19, 0x64C0, 100},  // bit 0 set
  };
  for (const BlockRecord& r : records) registry.put(r);
  ASSERT_EQ(registry.size(), records.size());
  size_t i = 0;
  for (const auto& [bid, record] : registry) {
    ASSERT_LT(i, records.size());
    EXPECT_EQ(bid, records[i].bid);
    EXPECT_EQ(record.ib, records[i].ib) << std::hex << bid;
    EXPECT_EQ(record.cb, records[i].cb);
    ++i;
  }
  EXPECT_EQ(i, records.size());
  registry.put({0x8, 0x6500, 30});  // replaced, now fits a slot
  EXPECT_EQ(registry.find(0x8)->ib, 0x6500u);
  EXPECT_EQ(registry.size(), records.size());
  EXPECT_FALSE(registry.find(0xA)) << "same index, other low bits";
  EXPECT_FALSE(registry.find(0x400));
}

TEST_P(Registries, OffsetLogGivesEveryOffsetBack) {
  std::mt19937 random(3);
  OffsetLog log;
  log.spillTo(spill());
  std::vector<uint64_t> model;
  uint64_t offset = 0x6400;
  for (int i = 0; i < 100000; ++i) {
    // Deltas of one to ten varint bytes.
    const unsigned pick = random() % 20;
    offset += pick == 0 ? (uint64_t{1} << (7 * (random() % 9))) + 1 : 64 * (1 + random() % 128);
    log.append(offset);
    model.push_back(offset);
    ASSERT_EQ(log.at(model.size() - 1), offset);
  }
  ASSERT_EQ(log.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(log.at(i), model[i]) << i;
  expectSpilled();
}

}  // namespace
}  // namespace pst_writer::ndb
