// The structural checker against a small sound file and against copies of it
// with one fault each; and pst_check as a command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "ndb/subnode.h"
#include "pst_checker.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using testing::TestPst;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint64_t rd64(const std::vector<uint8_t>& v, size_t at) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | v[at + i];
  return x;
}

int runCheck(const std::string& path, std::string& output) {
#if defined(_WIN32)
  // cmd.exe runs the line: double quotes, and the whole line quoted once more.
  const std::string cmd = "\"\"" + std::string(PST_CHECK_PATH) + "\" \"" + path + "\" 2>&1\"";
  FILE* pipe = ::_popen(cmd.c_str(), "r");
#else
  const std::string cmd = std::string(PST_CHECK_PATH) + " '" + path + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
#endif
  if (pipe == nullptr) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
#if defined(_WIN32)
  return ::_pclose(pipe);  // the program's exit code
#else
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A file with a store-like node, folders, messages with a subnode tree and a
// node whose data spans an XBLOCK.
class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pst_ = std::make_unique<TestPst>("checked.pst");
    TestPst& p = *pst_;
    p.db.updateNode({kNidMessageStore,
                     writeDataTree(testing::minimalHeap(), false, p.allocator, p.file, p.db), 0,
                     0});
    const Node folder = p.addHeapNode(kNidTypeNormalFolder, kNidMessageStore);
    const uint64_t table =
        writeDataTree(testing::minimalHeap(0x7C), false, p.allocator, p.file, p.db);
    for (int i = 0; i < 30; ++i) {
      Node msg = p.addHeapNode(kNidTypeNormalMessage, folder.nid);
      msg.bidSub =
          writeSubnodeTree({{0x671, table, 0}, {0x25, msg.bidData, 0}}, p.allocator, p.file, p.db);
      p.db.updateNode(msg);
    }
    const std::vector<uint8_t> big = testing::largeHeap(20000);
    Node large = p.db.createNode(kNidTypeNormalMessage, folder.nid);
    large.bidData = writeDataTree(big, false, p.allocator, p.file, p.db);
    p.db.updateNode(large);
    largeBid_ = large.bidData;
    tableBid_ = table;
    p.finish();
    image_ = readAll(p.path());
  }

  pst_checker::Report checkWith(const std::vector<uint8_t>& image) {
    return pst_checker::checkImage(image);
  }

  std::unique_ptr<TestPst> pst_;
  std::vector<uint8_t> image_;
  uint64_t largeBid_ = 0;
  uint64_t tableBid_ = 0;
};

TEST_F(CheckerTest, SoundFilePasses) {
  const auto report = checkWith(image_);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.nodes.size(), 33u);
  EXPECT_EQ(report.subnodeTrees, 30u);
  EXPECT_EQ(report.subnodeEntries, 60u);
  EXPECT_EQ(report.dataTrees, 1u);
  EXPECT_EQ(report.nbtLevels, 2u);
  EXPECT_EQ(report.amapPages, 1u);
  std::string out;
  EXPECT_EQ(runCheck(pst_->path(), out), 0) << out;
  EXPECT_TRUE(out.empty()) << out;
}

TEST_F(CheckerTest, EachFaultIsReported) {
  const auto block = pst_->db.findBlock(largeBid_);
  ASSERT_TRUE(block);
  const uint64_t nbtRoot = rd64(image_, 0xE0);
  const uint64_t bbtRoot = rd64(image_, 0xF0);
  struct Fault {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* expect;
  };
  const std::vector<Fault> faults = {
      {"header byte", [](auto& v) { v[0x100] ^= 1; }, "dwCRCPartial"},
      {"header full-range byte", [](auto& v) { v[0x1F0] ^= 1; }, "dwCRCFull"},
      {"block data", [&](auto& v) { v[block->ib + 3] ^= 0xFF; }, "dwCRC"},
      {"block signature",
       [&](auto& v) { v[block->ib + ((block->cb + 16 + 63) / 64 * 64) - 14] ^= 1; }, "wSig"},
      {"NBT page signature", [&](auto& v) { v[nbtRoot + 498] ^= 1; }, "wSig"},
      {"NBT page entry", [&](auto& v) { v[nbtRoot + 8] ^= 1; }, "NBT page"},
      {"BBT page type", [&](auto& v) { v[bbtRoot + 497] = 0x81; }, "ptype"},
      {"AMap bit of a block",
       [&](auto& v) {
         const uint64_t bit = (block->ib - 0x4400) / 64;
         v[0x4400 + bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
       },
       "not marked"},
      {"header counter",
       [](auto& v) {
         v[0x204] = 0;
         v[0x205] = 0;
         v[0x206] = 0;
         v[0x207] = 0;
       },
       "bidNextB"},
      {"truncated file", [](auto& v) { v.resize(0x4400); }, "outside the file"},
      {"table heap signature",
       [&](auto& v) {
         const auto t = pst_->db.findBlock(tableBid_);
         v[t->ib + 3] = v[t->ib + 2];  // stored bClientSig := stored bSig
       },
       "bClientSig"},
  };
  for (const Fault& f : faults) {
    std::vector<uint8_t> copy = image_;
    f.apply(copy);
    const auto report = checkWith(copy);
    EXPECT_FALSE(report.ok()) << f.name;
    EXPECT_TRUE(report.mentions(f.expect)) << f.name << ":\n" << report.text();
  }
}

TEST(Checker, FolderBeforeTheRootFolderIsReported) {
  TestPst p("low_folder.pst");
  const auto heap = writeDataTree(testing::minimalHeap(), false, p.allocator, p.file, p.db);
  p.db.updateNode({kNidRootFolder, heap, 0, kNidRootFolder});
  p.db.updateNode({0x42, heap, 0, kNidRootFolder});
  p.finish();
  const auto report = pst_checker::checkFile(p.path());
  EXPECT_TRUE(report.mentions("sorts before the root folder")) << report.text();
}

TEST_F(CheckerTest, CommandListsProblemsAndFails) {
  std::vector<uint8_t> copy = image_;
  copy[0x100] ^= 1;
  const std::string bad = testing::tempPath("bad.pst");
  writeAll(bad, copy);
  std::string out;
  EXPECT_EQ(runCheck(bad, out), 1);
  EXPECT_NE(out.find("dwCRCPartial"), std::string::npos) << out;
  std::remove(bad.c_str());
  out.clear();
  EXPECT_EQ(runCheck(testing::tempPath("missing.pst"), out), 1);
  EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
}

}  // namespace
}  // namespace pst_writer::ndb
