#pragma once
// The row layout of a table's columns: each column's place in a row (TCOLDESC), the row's size,
// the TCINFO bytes and the lookup from a tag to its column. A TableLayout is worked out once per
// set of columns, so tables of one fixed set (a message's recipients, its attachments) share one
// for the life of the process, and adding a row is only placing its cells.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ltp/bytes.h"

namespace pst_writer {

inline constexpr std::uint32_t kTagLtpRowId = 0x67F20003;
inline constexpr std::uint32_t kTagLtpRowVer = 0x67F30003;
/// Most columns of a table, the two row-ID columns included (cCols and iBit are 8 bits).
inline constexpr std::size_t kMaxTableColumns = 255;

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

/// Cell width of a property type: 8 for PtypFloating64, PtypCurrency, PtypFloatingTime,
/// PtypInteger64 and PtypTime; 2 for PtypInteger16; 1 for PtypBoolean; 4 for every other type.
std::uint8_t columnWidth(std::uint16_t propertyType);

/// Lays out the columns (given in the order in which they were added): the 4- and 8-byte ones,
/// then the 2-byte ones, then the 1-byte ones, each group in the given order. Throws
/// std::length_error for more than kMaxTableColumns columns.
TcInfo layoutColumns(const std::vector<std::uint32_t>& tags);

/// The TCINFO bytes: 22 + 8 x cCols, the column descriptions sorted by tag.
Bytes serializeTcInfo(const TcInfo& info);

/// The tag as "0x" and eight hex digits, for error texts.
std::string hexTag(std::uint32_t tag);

/// The most bytes of a TCINFO record (22 + 8 x kMaxTableColumns).
inline constexpr std::size_t kMaxTcInfoSize = 22 + 8 * kMaxTableColumns;

class TableLayout {
 public:
  /// The layout of the row-ID columns and then `columns` (the caller's, in the order given; a
  /// row-ID tag among them changes nothing). Throws std::invalid_argument for a tag given twice
  /// and std::length_error past kMaxTableColumns columns.
  explicit TableLayout(std::span<const std::uint32_t> columns);

  /// The caller's columns in the order given (without the row-ID columns).
  const std::vector<std::uint32_t>& columns() const { return columns_; }
  /// Every column's layout, the row-ID columns first; hidRowIndex and hnidRows are 0.
  const TcInfo& info() const { return info_; }
  /// Bytes of one row, its cell-existence bitmap included.
  std::size_t rowSize() const { return info_.rgibBm; }
  /// The column of `tag`, or null for a tag that is not one.
  const TcColumn* column(std::uint32_t tag) const;
  /// Writes the TCINFO record of a table of this layout whose row index and row matrix are at
  /// the HNIDs given into `out` (room for kMaxTcInfoSize bytes) and returns its size.
  std::size_t writeTcInfo(std::uint8_t* out, std::uint32_t hidRowIndex,
                          std::uint32_t hnidRows) const;

 private:
  std::vector<std::uint32_t> columns_;
  TcInfo info_;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bitOfTag_;  // (tag, iBit), sorted by tag
  Bytes tcInfo_;                                                  // with hidRowIndex and hnidRows 0
};

}  // namespace pst_writer
