#include "ltp/bth.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pst_writer {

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
    // One leaf and no index level.
    heap.fill(slots.header, bthHeader(cbKey, cbEnt, 0, heap.allocateHid(sortedRecords)));
    return;
  }

  // One level at a time: cut the records into allocations of as many whole records as fit,
  // remembering each allocation's first key and HID for the level above.
  struct Child {
    Bytes key;
    std::uint32_t hid = 0;
  };
  std::vector<Child> children;
  std::size_t level = 0;
  Bytes records(sortedRecords.begin(), sortedRecords.end());
  std::size_t size = recordSize;
  for (;;) {
    const std::size_t perAllocation = kMaxHeapAllocation / size;
    const std::size_t count = records.size() / size;
    children.clear();
    for (std::size_t first = 0; first < count; first += perAllocation) {
      const std::size_t last = std::min(count, first + perAllocation);
      const ByteView chunk(records.data() + first * size, (last - first) * size);
      Child child;
      child.key.assign(chunk.begin(), chunk.begin() + cbKey);
      child.hid = heap.allocateHid(chunk);
      children.push_back(std::move(child));
    }
    if (children.size() == 1) break;
    if (level == 0xFF) throw std::length_error("BTH needs more than 255 index levels");
    ++level;
    size = std::size_t{cbKey} + 4;
    records.clear();
    for (const Child& child : children) {
      records.insert(records.end(), child.key.begin(), child.key.end());
      appendLe32(records, child.hid);
    }
  }
  heap.fill(slots.header,
            bthHeader(cbKey, cbEnt, static_cast<std::uint8_t>(level), children.front().hid));
}

}  // namespace pst_writer
