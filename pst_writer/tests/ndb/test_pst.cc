#include "test_pst.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "ndb/amap.h"
#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "ndb/final_header.h"

namespace pst_writer::ndb::testing {

namespace {

// The test's own folder, removed with whatever is left in it at exit.
struct TempFolder {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ndb_test_" + std::to_string(::getpid()));
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

std::string tempPath(const std::string& name) {
  static std::atomic<int> counter{0};
  static const TempFolder folder;
  const auto& dir = folder.dir;
  std::filesystem::create_directories(dir);
  return (dir / (std::to_string(counter++) + "_" + name)).string();
}

std::vector<uint8_t> minimalHeap(uint8_t clientSig) {
  std::vector<uint8_t> h(28, 0);
  putU16(h.data(), 20);  // ibHnpm
  h[2] = 0xEC;
  h[3] = clientSig;
  putU32(h.data() + 4, 0x20);  // hidUserRoot: allocation 1
  putU16(h.data() + 20, 1);    // cAlloc
  putU16(h.data() + 22, 0);    // cFree
  putU16(h.data() + 24, 12);
  putU16(h.data() + 26, 20);
  return h;
}

TestPst::TestPst(const std::string& name) : file(tempPath(name)), allocator(file) {
  path_ = file.path();
  file.open();
  file.writeHeader();
  file.appendZeros(0x6400 - file.end());
  allocator.bitmap().markAllocated(0, 0x6400);
}

TestPst::~TestPst() {
  std::error_code ec;
  file.close();
  std::filesystem::remove(path_, ec);
}

Node TestPst::addHeapNode(uint32_t nidType, uint32_t nidParent) {
  if (heapBid_ == 0) heapBid_ = writeDataTree(minimalHeap(), false, allocator, file, db);
  Node node = db.createNode(nidType, nidParent);
  node.bidData = heapBid_;
  db.updateNode(node);
  return node;
}

void TestPst::finish() {
  nbt = writeNbt(db, allocator, file);
  const PageRef nbtRoot = nbt.root;
  bbt = writeBbt(db, allocator, file);
  const PageRef bbtRoot = bbt.root;
  const MapPages maps = allocator.bitmap().buildMapPages();
  for (const MapPage& page : maps.pages) file.writeAt(page.offset, page.bytes);
  file.writeAt(0, buildFinalHeader(db, nbtRoot, bbtRoot, file.end(), maps.lastAMapOffset));
  file.padTo(0x40000);
  file.close();
}

}  // namespace pst_writer::ndb::testing
