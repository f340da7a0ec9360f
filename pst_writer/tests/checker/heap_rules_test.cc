// The checker's rules for the heaps of node data, each shown by a small file
// whose one heap breaks it: Outlook's layout (a property context's BTH header
// at 0x20; a table's row-index header at 0x20 and TCINFO at 0x40), no
// zero-length allocation, HNIDs that name what is there, sound page maps at
// even offsets. The heaps that the library's own builders make pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ltp/property_context.h"
#include "ltp/table_context.h"
#include "ltp/utf16.h"
#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "ndb/subnode.h"
#include "pst_checker.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One heap block holding these allocations (HIDs 0x20, 0x40, ... in order),
// empty ones included, its page map at the next even offset after them (or
// `gap` bytes after them when given).
Bytes rawHeap(uint8_t clientSig, uint32_t userRoot, const std::vector<Bytes>& allocations,
              int gap = -1) {
  Bytes h(12, 0);
  std::vector<uint16_t> starts{12};
  for (const Bytes& a : allocations) {
    h.insert(h.end(), a.begin(), a.end());
    starts.push_back(static_cast<uint16_t>(h.size()));
  }
  h.resize(h.size() + (gap >= 0 ? static_cast<size_t>(gap) : h.size() % 2), 0);
  const auto ibHnpm = static_cast<uint16_t>(h.size());
  putU16(h.data(), ibHnpm);
  h[2] = 0xEC;
  h[3] = clientSig;
  putU32(h.data() + 4, userRoot);
  h.resize(h.size() + 4 + 2 * starts.size(), 0);
  putU16(h.data() + ibHnpm, static_cast<uint16_t>(allocations.size()));
  for (size_t i = 0; i < starts.size(); ++i) putU16(h.data() + ibHnpm + 4 + 2 * i, starts[i]);
  return h;
}

Bytes bthHeader(uint8_t cbKey, uint8_t cbEnt, uint32_t hidRoot) {
  return join({{0xB5, cbKey, cbEnt, 0}, le32(hidRoot)});
}

Bytes pcRecord(uint16_t id, uint16_t type, uint32_t hnid) {
  return join({{uint8_t(id), uint8_t(id >> 8), uint8_t(type), uint8_t(type >> 8)}, le32(hnid)});
}

// A TCINFO of the row-ID column and one string column, rows of 9 bytes.
Bytes tcInfo(uint32_t hidRowIndex, uint32_t hnidRows) {
  return join({{0x7C, 2},
               {8, 0, 8, 0, 8, 0, 9, 0},
               le32(hidRowIndex),
               le32(hnidRows),
               le32(0),
               le32(0x3001001F),
               {4, 0, 4, 1},
               le32(0x67F20003),
               {0, 0, 4, 0}});
}

// One row of that table: its ID, the display name's HNID, both bits set.
Bytes tcRow(uint32_t rowId, uint32_t nameHnid) {
  return join({le32(rowId), le32(nameHnid), {0xC0}});
}

const Bytes kName = pst_writer::utf8ToUtf16("Inbox");

struct Fixture {
  const char* name;
  uint32_t nid;  // 0x21: a property context; 0x12D: a table context
  Bytes heap;
  std::vector<SubnodeEntry> subnodes;  // data BIDs filled in when written
  const char* expect;                  // a problem the checker must report; null: none
};

pst_checker::Report checkHeapFile(const Fixture& f) {
  testing::TestPst pst(std::string("heap_rules_") + std::to_string(f.nid) + ".pst");
  uint64_t bidSub = 0;
  if (!f.subnodes.empty()) {
    std::vector<SubnodeEntry> entries = f.subnodes;
    for (SubnodeEntry& e : entries) {
      e.bidData = writeDataTree(Bytes(100, 0x5A), false, pst.allocator, pst.file, pst.db);
    }
    bidSub = writeSubnodeTree(entries, pst.allocator, pst.file, pst.db);
  }
  pst.db.updateNode(
      {f.nid, writeDataTree(f.heap, false, pst.allocator, pst.file, pst.db), bidSub, 0});
  pst.finish();
  return pst_checker::checkFile(pst.path());
}

