#include "ltp/table_context.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "ltp/bth.h"
#include "ltp/property_type.h"

namespace pst_writer {
namespace {

constexpr std::uint8_t kRowIndexKeySize = 4;
constexpr std::uint8_t kRowIndexEntrySize = 4;

}  // namespace

std::size_t rowsPerBlock(std::size_t rowSize) {
  return rowSize == 0 ? 0 : kHeapBlockSize / rowSize;
}

void TableContext::writeRowsTo(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                               ndb::NodeDatabase& db, SpillFile* spill) {
  if (!rowIds_.empty()) throw std::logic_error("table told where to write after its first row");
  sink_ = std::make_unique<RowSink>(RowSink{allocator, file, db, spill});
  rowIds_.spillTo(spill);
}

void TableContext::addColumn(std::uint32_t tag) {
  if (tag == kTagLtpRowId || tag == kTagLtpRowVer) return;
  if (!rowIds_.empty() || layout_ != nullptr) {
    throw std::logic_error(
        "table column " + hexTag(tag) +
        (rowIds_.empty() ? " added to a table of fixed columns" : " added after the first row"));
  }
  if (std::find(columns_.begin(), columns_.end(), tag) != columns_.end()) {
    throw std::invalid_argument("table column " + hexTag(tag) + " added twice");
  }
  if (columns_.size() + 2 >= kMaxTableColumns) {
    throw std::length_error("table has the most columns it can hold (" +
                            std::to_string(kMaxTableColumns) + ")");
  }
  if (columns_.empty()) columns_.reserve(16);
  columns_.push_back(tag);
}

const TableLayout& TableContext::finalLayout() {
  if (layout_ == nullptr) {
    ownLayout_ = std::make_unique<TableLayout>(columns_);
    layout_ = ownLayout_.get();
  }
  return *layout_;
}

void TableContext::addRow(std::uint32_t rowId, const CellValues& values) {
  addRowWith(rowId, [&](auto put) {
    for (const auto& [tag, value] : values) put(tag, value.data(), value.size());
  });
}

void TableContext::addRowCells(std::uint32_t rowId, std::span<const Cell> cells) {
  addRowWith(rowId, [&](auto put) {
    for (const Cell& cell : cells) {
      if constexpr (std::endian::native == std::endian::little) {
        put(cell.tag, reinterpret_cast<const std::uint8_t*>(&cell.value), sizeof cell.value);
      } else {
        std::uint8_t bytes[8];
        for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(cell.value >> (8 * k));
        put(cell.tag, bytes, sizeof bytes);
      }
    }
  });
}

template <class ForEachValue>
void TableContext::addRowWith(std::uint32_t rowId, ForEachValue forEachValue) {
  // While the IDs come in ascending order a larger one is new; only rows
  // added out of order need the set of the IDs seen.
  const bool ascending = idsAscending_ && (rowIds_.empty() || rowId > lastRowId_);
  if (!ascending) {
    if (idsAscending_) {
      const auto& ids = std::as_const(rowIds_);  // read through the cache, not brought back
      for (std::size_t i = 0; i < ids.size(); ++i) seenRowIds_.insert(ids[i]);
      idsAscending_ = false;
    }
    if (seenRowIds_.count(rowId) != 0) {
      throw std::invalid_argument("table row id " + hexTag(rowId) + " added twice");
    }
  }
  // The columns are final from the first row on.
  const TableLayout& layout = finalLayout();
  if (rowIds_.empty()) {
    rowSize_ = layout.rowSize();
    // Room for a few rows at once: most tables of a mail have one to four.
    if (rowBytes_.capacity() == 0) rowBytes_.reserve(std::min(4 * rowSize_, kMaxHeapAllocation));
  }
  // The row is laid out in place at the end of the matrix: each value cut to
  // its column's width (a shorter one zero-filled), its existence bit set.
  rowIds_.reserveOneMore();
  const std::size_t base = rowBytes_.size();
  rowBytes_.resize(base + rowSize_, 0);
  std::uint8_t* row = rowBytes_.data() + base;
  std::uint8_t* const bitmap = row + layout.info().rgib1b;
  auto put = [&](const TcColumn& column, const std::uint8_t* value, std::size_t size) {
    std::fill_n(row + column.ibData, column.cbData, 0);  // a value given again replaces it
    std::copy_n(value, std::min<std::size_t>(size, column.cbData), row + column.ibData);
    bitmap[column.iBit / 8] |= static_cast<std::uint8_t>(0x80U >> (column.iBit % 8));
  };
  bool versionGiven = false;
  // Cells mostly come in the order of their columns: the column after the last one found is
  // tried before the search.
  const std::vector<TcColumn>& columns = layout.info().columns;
  std::size_t next = 2;
  forEachValue([&](std::uint32_t tag, const std::uint8_t* value, std::size_t size) {
    if (tag == kTagLtpRowId) return;
    const TcColumn* column =
        next < columns.size() && columns[next].tag == tag ? &columns[next] : layout.column(tag);
    if (column == nullptr) return;
    next = column->iBit + std::size_t{1};
    versionGiven = versionGiven || tag == kTagLtpRowVer;
    put(*column, value, size);
  });
  // The row-ID columns are the first two of every layout.
  const std::uint8_t id[4] = {
      static_cast<std::uint8_t>(rowId), static_cast<std::uint8_t>(rowId >> 8),
      static_cast<std::uint8_t>(rowId >> 16), static_cast<std::uint8_t>(rowId >> 24)};
  put(columns[0], id, sizeof id);
  const std::uint8_t zeroVersion[4] = {0, 0, 0, 0};
  if (!versionGiven) put(columns[1], zeroVersion, sizeof zeroVersion);
  if (!idsAscending_) {
    try {
      seenRowIds_.insert(rowId);
    } catch (...) {
      rowBytes_.resize(base);
      throw;
    }
  }
  rowIds_.push_back(rowId);  // within the capacity reserved above
  lastRowId_ = rowId;
  if (sink_ != nullptr && (matrix_ != nullptr || rowIds_.size() * rowSize_ > kMaxHeapAllocation)) {
    writeOutRows();
  }
}

void TableContext::writeOutRows() {
  if (matrix_ == nullptr) {
    matrix_ = std::make_unique<ndb::DataTreeWriter>(sink_->allocator, sink_->file, sink_->db);
  }
  // A row that would straddle a block starts the next block instead.
  const std::size_t perBlock = rowsPerBlock(rowSize_);
  for (std::size_t at = 0; at < rowBytes_.size(); at += rowSize_) {
    if (rowsWritten_ > 0 && rowsWritten_ % perBlock == 0) {
      matrix_->appendZeros(kHeapBlockSize - perBlock * rowSize_);
    }
    matrix_->append(ByteView(rowBytes_.data() + at, rowSize_));
    ++rowsWritten_;
  }
  rowBytes_.clear();
}

TcInfo TableContext::layout() const {
  if (layout_ != nullptr) return layout_->info();
  std::vector<std::uint32_t> tags{kTagLtpRowId, kTagLtpRowVer};
  tags.insert(tags.end(), columns_.begin(), columns_.end());
  return layoutColumns(tags);
}

namespace {
// The HIDs that newHeap reserves: the first two allocations of the heap.
constexpr std::uint32_t kRowIndexHeaderHid = 0x20;
constexpr std::uint32_t kTcInfoHid = 0x40;

std::size_t tcInfoSize(std::size_t columns) { return 22 + 8 * columns; }
}  // namespace

HeapOnNode TableContext::newHeap() const {
  HeapOnNode heap;
  if (sink_ != nullptr) heap.spillTo(sink_->spill);
  heap.clientSignature = kClientSigTableContext;
  reserveBthHeader(heap);
  heap.reserve(tcInfoSize(columns().size() + 2));
  return heap;
}

void TableContext::serialize(HeapOnNode& heap) {
  if (heap.allocationCount() == 0 && heap.subnodes().empty()) {
    heap = newHeap();
  } else if (!heap.isReserved(kRowIndexHeaderHid) || !heap.isReserved(kTcInfoHid)) {
    throw std::logic_error("table heap was not made by TableContext::newHeap");
  }
  if (rowsWritten_ > 0 && matrix_ == nullptr) {
    throw std::logic_error("table whose rows were written out serialized twice");
  }
  heap.clientSignature = kClientSigTableContext;
  const TableLayout& layout = finalLayout();
  std::uint32_t hnidRows = 0;

  if (!rowIds_.empty()) {
    const std::size_t rowSize = rowSize_;
    const std::size_t count = rowIds_.size();
    const std::size_t perBlock = rowsPerBlock(rowSize);
    const bool inHeap = count * rowSize <= kMaxHeapAllocation;
    if (matrix_ != nullptr) {
      writeOutRows();
      hnidRows = heap.addWrittenSubnode(matrix_->finish(false));
      matrix_.reset();
    } else if (inHeap) {
      hnidRows = heap.allocateHid(rowBytes_);
    } else {
      // In a subnode, a row that would straddle a block starts the next block instead.
      Bytes matrix;
      matrix.reserve((count / perBlock + 1) * kHeapBlockSize);
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && i % perBlock == 0) matrix.resize(i / perBlock * kHeapBlockSize, 0);
        const auto first = rowBytes_.begin() + static_cast<std::ptrdiff_t>(i * rowSize);
        matrix.insert(matrix.end(), first, first + static_cast<std::ptrdiff_t>(rowSize));
      }
      hnidRows = heap.addSubnode(std::move(matrix));
    }
  }

  // The row index: {row ID, position} sorted by row ID; rows added in that order (the usual
  // case) are read once more in order, others sorted in memory.
  BthSlots slots;
  slots.header = kRowIndexHeaderHid;
  BthWriter index(heap, slots, kRowIndexKeySize, kRowIndexEntrySize);
  const auto addRecord = [&](std::uint32_t rowId, std::uint32_t position) {
    std::uint8_t record[8];
    for (int k = 0; k < 4; ++k) {
      record[k] = static_cast<std::uint8_t>(rowId >> (8 * k));
      record[4 + k] = static_cast<std::uint8_t>(position >> (8 * k));
    }
    index.add(ByteView(record, sizeof record));
  };
  const auto& ids = std::as_const(rowIds_);
  if (idsAscending_) {
    for (std::size_t i = 0; i < ids.size(); ++i) addRecord(ids[i], static_cast<std::uint32_t>(i));
  } else {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      pairs.emplace_back(ids[i], static_cast<std::uint32_t>(i));
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [rowId, position] : pairs) addRecord(rowId, position);
  }
  index.finish();
  std::array<std::uint8_t, kMaxTcInfoSize> tcInfo;
  const std::size_t tcInfoBytes = layout.writeTcInfo(tcInfo.data(), kRowIndexHeaderHid, hnidRows);
  heap.fill(kTcInfoHid, ByteView(tcInfo.data(), tcInfoBytes));
  heap.userRoot = kTcInfoHid;
}

}  // namespace pst_writer
