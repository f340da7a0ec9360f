// Space in the output file. Every block and page placed after the file's set-up
// takes its offset here: space is only ever added at the end of the file,
// zero-filled, marked in the allocation bitmap, and never freed or moved.
// Blocks never cross into the reserved span of a map-page position.
#pragma once

#include <cstdint>
#include <mutex>

#include "ndb/amap.h"
#include "ndb/file_writer.h"
#include "ndb/offset_log.h"

namespace pst_writer::ndb {

// The largest allocation: the space between two map-page positions. A larger
// block could never be placed without covering a map page.
inline constexpr std::uint64_t kMaxAllocationSize = kAMapCoverage - kPageSize;

class BlockAllocator {
 public:
  // Over the writer's file (not owned); no allocations, an empty bitmap.
  explicit BlockAllocator(FileWriter& file);

  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;

  // Reserves size bytes at the end of the file at a multiple of alignment (a
  // power of two; 0 counts as 1) and returns the allocation id: 1, 2, 3, ...
  // in call order. Size 0 is refused with std::invalid_argument
  // "allocate: size must be > 0"; a size above kMaxAllocationSize, or one
  // that would take the file beyond what an offset holds, with
  // std::length_error. Timed as "block_allocate".
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment);

  // File offset of an allocation, or 0 for an id never handed out.
  std::uint64_t offsetOf(std::uint64_t id) const;

  // Keeps the offsets of older allocations in file (ChunkedVector::spillTo).
  void spillTo(SpillFile* file) { offsets_.spillTo(file); }

  // Set-up marks the header area here, finalisation builds the map pages
  // from it; both run while no allocation is in progress.
  AllocationBitmap& bitmap() { return bitmap_; }
  const AllocationBitmap& bitmap() const { return bitmap_; }

 private:
  FileWriter& file_;
  mutable std::mutex mutex_;
  OffsetLog offsets_;  // offset of allocation n at index n - 1
  AllocationBitmap bitmap_;
};

}  // namespace pst_writer::ndb