bool mentions(const pst_checker::Report& r, const std::string& what) {
  for (const auto& p : r.problems) {
    if (p.find(what) != std::string::npos) return true;
  }
  return false;
}

TEST(HeapRules, EachBrokenRuleIsReportedAndOutlooksLayoutPasses) {
  const uint32_t pcNid = kNidMessageStore;
  const uint32_t tcNid = 0x12D;
  PropertyBag bag;
  bag.setString(0x3001001F, "Personal Folders");
  bag.setString(0x0037001F, "");
  bag.setInt32(0x340D0003, 1);
  bag.setBytes(0x66000102, Bytes(5000, 7));  // a value in a subnode
  const HeapOnNode pc = buildPropertyContext(bag);
  TableContext table;
  table.addColumn(0x3001001F);
  HeapOnNode tc = table.newHeap();
  for (uint32_t i = 0; i < 3; ++i) {
    table.addRow(0x8022 + 32 * i, {{0x3001001F, le32(tc.allocate(kName))}});
  }
  table.serialize(tc);
  std::vector<SubnodeEntry> pcSubnodes;
  for (const HeapSubnode& s : pc.subnodes()) pcSubnodes.push_back({s.nid, 0, 0});

  const std::vector<Fixture> fixtures = {
      {"the library's property context", pcNid, pc.serialize(), pcSubnodes, nullptr},
      {"the library's table context", tcNid, tc.serialize(), {}, nullptr},
      {"Outlook's empty property context",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0)}),
       {},
       nullptr},
      {"an empty string as HNID 0",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0)}),
       {},
       nullptr},
      {"values, records, then the header",
       pcNid,
       rawHeap(0xBC, 0x60, {kName, pcRecord(0x3001, 0x001F, 0x20), bthHeader(2, 6, 0x40)}),
       {},
       "the BTH header is not the first allocation"},
      {"an empty string as a zero-length allocation",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0x60), {}}),
       {},
       "zero-length allocation 0x60"},
      {"a value's HID that names nothing",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0x80)}),
       {},
       "HID 0x80 names no allocation"},
      {"a value's subnode that is missing",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x6600, 0x0102, 0x3F)}),
       {},
       "NID 0x3F names no subnode"},
      {"a user root that is no BTH header",
       pcNid,
       rawHeap(0xBC, 0x20, {pcRecord(0x3001, 0x001F, 0)}),
       {},
       "is not a BTH header"},
      {"a BTH of the wrong record size",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(4, 4, 0)}),
       {},
       "expected 2 and 6"},
      {"records out of key order",
       pcNid,
       rawHeap(0xBC, 0x20,
               {bthHeader(2, 6, 0x40),
                join({pcRecord(0x3001, 0x0003, 1), pcRecord(0x0037, 0x0003, 1)})}),
       {},
       "keys do not ascend"},
      {"Outlook's table: row-index header, TCINFO, records, rows, values",
       tcNid,
       rawHeap(0x7C, 0x40,
               {bthHeader(4, 4, 0x60), tcInfo(0x20, 0x80), join({le32(0x8022), le32(0)}),
                tcRow(0x8022, 0xA0), kName}),
       {},
       nullptr},
      {"rows, index, header, then the TCINFO",
       tcNid,
       rawHeap(0x7C, 0x80,
               {tcRow(0x8022, 0xA0), join({le32(0x8022), le32(0)}), bthHeader(4, 4, 0x40),
                tcInfo(0x60, 0x20), kName}),
       {},
       "the TCINFO is not the second allocation"},
      {"a TCINFO at 0x40 whose row index is not at 0x20",
       tcNid,
       rawHeap(0x7C, 0x40,
               {tcRow(0x8022, 0xA0), tcInfo(0x80, 0x20), join({le32(0x8022), le32(0)}),
                bthHeader(4, 4, 0x60), kName}),
       {},
       "the row index's BTH header is not the first allocation"},
      {"a cell's HID that names nothing",
       tcNid,
       rawHeap(0x7C, 0x40,
               {bthHeader(4, 4, 0x60), tcInfo(0x20, 0x80), join({le32(0x8022), le32(0)}),
                tcRow(0x8022, 0xC0), kName}),
       {},
       "column 0x3001001F: HID 0xC0 names no allocation"},
      {"a row index past the rows",
       tcNid,
       rawHeap(0x7C, 0x40,
               {bthHeader(4, 4, 0x60), tcInfo(0x20, 0x80), join({le32(0x8022), le32(1)}),
                tcRow(0x8022, 0xA0), kName}),
       {},
       "at position 1 of 1 rows"},
      {"a row matrix short of the rows",
       tcNid,
       rawHeap(0x7C, 0x40,
               {bthHeader(4, 4, 0x60), tcInfo(0x20, 0x80),
                join({le32(0x8022), le32(0), le32(0x8042), le32(1)}), tcRow(0x8022, 0xA0), kName}),
       {},
       "row matrix of 9 bytes for 2 rows"},
      {"an index level that names one leaf twice",
       pcNid,
       rawHeap(0xBC, 0x20,
               {join({{0xB5, 2, 6, 1}, le32(0x40)}),
                join({{0x37, 0}, le32(0x60), {0x37, 0}, le32(0x60)}), pcRecord(0x0037, 0x0003, 1)}),
       {},
       "reaches allocation 0x60 twice"},
      {"a page map at an odd offset",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0x60), {1, 2, 3}}, 0),
       {},
       "page map at odd offset 31"},
      {"a page map after a gap",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0x60), {1, 2}}, 2),
       {},
       "2 bytes between the allocations and the page map"},
      {"a page map one byte after odd allocations",
       pcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0x40), pcRecord(0x3001, 0x001F, 0x60), {1, 2, 3}}),
       {},
       nullptr},
      {"a property context's signature on a table",
       tcNid,
       rawHeap(0xBC, 0x20, {bthHeader(2, 6, 0)}),
       {},
       "bClientSig 0xBC, expected 0x7C"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const pst_checker::Report report = checkHeapFile(f);
    if (f.expect == nullptr) {
      EXPECT_TRUE(report.ok()) << report.text();
    } else {
      EXPECT_TRUE(mentions(report, f.expect)) << report.text();
    }
  }
}

