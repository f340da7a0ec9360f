// Files built on this layer, read by the installed PST readers (readpst and
// pffinfo, run as child processes): deep node and block B-trees, and data
// trees, must open in a reader that knows nothing of this writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "pst_checker.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using testing::TestPst;

struct Prop {
  uint16_t id;
  uint16_t type;
  std::vector<uint8_t> value;  // stored in its own heap allocation
};

std::vector<uint8_t> utf16(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// A property context in one heap block, laid out as Outlook lays it out:
// the BTH header (the user root, 0x20), the BTH records (0x40), then the
// values. Props must come in ascending id order.
std::vector<uint8_t> propertyContext(const std::vector<Prop>& props) {
  std::vector<uint8_t> heap(12, 0);
  std::vector<uint16_t> starts;
  auto allocate = [&](const std::vector<uint8_t>& bytes) {
    starts.push_back(static_cast<uint16_t>(heap.size()));
    heap.insert(heap.end(), bytes.begin(), bytes.end());
    return static_cast<uint32_t>(starts.size() << 5);  // HID
  };
  std::vector<uint8_t> bth(8);
  bth[0] = 0xB5;
  bth[1] = 2;
  bth[2] = 6;
  bth[3] = 0;
  putU32(bth.data() + 4, 0x40);
  const uint32_t hidRoot = allocate(bth);
  std::vector<uint8_t> records;
  for (size_t i = 0; i < props.size(); ++i) {
    std::vector<uint8_t> r(8);
    putU16(r.data(), props[i].id);
    putU16(r.data() + 2, props[i].type);
    putU32(r.data() + 4, static_cast<uint32_t>((i + 3) << 5));  // the value's HID
    records.insert(records.end(), r.begin(), r.end());
  }
  allocate(records);
  for (const Prop& p : props) allocate(p.value);
  if (heap.size() % 2) heap.push_back(0);
  const uint16_t ibHnpm = static_cast<uint16_t>(heap.size());
  starts.push_back(ibHnpm);
  std::vector<uint8_t> map(4 + 2 * starts.size());
  putU16(map.data(), static_cast<uint16_t>(starts.size() - 1));
  for (size_t i = 0; i < starts.size(); ++i) putU16(map.data() + 4 + 2 * i, starts[i]);
  heap.insert(heap.end(), map.begin(), map.end());
  putU16(heap.data(), ibHnpm);
  heap[2] = 0xEC;
  heap[3] = 0xBC;
  putU32(heap.data() + 4, hidRoot);
  return heap;
}

bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& cmd, std::string& out) {
  FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Readers, OpenDeepTreesAndDataTrees) {
  if (!haveTool("readpst") || !haveTool("pffinfo")) GTEST_SKIP() << "PST readers not installed";
  TestPst pst("readers.pst");
  std::vector<uint8_t> entryId(24, 0);
  const uint8_t uid[16] = {0x1B, 0x55, 0xFA, 0x20, 0xAA, 0x66, 0x11, 0xCD,
                           0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A};
  std::copy(uid, uid + 16, entryId.begin() + 4);
  putU32(entryId.data() + 20, kNidRootFolder);
  // The store's heap fills one whole block with its first page and goes on
  // in a second, empty page, so that the store's data is an XBLOCK tree.
  const std::string name = "Deep Tree Store";
  std::vector<Prop> props = {{0x3001, 0x001F, utf16(name)},
                             {0x35E0, 0x0102, entryId},
                             {0x7C00, 0x0102, std::vector<uint8_t>(2600, 0x42)},
                             {0x7C01, 0x0102, std::vector<uint8_t>(2600, 0x43)},
                             {0x7C02, 0x0102, std::vector<uint8_t>(2600, 0x44)}};
  const size_t firstSize = propertyContext(props).size();
  ASSERT_LE(firstSize, kMaxBlockData);
  props.back().value.resize(props.back().value.size() + kMaxBlockData - firstSize, 0x45);
  std::vector<uint8_t> storeData = propertyContext(props);
  ASSERT_EQ(storeData.size(), kMaxBlockData);
  // HNPAGEHDR {ibHnpm 2}, then a page map of no allocations.
  for (uint8_t b : {2, 0, 0, 0, 0, 0, 2, 0}) storeData.push_back(b);
  pst.db.updateNode(
      {kNidMessageStore, writeDataTree(storeData, false, pst.allocator, pst.file, pst.db), 0, 0});
  const auto root = propertyContext({{0x3001, 0x001F, utf16("Root")}});
  pst.db.updateNode({kNidRootFolder, writeDataTree(root, false, pst.allocator, pst.file, pst.db), 0,
                     kNidRootFolder});
  // Enough nodes and blocks for four levels in both trees.
  const std::vector<uint8_t> small(10, 1);
  for (int i = 0; i < 8001; ++i) {
    const uint64_t bid = writeDataTree(small, false, pst.allocator, pst.file, pst.db);
    if (i < 6001) pst.db.updateNode({makeNid(0x1000 + i, 0x1F), bid, 0, 0});
  }
  pst.finish();

  const auto report = pst_checker::checkFile(pst.path());
  ASSERT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.nbtLevels, 4u);
  EXPECT_EQ(report.bbtLevels, 4u);
  EXPECT_EQ(report.dataTrees, 1u);

  std::string out;
  const std::string outDir = testing::tempPath("readpst_out");
  std::filesystem::create_directories(outDir);
  EXPECT_EQ(run("readpst -o '" + outDir + "' '" + pst.path() + "'", out), 0) << out;
  EXPECT_NE(out.find("\"" + name + "\""), std::string::npos) << "readpst said: " << out;
  std::filesystem::remove_all(outDir);
  out.clear();
  EXPECT_EQ(run("pffinfo '" + pst.path() + "'", out), 0) << out;
  EXPECT_EQ(out.find("Unable"), std::string::npos) << out;
}

}  // namespace
}  // namespace pst_writer::ndb
