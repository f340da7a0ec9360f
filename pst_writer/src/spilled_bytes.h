// A run of bytes that grows at its end and is read back, and taken from its
// front, a block at a time: spill() moves all but its last, partial piece
// into a spill file, so that thousands of them (one per folder) cost about a
// piece of memory each. Where there is no spill file, or it cannot take a
// piece, or until spill() is called, the bytes stay in memory. Pieces are kPiece bytes, eight to a
// data block, so that taking whole blocks from the front leaves whole pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spill_file.h"

namespace pst_writer {

class SpilledBytes {
 public:
  static constexpr std::size_t kPiece = 1022;

  // Moves full pieces into file from now on (null: in memory). The file must
  // outlive the bytes.
  void spillTo(SpillFile* file) { spill_ = file; }

  std::size_t size() const { return spilled_.size() * kPiece + memory_.size(); }
  // The bytes held in memory (those after the spilled pieces).
  std::size_t inMemory() const { return memory_.size(); }
  // Makes room in memory for count more bytes, so that append cannot fail;
  // throws std::bad_alloc and changes nothing when memory runs out.
  void reserve(std::size_t count);
  // Appends within the room reserved.
  void append(const std::uint8_t* bytes, std::size_t count) noexcept;
  // True when spill would move something.
  bool hasFullPiece() const { return spill_ != nullptr && memory_.size() >= kPiece; }
  // Moves the full pieces in memory into the spill file, and keeps the rest
  // in a buffer of its size.
  void spill() noexcept;
  // The first count bytes (at most size()). Throws PSTWriterException when
  // the spill file cannot give them back.
  std::vector<std::uint8_t> front(std::size_t count) const;
  // The first count bytes where all of them lie in memory (none spilled), as
  // a view valid until the next change; empty otherwise.
  std::span<const std::uint8_t> frontInMemory(std::size_t count) const;
  // Drops the first count bytes: whole pieces while they are spilled. The
  // room in memory is kept for the bytes that follow.
  void dropFront(std::size_t count) noexcept;
  // Drops everything and frees the memory.
  void clear() noexcept;

 private:
  // Keeps memory_ from `first` on, in a buffer of its size where one can be had.
  void keepFrom(std::size_t first) noexcept;

  SpillFile* spill_ = nullptr;
  std::vector<SpillFile::Record> spilled_;  // the pieces in the spill file, in order
  std::vector<std::uint8_t> memory_;        // the bytes after them
};

}  // namespace pst_writer
