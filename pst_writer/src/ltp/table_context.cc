#include "ltp/table_context.h"

#include <algorithm>
#include <array>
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

std::string hexTag(std::uint32_t tag) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(tag >> shift) & 0xF];
  return text;
}

}  // namespace

std::uint8_t columnWidth(std::uint16_t type) {
  switch (type) {
    case kPtypFloating64:
    case kPtypCurrency:
    case kPtypFloatingTime:
    case kPtypInteger64:
    case kPtypTime:
      return 8;
    case kPtypInteger16:
      return 2;
    case kPtypBoolean:
      return 1;
    default:
      return 4;
  }
}

TcInfo layoutColumns(const std::vector<std::uint32_t>& tags) {
  if (tags.size() > kMaxTableColumns) {
    throw std::length_error("table of " + std::to_string(tags.size()) +
                            " columns exceeds the limit of " + std::to_string(kMaxTableColumns));
  }
  TcInfo info;
  info.cCols = static_cast<std::uint8_t>(tags.size());
  info.columns.reserve(tags.size());
  std::uint16_t offset = 0;
  std::uint8_t bit = 0;
  auto pass = [&](auto wanted) {
    for (const std::uint32_t tag : tags) {
      const std::uint8_t width = columnWidth(propertyType(tag));
      if (!wanted(width)) continue;
      info.columns.push_back(TcColumn{tag, offset, width, bit});
      offset = static_cast<std::uint16_t>(offset + width);
      ++bit;
    }
  };
  pass([](std::uint8_t w) { return w == 4 || w == 8; });
  info.rgib4b = offset;
  pass([](std::uint8_t w) { return w == 2; });
  info.rgib2b = offset;
  pass([](std::uint8_t w) { return w == 1; });
  info.rgib1b = offset;
  info.rgibBm = static_cast<std::uint16_t>(offset + (tags.size() + 7) / 8);
  return info;
}

