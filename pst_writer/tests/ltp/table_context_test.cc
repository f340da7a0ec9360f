/*
 * Checks how a TableContext lays out columns and rows and writes them into a heap that readers
 * accept. The order of calls matters: add the columns, take a heap from newHeap, put
 * variable-length values in it, add rows whose cells hold their HIDs, then call serialize with
 * that same heap. The decoder finds the TCINFO through the user root, then the row index and the
 * row matrix, which moves from the heap to a subnode past 3580 bytes. Tests compare the decoded
 * offsets, existence bits and cells, or the raw images of two tables.
 */
#include "ltp/table_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ltp/utf16.h"
#include "ltp_decoder.h"

namespace {

using pst_writer::Bytes;
using pst_writer::CellValues;
using pst_writer::HeapOnNode;
using pst_writer::TableContext;

// Makes cell bytes from a number; ltp_test::le32 goes the other way and reads a number from bytes.
Bytes le32(std::uint32_t v) {
  return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The subnodes are passed along because a row matrix of more than 3580 bytes is stored in one, and
// the heap image then holds only its ID.
ltp_test::DecodedTable decode(const HeapOnNode& heap) {
  ltp_test::Subnodes subnodes;
  for (const auto& s : heap.subnodes()) subnodes[s.nid] = s.data;
  return ltp_test::decodeTc(ltp_test::decodeHeap(heap.serialize()), subnodes);
}

// Throws for an absent tag, so a missing column fails the test at once. The result refers into the
// table, which has to stay alive while it is used.
const ltp_test::TcColumnDesc& column(const ltp_test::DecodedTable& t, std::uint32_t tag) {
  for (const auto& c : t.columns) {
    if (c.tag == tag) return c;
  }
  throw std::runtime_error("no column");
}

TEST(TableContext, RowIdColumnsLeadEveryRow) {
  TableContext table;
  table.addColumn(0x0C150003);
  table.addColumn(0x3001001F);
  table.addColumn(0x39FE001F);
  // Taken after the last addColumn, because newHeap reserves the TCINFO for the columns known at
  // that moment.
  HeapOnNode heap = table.newHeap();
  // Text cells store a HID, so the text must be in the heap before the row is added. Both rows use
  // this one allocation, which the format allows.
  const std::uint32_t name = heap.allocate(pst_writer::utf8ToUtf16("Ann"));
  const std::uint32_t address = heap.allocate(pst_writer::utf8ToUtf16("ann@example.com"));
  table.addRow(0, {{0x0C150003, le32(1)}, {0x3001001F, le32(name)}, {0x39FE001F, le32(address)}});
  table.addRow(1, {{0x0C150003, le32(2)}, {0x3001001F, le32(name)}});
  table.serialize(heap);
  const auto t = decode(heap);

  EXPECT_EQ(t.cCols, 5);
  // Five 4-byte cells end at 20. There are no 2-byte or 1-byte cells, so the next two bounds stay
  // at 20, and one bitmap byte ends the row at 21.
  EXPECT_EQ(t.rgib[0], 20);
  EXPECT_EQ(t.rgib[1], 20);
  EXPECT_EQ(t.rgib[2], 20);
  EXPECT_EQ(t.rgib[3], 21);
  EXPECT_EQ(column(t, 0x67F20003).ibData, 0);
  EXPECT_EQ(column(t, 0x67F20003).iBit, 0);
  EXPECT_EQ(column(t, 0x67F30003).ibData, 4);
  EXPECT_EQ(column(t, 0x0C150003).ibData, 8);
  EXPECT_EQ(column(t, 0x3001001F).ibData, 12);
  EXPECT_EQ(column(t, 0x39FE001F).ibData, 16);
  EXPECT_EQ(column(t, 0x39FE001F).iBit, 4);
  ASSERT_EQ(t.rawRows.size(), 2U);
  // The bitmap runs from the top bit down: five cells present give 11111000, or 0xF8. The second
  // row has no address, so bit 4 is clear and the byte is 0xF0; the cell keeps its place in the
  // row, filled with zeros.
  EXPECT_EQ(t.rawRows[0].back(), 0xF8);
  EXPECT_EQ(t.rawRows[1].back(), 0xF0);
  EXPECT_EQ(Bytes(t.rawRows[1].begin() + 16, t.rawRows[1].begin() + 20), Bytes(4, 0));

  const auto& row = ltp_test::rowById(t, 1);
  EXPECT_EQ(row.at(0x67F20003), le32(1)) << "dwRowID is the row's first cell";
  EXPECT_EQ(row.at(0x0C150003), le32(2));
  const auto heapView = ltp_test::decodeHeap(heap.serialize());
  EXPECT_EQ(ltp_test::resolveHnid(heapView, {}, ltp_test::le32(row.at(0x3001001F), 0)),
            ltp_test::utf16("Ann"));
}

TEST(TableContext, AttachmentColumnsAreDescribedByTag) {
  TableContext table;
  for (const std::uint32_t tag : {0x0E210003U, 0x3704001FU, 0x0E200003U, 0x37050003U}) {
    table.addColumn(tag);
  }
  HeapOnNode heap = table.newHeap();
  table.serialize(heap);
  const auto t = decode(heap);
  std::vector<std::uint32_t> tags;
  for (const auto& c : t.columns) tags.push_back(c.tag);
  // Descriptors are sorted by tag, while offsets and bits follow the order in which columns were
  // added. 0x0E210003 was added first and sits at 8, right after the two row-ID cells, though its
  // descriptor is second.
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{0x0E200003, 0x0E210003, 0x3704001F, 0x37050003,
                                              0x67F20003, 0x67F30003}));
  EXPECT_EQ(column(t, 0x0E210003).ibData, 8);
  EXPECT_EQ(column(t, 0x3704001F).ibData, 12);
  EXPECT_EQ(column(t, 0x0E200003).ibData, 16);
  EXPECT_EQ(column(t, 0x37050003).ibData, 20);
  EXPECT_EQ(column(t, 0x37050003).iBit, 5);
  // Six 4-byte cells take 24 bytes and the bitmap one.
  EXPECT_EQ(t.rgib[3], 25);
}

