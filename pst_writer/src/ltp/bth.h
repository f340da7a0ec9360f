#pragma once
// BTree-on-heap (BTH): sorted fixed-size records kept in heap allocations, with index levels
// above the leaves once the records outgrow one allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "ltp/bytes.h"
#include "ltp/heap_on_node.h"

namespace pst_writer {

/// bType of a BTH header.
inline constexpr std::uint8_t kBthSignature = 0xB5;

/// The 8-byte BTH header {0xB5, cbKey, cbEnt, bIdxLevels, hidRoot}.
std::array<std::uint8_t, 8> bthHeader(std::uint8_t cbKey, std::uint8_t cbEnt,
                                      std::uint8_t indexLevels, std::uint32_t hidRoot);
/// The same header as a buffer of its own.
Bytes buildBthHeader(std::uint8_t cbKey, std::uint8_t cbEnt, std::uint8_t indexLevels,
                     std::uint32_t hidRoot);

/// The allocations of a BTH reserved ahead of the rest of its heap: the 8-byte header, and the
/// leaf when the records are known to fit one allocation (0 otherwise).
struct BthSlots {
  std::uint32_t header = 0;
  std::uint32_t leaf = 0;
  std::size_t leafSize = 0;
};

/// Reserves the header in `heap` and, when `recordBytes` (the size of every record together) is
/// 1 to kMaxHeapAllocation, the leaf right after it, as Outlook lays out a property context.
BthSlots reserveBth(HeapOnNode& heap, std::size_t recordBytes);
/// Reserves the header alone.
BthSlots reserveBthHeader(HeapOnNode& heap);

/// A BTH whose records come one at a time, already sorted by key: each leaf is allocated as soon
/// as it is full, so the records are never held together. The allocations are those that
/// writeBth makes of all the records at once, in the same order.
class BthWriter {
 public:
  /// For the BTH whose header `slots` reserved (without a leaf). Throws std::invalid_argument
  /// for a record size that one allocation cannot hold.
  BthWriter(HeapOnNode& heap, const BthSlots& slots, std::uint8_t cbKey, std::uint8_t cbEnt);
  /// Appends one record of cbKey + cbEnt bytes.
  void add(ByteView record);
  /// Allocates the last leaf and the index levels above the leaves, and fills the header (hidRoot
  /// 0 without records).
  void finish();

 private:
  // Allocates `records` as one allocation of the level being built; notes its first key and HID
  // for the level above.
  void allocateLeaf(ByteView records, Bytes& above);

  HeapOnNode& heap_;
  BthSlots slots_;
  std::uint8_t cbKey_;
  std::uint8_t cbEnt_;
  Bytes leaf_;      // the records of the leaf being filled
  Bytes children_;  // the level above the leaves: first key and HID of each leaf allocated
};

/// Stores the records (cbKey + cbEnt bytes each, already sorted by key) as the BTH whose slots
/// were reserved: in the reserved leaf when there is one (the records must fill it exactly);
/// otherwise as new allocations, the leaves in key order (each at most kMaxHeapAllocation bytes)
/// and then each index level (records of cbKey + 4 bytes: the first key below, then the HID of
/// the allocation below). Fills the header, hidRoot 0 when there are no records. Throws
/// std::invalid_argument when the records are not whole records or do not fit the slots.
void writeBth(HeapOnNode& heap, const BthSlots& slots, std::uint8_t cbKey, std::uint8_t cbEnt,
              ByteView sortedRecords);

}  // namespace pst_writer
