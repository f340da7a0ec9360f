#include "ltp/bth.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "reused_buffers.h"

namespace pst_writer {
namespace {

// Room for the level above the leaves of a BTH of a few leaves.
constexpr std::size_t kTypicalIndexBytes = 64;
std::uint32_t le32At(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value |= std::uint32_t{bytes[offset + k]} << (8 * k);
  return value;
}
}  // namespace

std::array<std::uint8_t, 8> bthHeader(std::uint8_t cbKey, std::uint8_t cbEnt,
                                      std::uint8_t indexLevels, std::uint32_t hidRoot) {
  return {kBthSignature,
          cbKey,
          cbEnt,
          indexLevels,
          static_cast<std::uint8_t>(hidRoot),
          static_cast<std::uint8_t>(hidRoot >> 8),
          static_cast<std::uint8_t>(hidRoot >> 16),
          static_cast<std::uint8_t>(hidRoot >> 24)};
}

Bytes buildBthHeader(std::uint8_t cbKey, std::uint8_t cbEnt, std::uint8_t indexLevels,
                     std::uint32_t hidRoot) {
  const std::array<std::uint8_t, 8> header = bthHeader(cbKey, cbEnt, indexLevels, hidRoot);
  return Bytes(header.begin(), header.end());
}

BthSlots reserveBthHeader(HeapOnNode& heap) {
  BthSlots slots;
  slots.header = heap.reserve(8);
  return slots;
}

BthSlots reserveBth(HeapOnNode& heap, std::size_t recordBytes) {
  BthSlots slots = reserveBthHeader(heap);
  if (recordBytes > 0 && recordBytes <= kMaxHeapAllocation) {
    slots.leaf = heap.reserve(recordBytes);
    slots.leafSize = recordBytes;
  }
  return slots;
}

void writeBth(HeapOnNode& heap, const BthSlots& slots, std::uint8_t cbKey, std::uint8_t cbEnt,
              ByteView sortedRecords) {
  const std::size_t recordSize = std::size_t{cbKey} + cbEnt;
  if (cbKey == 0 || recordSize > kMaxHeapAllocation || sortedRecords.size() % recordSize != 0) {
    throw std::invalid_argument("BTH records are not whole records of their key and entry size");
  }
  if (slots.leaf != 0) {
    if (sortedRecords.size() != slots.leafSize) {
      throw std::invalid_argument("BTH records do not fill the leaf reserved for them");
    }
    heap.fill(slots.leaf, sortedRecords);
    heap.fill(slots.header, bthHeader(cbKey, cbEnt, 0, slots.leaf));
    return;
  }
  if (sortedRecords.empty()) {
    heap.fill(slots.header, bthHeader(cbKey, cbEnt, 0, 0));
    return;
  }
  if (sortedRecords.size() <= kMaxHeapAllocation) {
    // One leaf and no index level, straight from the caller's bytes.
    heap.fill(slots.header, bthHeader(cbKey, cbEnt, 0, heap.allocateHid(sortedRecords)));
    return;
  }
  BthWriter writer(heap, slots, cbKey, cbEnt);
  for (std::size_t at = 0; at < sortedRecords.size(); at += recordSize) {
    writer.add(sortedRecords.subspan(at, recordSize));
  }
  writer.finish();
}

BthWriter::BthWriter(HeapOnNode& heap, const BthSlots& slots, std::uint8_t cbKey,
                     std::uint8_t cbEnt)
    : heap_(heap), slots_(slots), cbKey_(cbKey), cbEnt_(cbEnt) {
  if (cbKey == 0 || std::size_t{cbKey} + cbEnt > kMaxHeapAllocation ||
      std::size_t{cbKey} + 4 > kMaxHeapAllocation) {
    throw std::invalid_argument("BTH records are not whole records of their key and entry size");
  }
}

void BthWriter::allocateLeaf(ByteView records, Bytes& above) {
  const std::uint32_t hid = heap_.allocateHid(records);
  if (above.capacity() == 0) above = BufferShelf<std::uint8_t>::take(kTypicalIndexBytes);
  above.insert(above.end(), records.begin(), records.begin() + cbKey_);
  appendLe32(above, hid);
}

void BthWriter::add(ByteView record) {
  const std::size_t size = std::size_t{cbKey_} + cbEnt_;
  if (record.size() != size) {
    throw std::invalid_argument("BTH record is not one record of its key and entry size");
  }
  if (leaf_.size() + size > kMaxHeapAllocation / size * size) {
    allocateLeaf(leaf_, children_);
    leaf_.clear();
  }
  if (leaf_.capacity() == 0) leaf_ = BufferShelf<std::uint8_t>::take(kMaxHeapAllocation);
  leaf_.insert(leaf_.end(), record.begin(), record.end());
}

void BthWriter::finish() {
  if (leaf_.empty() && children_.empty()) {
    heap_.fill(slots_.header, bthHeader(cbKey_, cbEnt_, 0, 0));
    return;
  }
  if (!leaf_.empty()) allocateLeaf(leaf_, children_);
  BufferShelf<std::uint8_t>::give(leaf_);
  // One index level at a time, above the leaves: its records cut into allocations of as many
  // whole records as fit, until one allocation holds the level.
  const std::size_t size = std::size_t{cbKey_} + 4;
  const std::size_t perAllocation = kMaxHeapAllocation / size;
  std::size_t level = 0;
  Bytes records = std::move(children_);
  while (records.size() > size) {
    if (level == 0xFF) throw std::length_error("BTH needs more than 255 index levels");
    ++level;
    Bytes above;
    for (std::size_t first = 0; first < records.size(); first += perAllocation * size) {
      const std::size_t length = std::min(records.size() - first, perAllocation * size);
      allocateLeaf(ByteView(records.data() + first, length), above);
    }
    BufferShelf<std::uint8_t>::give(records);
    records = std::move(above);
  }
  heap_.fill(slots_.header,
             bthHeader(cbKey_, cbEnt_, static_cast<std::uint8_t>(level), le32At(records, cbKey_)));
  BufferShelf<std::uint8_t>::give(records);
}

}  // namespace pst_writer
