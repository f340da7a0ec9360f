/*
 * Hands out file space by extending the file, keeping each allocation clear of the spans reserved
 * for map pages. allocate works from the current end of the file: it pads past a map page if the
 * range would reach one, pads for alignment, appends the range and logs its offset under a new id,
 * which offsetOf turns back into the offset. One mutex guards the end of the file as seen here,
 * the bitmap and the log, so ids and offsets stay in step between threads.
 */
#include "ndb/block_allocator.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "metrics.h"

namespace pst_writer::ndb {

namespace {

// The first map-page position beyond the first group whose reserved span
// ends after offset end: the only one that a range starting at end can touch
// first.
std::uint64_t nextMapPosition(std::uint64_t end) {
  if (end < amapPageOffset(1)) return 1;
  const std::uint64_t k = (end - kFirstAMapOffset) / kAMapCoverage;
  // k is the group that end falls in. Its map page still counts while its reserved span reaches
  // past end; otherwise the next group's page is the one ahead.
  return amapPageOffset(k) + amapReservedSpan(k) > end ? k : k + 1;
}

constexpr std::uint64_t kMaxOffset =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint64_t roundUp(std::uint64_t value, std::uint64_t alignment) {
  const std::uint64_t remainder = value % alignment;
  if (remainder == 0) return value;
  // Compared by subtraction so that the sum cannot wrap. For value 1000 and alignment 512 the
  // remainder is 488, so 24 is added to give 1024.
  if (value > kMaxOffset - (alignment - remainder)) {
    throw std::length_error("allocate: aligned offset beyond the largest file offset");
  }
  return value + (alignment - remainder);
}

}  // namespace

BlockAllocator::BlockAllocator(FileWriter& file) : file_(file) {}

std::uint64_t BlockAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  static TimerSlot* const timerSlot = Metrics::instance().timerSlot("block_allocate");
  static MetricSummary* const sizeSlot = Metrics::instance().valueSlot("block_allocate");
  static MetricSummary* const newSlot = Metrics::instance().valueSlot("block_new_allocation");
  std::lock_guard lock(mutex_);
  ScopedTimer timer(timerSlot);
  if (size == 0) throw std::invalid_argument("allocate: size must be > 0");
  if (alignment == 0) alignment = 1;
  if (size > kMaxAllocationSize) {
    throw std::length_error("allocate: size " + std::to_string(size) + " exceeds the " +
                            std::to_string(kMaxAllocationSize) +
                            " bytes that fit between two map pages");
  }

  // Appending nothing yields the current end of the file.
  std::uint64_t end = file_.appendZeros(0);
  std::uint64_t start = roundUp(end, alignment);
  for (;;) {
    // Checked before start + size is formed below, which therefore cannot overflow.
    if (start > kMaxOffset - size) {
      throw std::length_error("allocate: " + std::to_string(size) + " bytes at offset " +
                              std::to_string(start) + " exceed the largest file offset");
    }
    const std::uint64_t k = nextMapPosition(end);
    const std::uint64_t mapStart = amapPageOffset(k);
    const std::uint64_t mapEnd = mapStart + amapReservedSpan(k);
    // A range may end exactly where the map page begins.
    if (mapStart >= start + size) break;
    // The block would reach into a map page: skip past the reserved span.
    file_.appendZeros(mapEnd - end);
    // The skipped stretch, map page included, is marked as used so that the bitmap shows no free
    // space there.
    bitmap_.markAllocated(end, mapEnd - end);
    end = mapEnd;
    start = roundUp(end, alignment);
  }
  if (start > end) {
    file_.appendZeros(start - end);
    bitmap_.markAllocated(end, start - end);
  }
  const std::uint64_t offset = file_.appendZeros(size);
  bitmap_.markAllocated(offset, size);
  // The size after appending is the id, so ids begin at 1 and 0 stays free to mean no allocation.
  offsets_.append(offset);
  const std::uint64_t id = offsets_.size();
  timer.recordWith(sizeSlot, static_cast<double>(size));
  timer.recordWith(newSlot, 1);
  return id;
}

std::uint64_t BlockAllocator::offsetOf(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  if (id == 0 || id > offsets_.size()) return 0;
  return offsets_.at(id - 1);
}

}  // namespace pst_writer::ndb
