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
  // A property context: its BTH header at 0x20. A table context: the row
  // index's BTH header at 0x20 and a TCINFO without columns at 0x40.
  const bool table = clientSig == 0x7C;
  const uint16_t end = table ? 12 + 8 + 22 : 12 + 8;
  const uint16_t count = table ? 2 : 1;
  std::vector<uint8_t> h(end + 4 + 2 * (count + 1), 0);
  putU16(h.data(), end);  // ibHnpm
  h[2] = 0xEC;
  h[3] = clientSig;
  putU32(h.data() + 4, table ? 0x40 : 0x20);  // hidUserRoot
  h[12] = 0xB5;
  h[13] = table ? 4 : 2;  // cbKey
  h[14] = table ? 4 : 6;  // cbEnt
  if (table) {
    h[20] = 0x7C;
    putU32(h.data() + 20 + 10, 0x20);  // hidRowIndex
  }
  putU16(h.data() + end, count);  // cAlloc
  putU16(h.data() + end + 4, 12);
  putU16(h.data() + end + 6, 20);
  if (table) putU16(h.data() + end + 8, end);
  return h;
}

std::vector<uint8_t> largeHeap(size_t size) {
  // Block 0 is the minimal heap; each further 8176-byte block an HNPAGEHDR
  // and an empty page map.
  std::vector<uint8_t> h = minimalHeap();
  for (size_t at = 8176; at < size; at += 8176) {
    h.resize(at, 0);
    h.resize(at + 8, 0);
    putU16(h.data() + at, 2);      // ibHnpm
    putU16(h.data() + at + 6, 2);  // rgibAlloc[0]
  }
  h.resize(size, 0);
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