Bytes serializeTcInfo(const TcInfo& info) {
  Bytes out;
  out.reserve(22 + 8 * info.columns.size());
  out.push_back(kClientSigTableContext);
  out.push_back(info.cCols);
  appendLe16(out, info.rgib4b);
  appendLe16(out, info.rgib2b);
  appendLe16(out, info.rgib1b);
  appendLe16(out, info.rgibBm);
  appendLe32(out, info.hidRowIndex);
  appendLe32(out, info.hnidRows);
  appendLe32(out, info.hidIndex);
  // The columns in tag order, through their positions (at most 255).
  std::array<std::uint8_t, kMaxTableColumns> order;
  const std::size_t count = info.columns.size();
  if (count > order.size()) {
    throw std::length_error("table of " + std::to_string(count) + " columns exceeds the limit of " +
                            std::to_string(kMaxTableColumns));
  }
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
      [&](std::uint8_t a, std::uint8_t b) { return info.columns[a].tag < info.columns[b].tag; });
  for (std::size_t i = 0; i < count; ++i) {
    const TcColumn& column = info.columns[order[i]];
    appendLe32(out, column.tag);
    appendLe16(out, column.ibData);
    out.push_back(column.cbData);
    out.push_back(column.iBit);
  }
  return out;
}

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
  if (!rowIds_.empty()) {
    throw std::logic_error("table column " + hexTag(tag) + " added after the first row");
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

const std::uint8_t* TableContext::bitOf(std::uint32_t tag) const {
  const auto it = std::lower_bound(bitOfTag_.begin(), bitOfTag_.end(), tag,
                                   [](const std::pair<std::uint32_t, std::uint8_t>& entry,
                                      std::uint32_t key) { return entry.first < key; });
  return it != bitOfTag_.end() && it->first == tag ? &it->second : nullptr;
}

void TableContext::addRow(std::uint32_t rowId, const CellValues& values) {
  addRowWith(rowId, [&](auto put) {
    for (const auto& [tag, value] : values) put(tag, value.data(), value.size());
  });
}

void TableContext::addRowCells(std::uint32_t rowId, std::span<const Cell> cells) {
  addRowWith(rowId, [&](auto put) {
    for (const Cell& cell : cells) {
      std::uint8_t bytes[8];
      for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(cell.value >> (8 * k));
      put(cell.tag, bytes, sizeof bytes);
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
  if (rowIds_.empty()) {
    // The columns are final from the first row on.
    rowLayout_ = layout();
    rowSize_ = rowLayout_.rgibBm;
    bitOfTag_.clear();
    bitOfTag_.reserve(rowLayout_.columns.size());
    for (const TcColumn& column : rowLayout_.columns)
      bitOfTag_.emplace_back(column.tag, column.iBit);
    std::sort(bitOfTag_.begin(), bitOfTag_.end());
  }
  // The row is laid out in place at the end of the matrix: each value cut to
  // its column's width (a shorter one zero-filled), its existence bit set.
  const std::uint8_t idBit = *bitOf(kTagLtpRowId);
  const std::uint8_t verBit = *bitOf(kTagLtpRowVer);
  rowIds_.reserveOneMore();
  const std::size_t base = rowBytes_.size();
  rowBytes_.resize(base + rowSize_, 0);
  std::uint8_t* row = rowBytes_.data() + base;
  auto put = [&](std::uint8_t bit, const std::uint8_t* value, std::size_t size) {
    const TcColumn& column = rowLayout_.columns[bit];
    std::fill_n(row + column.ibData, column.cbData, 0);  // a value given again replaces it
    std::copy_n(value, std::min<std::size_t>(size, column.cbData), row + column.ibData);
    row[rowLayout_.rgib1b + bit / 8] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
  };
  bool versionGiven = false;
  forEachValue([&](std::uint32_t tag, const std::uint8_t* value, std::size_t size) {
    if (tag == kTagLtpRowId) return;
    const std::uint8_t* bit = bitOf(tag);
    if (bit == nullptr) return;
    versionGiven = versionGiven || tag == kTagLtpRowVer;
    put(*bit, value, size);
  });
  const std::uint8_t id[4] = {
      static_cast<std::uint8_t>(rowId), static_cast<std::uint8_t>(rowId >> 8),
      static_cast<std::uint8_t>(rowId >> 16), static_cast<std::uint8_t>(rowId >> 24)};
  put(idBit, id, sizeof id);
  const std::uint8_t zeroVersion[4] = {0, 0, 0, 0};
  if (!versionGiven) put(verBit, zeroVersion, sizeof zeroVersion);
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
  heap.reserve(tcInfoSize(columns_.size() + 2));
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
  // The layout the rows were laid out in, made again only for a table without rows.
  TcInfo info = rowIds_.empty() ? layout() : rowLayout_;

  if (!rowIds_.empty()) {
    const std::size_t rowSize = rowSize_;
    const std::size_t count = rowIds_.size();
    const std::size_t perBlock = rowsPerBlock(rowSize);
    const bool inHeap = count * rowSize <= kMaxHeapAllocation;
    if (matrix_ != nullptr) {
      writeOutRows();
      info.hnidRows = heap.addWrittenSubnode(matrix_->finish(false));
      matrix_.reset();
    } else if (inHeap) {
      info.hnidRows = heap.allocateHid(rowBytes_);
    } else {
      // In a subnode, a row that would straddle a block starts the next block instead.
      Bytes matrix;
      matrix.reserve((count / perBlock + 1) * kHeapBlockSize);
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && i % perBlock == 0) matrix.resize(i / perBlock * kHeapBlockSize, 0);
        const auto first = rowBytes_.begin() + static_cast<std::ptrdiff_t>(i * rowSize);
        matrix.insert(matrix.end(), first, first + static_cast<std::ptrdiff_t>(rowSize));
      }
      info.hnidRows = heap.addSubnode(std::move(matrix));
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
  info.hidRowIndex = kRowIndexHeaderHid;
  heap.fill(kTcInfoHid, serializeTcInfo(info));
  heap.userRoot = kTcInfoHid;
}

}  // namespace pst_writer
