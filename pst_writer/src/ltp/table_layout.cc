#include "ltp/table_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ltp/heap_on_node.h"
#include "ltp/property_type.h"

namespace pst_writer {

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

std::string hexTag(std::uint32_t tag) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(tag >> shift) & 0xF];
  return text;
}

namespace {
// Where TCINFO keeps hidRowIndex and hnidRows.
constexpr std::size_t kHidRowIndexAt = 10;
constexpr std::size_t kHnidRowsAt = 14;

void putLe32(std::uint8_t* out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}
}  // namespace

TableLayout::TableLayout(std::span<const std::uint32_t> columns) {
  columns_.reserve(columns.size());
  for (const std::uint32_t tag : columns) {
    if (tag != kTagLtpRowId && tag != kTagLtpRowVer) columns_.push_back(tag);
  }
  std::vector<std::uint32_t> tags{kTagLtpRowId, kTagLtpRowVer};
  tags.insert(tags.end(), columns_.begin(), columns_.end());
  info_ = layoutColumns(tags);
  bitOfTag_.reserve(info_.columns.size());
  for (const TcColumn& column : info_.columns) bitOfTag_.emplace_back(column.tag, column.iBit);
  std::sort(bitOfTag_.begin(), bitOfTag_.end());
  const auto repeated =
      std::adjacent_find(bitOfTag_.begin(), bitOfTag_.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; });
  if (repeated != bitOfTag_.end()) {
    throw std::invalid_argument("table layout names column " + hexTag(repeated->first) + " twice");
  }
  tcInfo_ = serializeTcInfo(info_);
}

const TcColumn* TableLayout::column(std::uint32_t tag) const {
  const auto it = std::lower_bound(bitOfTag_.begin(), bitOfTag_.end(), tag,
                                   [](const std::pair<std::uint32_t, std::uint8_t>& entry,
                                      std::uint32_t key) { return entry.first < key; });
  return it != bitOfTag_.end() && it->first == tag ? &info_.columns[it->second] : nullptr;
}

std::size_t TableLayout::writeTcInfo(std::uint8_t* out, std::uint32_t hidRowIndex,
                                     std::uint32_t hnidRows) const {
  std::memcpy(out, tcInfo_.data(), tcInfo_.size());
  putLe32(out + kHidRowIndexAt, hidRowIndex);
  putLe32(out + kHnidRowsAt, hnidRows);
  return tcInfo_.size();
}

}  // namespace pst_writer
