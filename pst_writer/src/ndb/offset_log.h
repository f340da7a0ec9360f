// The file offsets of the allocations, by allocation number. Offsets only
// grow, so each is kept as its distance from the one before (one to three
// bytes for a block), with the full offset of every 64th as a starting
// point: a file of millions of blocks keeps a few bytes per block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunked_vector.h"

namespace pst_writer::ndb {

class OffsetLog {
 public:
  // Appends the offset of the next allocation, which lies beyond the last
  // one. Throws std::bad_alloc and changes nothing when memory runs out.
  void append(std::uint64_t offset);
  // The offset of allocation index (0-based); index < size().
  std::uint64_t at(std::size_t index) const;
  std::size_t size() const { return size_; }
  // Keeps the older offsets in file (ChunkedVector::spillTo).
  void spillTo(SpillFile* file) {
    checkpoints_.spillTo(file);
    deltas_.spillTo(file);
  }

 private:
  static constexpr std::size_t kGroup = 64;
  struct Checkpoint {
    std::uint64_t offset = 0;    // of the group's first allocation
    std::uint64_t position = 0;  // in deltas_ of the group's second
  };

  ChunkedVector<Checkpoint, 10> checkpoints_;
  ChunkedVector<std::uint8_t, 16> deltas_;  // little-endian base-128
  std::size_t size_ = 0;
  std::uint64_t last_ = 0;
};

}  // namespace pst_writer::ndb
