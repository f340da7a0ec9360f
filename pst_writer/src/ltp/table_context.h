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
// fit, rows never straddling two blocks. A table told where to write (writeRowsTo) sends such a
// matrix to the file while its rows are added, so that a table of a million rows is never held
// whole.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chunked_vector.h"
#include "ltp/bytes.h"
#include "ltp/heap_on_node.h"
#include "ltp/table_layout.h"
#include "ndb/data_tree.h"

namespace pst_writer {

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

/// Rows of `rowSize` bytes that fit one 8176-byte block of a row matrix kept in a subnode.
std::size_t rowsPerBlock(std::size_t rowSize);

class TableContext {
 public:
  /// No columns of the caller's, no rows.
  TableContext() = default;
  /// The columns of `layout`, final from the start: no column can be added. The layout must
  /// outlive the table (tables of one fixed set of columns share one made once).
  explicit TableContext(const TableLayout& layout) : layout_(&layout) {}

  /// Writes the row matrix out while rows are added once it outgrows one heap allocation: its
  /// rows then go straight into the data blocks of its subnode (the caller writes nothing else
  /// to the file until the table's node is written, so the blocks lie as those of a matrix
  /// written whole at the node's writing), and the row IDs, and the finished blocks of the heap
  /// that newHeap makes, wait in `spill` (null: in memory). Call before the first row. After a
  /// failure to write, the table is not to be used further.
  void writeRowsTo(ndb::BlockAllocator& allocator, ndb::FileWriter& file, ndb::NodeDatabase& db,
                   SpillFile* spill);

  /// Appends a column. Adding a row-ID column, which every table has, changes nothing. Throws
  /// std::invalid_argument for a tag already added, std::length_error past kMaxTableColumns and
  /// std::logic_error once a row has been added (rows are laid out when they are added) or when
  /// the table was made with its layout.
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
  /// rows, in the heap or as a subnode; one written out, see writeRowsTo, is finished and becomes
  /// the subnode) and the row index's records (and index levels if any); then fills the reserved
  /// row-index header (hidRoot 0 for a table without rows) and TCINFO, which is the heap's user
  /// root; sets the client signature to 0x7C. A table whose matrix was written out is serialized
  /// once; another is not changed. Throws std::logic_error for a heap that holds values but was
  /// not made by newHeap, or whose TCINFO was reserved for other columns.
  void serialize(HeapOnNode& heap);

  /// The caller's columns in the order added (without the row-ID columns).
  const std::vector<std::uint32_t>& columns() const {
    return layout_ != nullptr ? layout_->columns() : columns_;
  }
  std::size_t rowCount() const { return rowIds_.size(); }
  /// The layout of every column, the row-ID columns first.
  TcInfo layout() const;

 private:
  // Where a large matrix goes (writeRowsTo).
  struct RowSink {
    ndb::BlockAllocator& allocator;
    ndb::FileWriter& file;
    ndb::NodeDatabase& db;
    SpillFile* spill;
  };

  std::vector<std::uint32_t> columns_;  // added by addColumn, until layout_ is made of them
  // The columns' layout: given, or made of columns_ when the first row is added (or the table
  // serialized), then owned by ownLayout_.
  const TableLayout* layout_ = nullptr;
  std::unique_ptr<TableLayout> ownLayout_;
  const TableLayout& finalLayout();
  ChunkedVector<std::uint32_t> rowIds_;           // in the order added
  std::uint32_t lastRowId_ = 0;                   // the last of them
  bool idsAscending_ = true;                      // every row ID above the one before
  std::unordered_set<std::uint32_t> seenRowIds_;  // filled once they are not
  Bytes rowBytes_;  // the bytes of the rows not written out, rowSize_ each, in the order added
  std::unique_ptr<RowSink> sink_;
  std::unique_ptr<ndb::DataTreeWriter> matrix_;  // the matrix's subnode, once written out
  std::size_t rowsWritten_ = 0;                  // rows in matrix_
  // Moves the rows of rowBytes_ into matrix_, opening it first.
  void writeOutRows();
  // addRow with the cells that forEachValue(put) gives by put(tag, bytes, size).
  template <class ForEachValue>
  void addRowWith(std::uint32_t rowId, ForEachValue forEachValue);
  std::size_t rowSize_ = 0;
};

}  // namespace pst_writer