TEST(TableContext, ColumnsAreGroupedByWidth) {
  TableContext table;
  // Added narrowest first on purpose: the layout must still put the 4- and 8-byte cells in front,
  // then the 2-byte one, then the Boolean.
  table.addColumn(0x0E1B000B);  // Boolean
  table.addColumn(0x0E080003);  // Integer32
  table.addColumn(0x30070040);  // Time
  table.addColumn(0x3FDE0002);  // Integer16
  const auto info = table.layout();
  HeapOnNode heap = table.newHeap();
  table.addRow(7, {{0x0E1B000B, Bytes{1}},
                   {0x0E080003, le32(9)},
                   {0x30070040, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
                   {0x3FDE0002, Bytes{0x34, 0x12}}});
  table.serialize(heap);
  const auto t = decode(heap);
  EXPECT_EQ(column(t, 0x0E080003).ibData, 8);
  EXPECT_EQ(column(t, 0x30070040).ibData, 12);
  EXPECT_EQ(column(t, 0x30070040).cbData, 8);
  EXPECT_EQ(column(t, 0x3FDE0002).ibData, 20);
  EXPECT_EQ(column(t, 0x3FDE0002).iBit, 4);
  EXPECT_EQ(column(t, 0x0E1B000B).ibData, 22);
  // Bits follow the laid-out order too, so the Boolean, added first, has the last bit.
  EXPECT_EQ(column(t, 0x0E1B000B).iBit, 5);
  // The first group is 4 + 4 + 4 + 8 = 20 bytes, the Integer16 ends at 22, the Boolean at 23 and
  // the bitmap at 24, which is the length of a row.
  EXPECT_EQ(t.rgib[0], 20);
  EXPECT_EQ(t.rgib[1], 22);
  EXPECT_EQ(t.rgib[2], 23);
  EXPECT_EQ(t.rgib[3], 24);
  EXPECT_EQ(info.rgibBm, 24);
  const auto& row = ltp_test::rowById(t, 7);
  EXPECT_EQ(row.at(0x30070040), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(row.at(0x3FDE0002), (Bytes{0x34, 0x12}));
  EXPECT_EQ(row.at(0x0E1B000B), Bytes{1});
}

TEST(TableContext, NineColumnsNeedATwoByteBitmap) {
  TableContext table;
  // Seven columns and the two row-ID columns make nine bits, one more than a byte holds.
  for (std::uint32_t i = 0; i < 7; ++i) table.addColumn(((0x6600 + i) << 16) | 0x0003);
  HeapOnNode heap = table.newHeap();
  CellValues values;
  values.emplace_back(0x66060003, le32(6));  // the ninth column laid out: iBit 8
  table.addRow(1, values);
  table.serialize(heap);
  const auto t = decode(heap);
  EXPECT_EQ(t.rgib[3] - t.rgib[2], 2);
  EXPECT_EQ(column(t, 0x66060003).iBit, 8);
  const Bytes& raw = t.rawRows[0];
  EXPECT_EQ(raw[raw.size() - 2], 0xC0);  // row-id columns
  EXPECT_EQ(raw[raw.size() - 1], 0x80);  // iBit 8: top bit of the second byte
}

TEST(TableContext, CellsAreCutOrPaddedToTheirWidthAndUnknownTagsDropped) {
  TableContext table;
  table.addColumn(0x0E080003);
  table.addColumn(0x0E1B000B);
  HeapOnNode heap = table.newHeap();
  // The one byte 0xAA is padded with zeros to 4 bytes, the Boolean keeps only its first byte, and
  // the tag without a column is ignored rather than refused.
  table.addRow(1, {{0x0E080003, Bytes{0xAA}}, {0x0E1B000B, Bytes{1, 2, 3}}, {0x12340003, le32(5)}});
  table.addRow(2, {{0x0E080003, Bytes{}}});
  // The first value fills the cell with 0xFF, so the result 11 00 00 00 shows that the later,
  // shorter value clears the bytes it does not cover.
  table.addRow(3, {{0x0E080003, le32(0xFFFFFFFF)}, {0x0E080003, Bytes{0x11}}});
  table.serialize(heap);
  const auto t = decode(heap);
  EXPECT_EQ(t.columns.size(), 4U);
  EXPECT_EQ(ltp_test::rowById(t, 1).at(0x0E080003), (Bytes{0xAA, 0, 0, 0}));
  EXPECT_EQ(ltp_test::rowById(t, 1).at(0x0E1B000B), Bytes{1});
  EXPECT_EQ(ltp_test::rowById(t, 2).count(0x0E080003), 1U) << "an empty value still exists";
  EXPECT_EQ(ltp_test::rowById(t, 2).count(0x0E1B000B), 0U);
  EXPECT_EQ(ltp_test::rowById(t, 3).at(0x0E080003), (Bytes{0x11, 0, 0, 0})) << "the later value";
}

// Tables of one fixed set of columns share a layout worked out once; each comes out as a table
// whose columns were added one by one: 8-, 4-, 2- and 1-byte cells, no rows, rows in the heap and
// rows in a subnode, two tables of the layout filled in turn.
TEST(TableContext, TablesOfASharedLayoutMatchTablesOfAddedColumns) {
  const std::vector<std::uint32_t> tags{0x0E1B000B, 0x3001001F, 0x0E060040, 0x0E170002, 0x67F20003};
  const pst_writer::TableLayout layout(tags);
  // Five tags leave four columns: columns() leaves out the row-ID columns, which every table gets
  // anyway.
  EXPECT_EQ(layout.columns().size(), 4U) << "a row-ID tag changes nothing";
  // A row is 8 + 4 + 8 + 2 + 1 + 1 = 24 bytes. Two rows are 48 bytes and stay in the heap; 200
  // rows are 4800 bytes and go to a subnode.
  for (const std::size_t rows : {0U, 2U, 200U}) {
    TableContext added;
    for (const std::uint32_t tag : tags) added.addColumn(tag);
    TableContext first(layout);
    TableContext second(layout);
    HeapOnNode addedHeap = added.newHeap();
    HeapOnNode firstHeap = first.newHeap();
    HeapOnNode secondHeap = second.newHeap();
    for (std::size_t i = 0; i < rows; ++i) {
      const auto n = static_cast<std::uint32_t>(i);
      const std::string name = "Name " + std::to_string(i);
      // The same cells serve all three tables, though the text's HID comes from the first heap. It
      // is right for the others because they allocate the same texts in the same order below, so
      // equal HIDs name equal texts. The unknown tag and the value wider than its 2-byte cell
      // bring those cases into the comparison.
      const std::vector<pst_writer::Cell> cells{{0x0E060040, 0x0102030405060700ULL + n},
                                                {0x3001001F, addedHeap.allocateText(name)},
                                                {0x0E1B000B, n % 2},
                                                {0x0E170002, 0xABCD0000U + n},
                                                {0x12340003, 5}};
      firstHeap.allocateText(name);
      secondHeap.allocateText(name);
      added.addRowCells(3 * n + 1, cells);
      first.addRowCells(3 * n + 1, cells);
      second.addRowCells(3 * n + 1, cells);
    }
    added.serialize(addedHeap);
    first.serialize(firstHeap);
    second.serialize(secondHeap);
    EXPECT_EQ(first.layout().rgibBm, added.layout().rgibBm);
    for (const HeapOnNode* heap : {&firstHeap, &secondHeap}) {
      EXPECT_EQ(heap->serialize(), addedHeap.serialize()) << rows << " rows";
      ASSERT_EQ(heap->subnodes().size(), addedHeap.subnodes().size()) << rows << " rows";
      for (std::size_t k = 0; k < heap->subnodes().size(); ++k) {
        EXPECT_EQ(heap->subnodes()[k].bytes().size(), addedHeap.subnodes()[k].bytes().size());
        EXPECT_TRUE(std::equal(heap->subnodes()[k].bytes().begin(),
                               heap->subnodes()[k].bytes().end(),
                               addedHeap.subnodes()[k].bytes().begin()));
      }
    }
    if (rows == 200) {
      EXPECT_FALSE(pst_writer::isHid(decode(firstHeap).hnidRows)) << "the matrix in a subnode";
    }
  }
  // A table built on a shared layout refuses new columns, since other tables use the same layout.
  TableContext fixed(layout);
  EXPECT_THROW(fixed.addColumn(0x0E080003), std::logic_error);
  EXPECT_THROW(pst_writer::TableLayout(std::vector<std::uint32_t>{0x3001001F, 0x3001001F}),
               std::invalid_argument);
}

TEST(TableContext, RowIndexSortsIdsAndKeepsPositions) {
  TableContext table;
  table.addColumn(0x001A001F);
  HeapOnNode heap = table.newHeap();
  for (const std::uint32_t id : {0x62U, 0x22U, 0x42U}) table.addRow(id, {});
  table.serialize(heap);
  const auto t = decode(heap);
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  // The index is sorted by row ID, while the matrix keeps the order of the addRow calls: 0x22 was
  // added second, so it maps to position 1, and 0x62 stays at position 0.
  EXPECT_EQ(t.rowIndex, (std::vector<Pair>{{0x22, 1}, {0x42, 2}, {0x62, 0}}));
  EXPECT_EQ(ltp_test::le32(t.rawRows[0], 0), 0x62U);
}

// As Outlook lays out a table: the row index's BTH header first, the TCINFO
// second, then the caller's values, the row matrix and the row index's records.
TEST(TableContext, RowIndexHeaderThenTcInfoThenTheRest) {
  TableContext table;
  table.addColumn(0x0E080003);
  table.addColumn(0x001A001F);
  HeapOnNode heap = table.newHeap();
  const std::uint32_t text = heap.allocate(pst_writer::utf8ToUtf16("IPM.Note"));
  // The caller's first allocation is already the third in the heap, because newHeap has reserved
  // 0x20 for the row index's header and 0x40 for the TCINFO.
  EXPECT_EQ(text, 0x60U);
  table.addRow(1, {{0x0E080003, le32(3)}, {0x001A001F, le32(text)}});
  table.serialize(heap);
  EXPECT_EQ(heap.userRoot, 0x40U);
  EXPECT_EQ(heap.clientSignature, 0x7C);
  const auto t = decode(heap);
  EXPECT_EQ(t.hidRowIndex, 0x20U);
  // Keys and data are 4 bytes each, there are no index levels, and the root is 0xA0. That is the
  // fifth allocation, after the text at 0x60 and the row matrix at 0x80.
  EXPECT_EQ(*heap.find(0x20), (Bytes{0xB5, 4, 4, 0, 0xA0, 0, 0, 0}));
  EXPECT_EQ((*heap.find(0x40))[0], 0x7C);
  EXPECT_EQ(t.hnidRows, 0x80U);
  EXPECT_EQ(heap.find(0xA0)->size(), 8U);
  EXPECT_EQ(heap.allocationCount(), 5U);
}

TEST(TableContext, RefusesAHeapNotMadeForIt) {
  TableContext table;
  table.addColumn(0x001A001F);
  // A heap made directly has the caller's text at 0x20, where the row index's header belongs, so
  // serialize has to refuse it.
  HeapOnNode stray;
  stray.allocate(pst_writer::utf8ToUtf16("IPM.Note"));
  EXPECT_THROW(table.serialize(stray), std::logic_error);
  HeapOnNode early = table.newHeap();
  TableContext other;
  other.addColumn(0x001A001F);
  // The second column makes the TCINFO larger than the space reserved in a heap made for one
  // column.
  other.addColumn(0x0E080003);
  EXPECT_THROW(other.serialize(early), std::logic_error) << "TCINFO reserved for other columns";
}

TEST(TableContext, TableWithoutRowsHasAnEmptyRowIndex) {
  TableContext table;
  table.addColumn(0x3001001F);
  HeapOnNode heap = table.newHeap();
  table.serialize(heap);
  const auto t = decode(heap);
  // Without rows there is neither a row matrix nor a record allocation, so both references are 0.
  // The row index's header is still written, because readers look for it at 0x20.
  EXPECT_EQ(t.hnidRows, 0U);
  EXPECT_EQ(t.hidRowIndex, 0x20U);
  EXPECT_EQ(*heap.find(0x20), (Bytes{0xB5, 4, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(heap.userRoot, 0x40U);
  EXPECT_TRUE(t.rowIndex.empty());
}

TEST(TableContext, RefusesRepeatedColumnsAndRowIdsAndTooManyColumns) {
  TableContext table;
  table.addColumn(0x3001001F);
  // Only the row-ID columns may be named again; any other repeated tag throws.
  table.addColumn(0x67F20003);  // already there: no change
  EXPECT_THROW(table.addColumn(0x3001001F), std::invalid_argument);
  table.addRow(5, {});
  EXPECT_THROW(table.addRow(5, {}), std::invalid_argument);
  // Ascending IDs, then one out of order, then repeats of both kinds.
  table.addRow(9, {});
  table.addRow(7, {});
  EXPECT_THROW(table.addRow(9, {}), std::invalid_argument);
  EXPECT_THROW(table.addRow(7, {}), std::invalid_argument);
  EXPECT_THROW(table.addRow(5, {}), std::invalid_argument);
  table.addRow(10, {});
  EXPECT_THROW(table.addRow(10, {}), std::invalid_argument);
  // The rows 5, 9, 7 and 10 remain; the refused calls added none.
  EXPECT_EQ(table.rowCount(), 4U);
  TableContext wide;
  // With the two row-ID columns this makes 255, the most that the one-byte column count can hold.
  for (std::uint32_t i = 0; i < 253; ++i) wide.addColumn(((0x4000 + i) << 16) | 0x0003);
  EXPECT_THROW(wide.addColumn(0x7FFF0003), std::length_error);
  HeapOnNode heap = wide.newHeap();
  // 0x40FC is the last column added (0x4000 + 252), so its cell also tests the far end of the
  // bitmap, bit 254.
  wide.addRow(1, {{0x40FC0003, le32(42)}});
  wide.serialize(heap);
  const auto t = decode(heap);
  EXPECT_EQ(t.cCols, 255);
  EXPECT_EQ(ltp_test::rowById(t, 1).at(0x40FC0003), le32(42));
}

// A contents-table-like table: the message class by HID, two 4-byte and an 8-byte cell beside
// the row-ID columns; rows of 8 + 4 + 4 + 4 + 8 + 1 = 29 bytes, so at most 123 rows in the heap
// and 281 rows per subnode block with 27 bytes of padding.
class TableSizes : public ::testing::TestWithParam<std::size_t> {};

// The texts go into the heap while rows are added, and the row matrix follows only at serialize,
// so each row's HID is resolved at the end to show that it still names its own text.
TEST_P(TableSizes, EveryRowComesOutWhole) {
  const std::size_t count = GetParam();
  TableContext table;
  table.addColumn(0x001A001F);
  table.addColumn(0x0E080003);
  table.addColumn(0x0E060040);
  table.addColumn(0x0E170003);
  HeapOnNode heap = table.newHeap();
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = "IPM.Note." + std::to_string(i);
    const std::uint32_t hid = heap.allocate(pst_writer::utf8ToUtf16(text));
    // Multiplying by 7919, a prime that divides none of the row counts, visits each remainder
    // once, so IDs are unique but out of order. With 123 rows, row 1 gets 7919 % 123 = 47 and thus
    // the ID 0x200004 + 32 * 47 = 0x2005E4. With no rows the loop does not run, so nothing is
    // divided by zero.
    const auto rowId = static_cast<std::uint32_t>(0x200004 + 32 * ((i * 7919) % count));
    ids.push_back(rowId);
    const auto n = static_cast<std::uint32_t>(i);
    // Cells are matched to columns by tag, so their order here need not be the order of the
    // columns.
    table.addRow(rowId, {{0x001A001F, le32(hid)},
                         {0x0E080003, le32(n)},
                         {0x0E170003, le32(~n)},
                         {0x0E060040, Bytes{1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)}}});
  }
  table.serialize(heap);
  ASSERT_EQ(table.layout().rgibBm, 29);

  ltp_test::Subnodes subnodes;
  for (const auto& s : heap.subnodes()) subnodes[s.nid] = s.data;
  const auto view = ltp_test::decodeHeap(heap.serialize());
  const auto t = ltp_test::decodeTc(view, subnodes);
  ASSERT_EQ(t.rowIndex.size(), count);
  // 123 rows take 3567 bytes and fit in one allocation; 124 take 3596 and do not. The test for 0
  // keeps the table without rows from counting as one with a subnode.
  EXPECT_EQ(t.hnidRows != 0 && !pst_writer::isHid(t.hnidRows), count * 29 > 3580);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& row = ltp_test::rowById(t, ids[i]);
    EXPECT_EQ(ltp_test::le32(row.at(0x0E080003), 0), i);
    // The complement differs from the plain number in every bit, so two swapped 4-byte cells
    // cannot go unnoticed.
    EXPECT_EQ(ltp_test::le32(row.at(0x0E170003), 0), ~static_cast<std::uint32_t>(i));
    EXPECT_EQ(row.at(0x0E060040)[7], static_cast<std::uint8_t>(i));
    EXPECT_EQ(ltp_test::resolveHnid(view, subnodes, ltp_test::le32(row.at(0x001A001F), 0)),
              ltp_test::utf16("IPM.Note." + std::to_string(i)));
    // Stops at the first bad row, which keeps one layout error from being reported thousands of
    // times.
    if (::testing::Test::HasFailure()) break;
  }
}

// The pairs lie on either side of a limit: 123 and 124 for the heap, 281 and 282 for one subnode
// block, 562 and 563 for two. 5000 rows also need an indexed row index, since their 40,000 bytes
// of records exceed one allocation.
INSTANTIATE_TEST_SUITE_P(RowCounts, TableSizes,
                         ::testing::Values(0, 1, 123, 124, 281, 282, 562, 563, 5000));

TEST(TableContext, ThousandsOfRowsGetAMultiBlockHeapAndAnIndexedRowIndex) {
  TableContext table;
  table.addColumn(0x001A001F);
  HeapOnNode heap = table.newHeap();
  // All rows share this text, so the heap grows through the row index and not through values.
  const std::uint32_t hid = heap.allocate(pst_writer::utf8ToUtf16("IPM.Note"));
  for (std::uint32_t i = 0; i < 20000; ++i) table.addRow(i * 32 + 4, {{0x001A001F, le32(hid)}});
  table.serialize(heap);
  EXPECT_GT(heap.blockCount(), 1U);
  const auto view = ltp_test::decodeHeap(heap.serialize());
  // Rows of 13 bytes make a matrix of 260,000 bytes, so a subnode must exist. at(0) is evaluated
  // before the unchecked [0] beside it and throws if there is none.
  const auto t = ltp_test::decodeTc(view, {{heap.subnodes().at(0).nid, heap.subnodes()[0].data}});
  // 20,000 records at 447 to a leaf need 45 leaves. Their 45 index entries of 8 bytes fit in one
  // allocation, so a single level is enough.
  EXPECT_EQ(ltp_test::decodeBth(view, t.hidRowIndex).indexLevels, 1);
  EXPECT_EQ(t.rowIndex.size(), 20000U);
  EXPECT_EQ(ltp_test::rowById(t, 19999 * 32 + 4).at(0x67F20003), le32(19999 * 32 + 4));
}

}  // namespace