TEST(HeapRules, EveryBlockOfALargeHeapIsRead) {
  // A property context over several heap blocks, as the library writes it,
  // passes; the same with an empty allocation or a broken page map in its
  // second block fails.
  PropertyBag bag;
  for (uint16_t i = 0; i < 6; ++i)
    bag.setBytes((uint32_t{0x6000U + i} << 16) | 0x0102, Bytes(3000, 1));
  const HeapOnNode heap = buildPropertyContext(bag);
  ASSERT_GE(heap.blockCount(), 2U);
  const Bytes good = heap.serialize();
  EXPECT_TRUE(checkHeapFile({"", kNidMessageStore, good, {}, nullptr}).ok());

  // Block 1 starts at 8176: HNPAGEHDR {ibHnpm}, then its allocations.
  Bytes badMap = good;
  putU16(badMap.data() + 8176, 0x7FFF);
  EXPECT_TRUE(mentions(checkHeapFile({"", kNidMessageStore, badMap, {}, nullptr}),
                       "block 1: page map at 32767 lies outside the block"));

  Bytes empty = good;
  const size_t ibHnpm = empty[8176] | (empty[8177] << 8);
  // rgibAlloc[1] := rgibAlloc[0]: the block's first allocation becomes empty.
  empty[8176 + ibHnpm + 6] = empty[8176 + ibHnpm + 4];
  empty[8176 + ibHnpm + 7] = empty[8176 + ibHnpm + 5];
  EXPECT_TRUE(mentions(checkHeapFile({"", kNidMessageStore, empty, {}, nullptr}),
                       "block 1: zero-length allocation 0x10020"));
}

}  // namespace
}  // namespace pst_writer::ndb
