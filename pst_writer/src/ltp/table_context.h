#pragma once
// Table context (TC): rows over a fixed set of columns, laid out in a heap as a TCINFO, a row
// index (a BTH from row ID to row position) and a row matrix.
//
// Every table carries the row-ID columns PidTagLtpRowId (0x67F20003, the row's ID, at ibData 0)
// and PidTagLtpRowVer (0x67F30003, at ibData 4) ahead of the caller's columns, so readers find
// each row by its ID. The caller's 4- and 8-byte columns follow from offset 8, then the 2-byte
// and the 1-byte ones, then the cell-existence bitmap.
//
// The heap of a table is laid out as Outlook lays it out: the row index's BTH header is the first
// allocation (HID 0x20) and the TCINFO the second (0x40, the heap's user root), both reserved by
// newHeap ahead of the cell values that the caller allocates.
//
// A row matrix of at most 3580 bytes is one heap allocation; a larger one is a subnode of the
// table's node (hnidRows holds its NID) whose data holds as many whole rows per 8176-byte block as
// fit, rows never straddling two blocks.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ltp/bytes.h"
#include "ltp/heap_on_node.h"

namespace pst_writer {

inline constexpr std::uint32_t kTagLtpRowId = 0x67F20003;
inline constexpr std::uint32_t kTagLtpRowVer = 0x67F30003;
/// Most columns of a table, the two row-ID columns included (cCols and iBit are 8 bits).
inline constexpr std::size_t kMaxTableColumns = 255;

/// Cell values of one row by property tag: a fixed-size value's own bytes, little-endian, or for a
/// variable-size column the 4-byte HNID of an allocation the caller made in the table's heap. A tag
/// given twice takes the later value.
using CellValues = std::vector<std::pair<std::uint32_t, Bytes>>;

/// One cell given by value, for callers that build many rows: the cell's bytes little-endian in
/// `value` (a cell is at most 8 bytes wide; a narrower column takes the low bytes), as a CellValues
/// entry of those 8 bytes would give them.
struct Cell {
  std::uint32_t tag = 0;
  std::uint64_t value = 0;
};

/// One column description (TCOLDESC).
struct TcColumn {
  std::uint32_t tag = 0;
  std::uint16_t ibData = 0;
  std::uint8_t cbData = 0;
  std::uint8_t iBit = 0;
};

/// The TCINFO record. `columns` are in layout order (by iBit); serializeTcInfo writes them sorted
/// by tag.
struct TcInfo {
  std::uint8_t cCols = 0;
  std::uint16_t rgib4b = 0;  // rgib[TCI_4b]: end of the 4- and 8-byte cells
  std::uint16_t rgib2b = 0;  // rgib[TCI_2b]: end of the 2-byte cells
  std::uint16_t rgib1b = 0;  // rgib[TCI_1b]: end of the 1-byte cells, start of the bitmap
  std::uint16_t rgibBm = 0;  // rgib[TCI_bm]: size of one row
  std::uint32_t hidRowIndex = 0;
  std::uint32_t hnidRows = 0;
  std::uint32_t hidIndex = 0;
  std::vector<TcColumn> columns;
};

/// The row index: the 8-byte BTH header (hidRoot 0) and the records {row ID, position}, 8 bytes
/// each, sorted by row ID.
struct RowIndex {
  Bytes header;
  Bytes records;
};

/// Cell width of a property type: 8 for PtypFloating64, PtypCurrency, PtypFloatingTime,
/// PtypInteger64 and PtypTime; 2 for PtypInteger16; 1 for PtypBoolean; 4 for every other type.
std::uint8_t columnWidth(std::uint16_t propertyType);

/// Lays out the columns (given in the order in which they were added): the 4- and 8-byte ones,
/// then the 2-byte ones, then the 1-byte ones, each group in the given order. Throws
/// std::length_error for more than kMaxTableColumns columns.
TcInfo layoutColumns(const std::vector<std::uint32_t>& tags);

/// The row index of rows with these IDs: positions in the order given, records sorted by row ID.
RowIndex buildRowIndex(const std::vector<std::uint32_t>& rowIds);

/// The TCINFO bytes: 22 + 8 x cCols, the column descriptions sorted by tag.
Bytes serializeTcInfo(const TcInfo& info);

/// Rows of `rowSize` bytes that fit one 8176-byte block of a row matrix kept in a subnode.
std::size_t rowsPerBlock(std::size_t rowSize);

class TableContext {
 public:
  /// No columns of the caller's, no rows.
  TableContext() = default;

  /// Appends a column. Adding a row-ID column, which every table has, changes nothing. Throws
  /// std::invalid_argument for a tag already added, std::length_error past kMaxTableColumns and
  /// std::logic_error once a row has been added (rows are laid out when they are added).
  void addColumn(std::uint32_t tag);
  /// Appends a row, laid out at once in the table's row format, so a table of many rows holds
  /// only their bytes. The PidTagLtpRowId cell is always the row ID; PidTagLtpRowVer is 0 unless
  /// the values give it. Values of tags that are not columns are dropped. Throws
  /// std::invalid_argument for a row ID already added.
  void addRow(std::uint32_t rowId, const CellValues& values);
  /// The same row from cells given by value, without a buffer per cell.
  void addRowCells(std::uint32_t rowId, std::span<const Cell> cells);

  /// A heap for this table: the row index's BTH header and the TCINFO reserved as its first two
  /// allocations. Columns are final from here on: the caller then allocates the cell values in
  /// it, adds the rows and serializes the table into it.
  HeapOnNode newHeap() const;

  /// Writes the table into `heap`, made by newHeap (or still empty, when newHeap's reservations
  /// are made here): after whatever the caller allocated there, the row matrix (when there are
  /// rows, in the heap or as a subnode) and the row index's records (and index levels if any);
  /// then fills the reserved row-index header (hidRoot 0 for a table without rows) and TCINFO,
  /// which is the heap's user root; sets the client signature to 0x7C. The table is not changed.
  /// Throws std::logic_error for a heap that holds values but was not made by newHeap, or whose
  /// TCINFO was reserved for other columns.
  void serialize(HeapOnNode& heap) const;

  /// The caller's columns in the order added (without the row-ID columns).
  const std::vector<std::uint32_t>& columns() const { return columns_; }
  std::size_t rowCount() const { return rowIds_.size(); }
  /// The layout of every column, the row-ID columns first.
  TcInfo layout() const;

 private:
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint32_t> rowIds_;             // in the order added
  bool idsAscending_ = true;                      // every row ID above the one before
  std::unordered_set<std::uint32_t> seenRowIds_;  // filled once they are not
  Bytes rowBytes_;  // every row's bytes, rowSize_ each, in the order added
  TcInfo rowLayout_;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bitOfTag_;  // sorted by tag
  // The iBit of a column, or null for a tag that is not one.
  const std::uint8_t* bitOf(std::uint32_t tag) const;
  // addRow with the cells that forEachValue(put) gives by put(tag, bytes, size).
  template <class ForEachValue>
  void addRowWith(std::uint32_t rowId, ForEachValue forEachValue);
  std::size_t rowSize_ = 0;
};

}  // namespace pst_writer
