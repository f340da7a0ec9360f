#include "spilled_bytes.h"

#include <algorithm>

#include "spill_file.h"

namespace pst_writer {

void SpilledBytes::reserve(std::size_t count) {
  const std::size_t needed = memory_.size() + count;
  if (memory_.capacity() >= needed) return;
  // Doubling up to a block and a piece (what a stream's tail holds before
  // its block is written, when its pieces stay in memory), exactly what is
  // needed beyond.
  memory_.reserve(std::max(needed, std::min(9 * kPiece, 2 * memory_.capacity())));
}

void SpilledBytes::append(const std::uint8_t* bytes, std::size_t count) noexcept {
  memory_.insert(memory_.end(), bytes, bytes + count);
}

void SpilledBytes::spill() noexcept {
  if (spill_ == nullptr) return;
  std::size_t moved = 0;
  while (memory_.size() - moved >= kPiece) {
    if (spilled_.size() == spilled_.capacity()) {
      try {
        spilled_.reserve(std::max<std::size_t>(8, 2 * spilled_.size()));
      } catch (...) {  // NOLINT(bugprone-empty-catch): the piece stays in memory
        break;
      }
    }
    const auto record = spill_->store(memory_.data() + moved, kPiece);
    if (!record) break;
    spilled_.push_back(*record);  // within the capacity reserved above
    moved += kPiece;
  }
  keepFrom(moved);
}

std::vector<std::uint8_t> SpilledBytes::front(std::size_t count) const {
  std::vector<std::uint8_t> out(count);
  std::size_t at = 0;
  for (std::size_t k = 0; k < spilled_.size() && at < count; ++k) {
    const std::size_t take = std::min(kPiece, count - at);
    if (take == kPiece) {
      spill_->load(spilled_[k], out.data() + at, kPiece);
    } else {
      // A piece is read back whole, to be checked whole.
      std::uint8_t piece[kPiece];
      spill_->load(spilled_[k], piece, kPiece);
      std::copy_n(piece, take, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    at += take;
  }
  std::copy_n(memory_.begin(), count - at, out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

std::span<const std::uint8_t> SpilledBytes::frontInMemory(std::size_t count) const {
  if (!spilled_.empty() || count > memory_.size()) return {};
  return {memory_.data(), count};
}

void SpilledBytes::dropFront(std::size_t count) noexcept {
  const std::size_t pieces = std::min(count / kPiece, spilled_.size());
  spilled_.erase(spilled_.begin(), spilled_.begin() + static_cast<std::ptrdiff_t>(pieces));
  const std::size_t fromMemory = count - pieces * kPiece;
  memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(fromMemory));
}

void SpilledBytes::clear() noexcept {
  spilled_ = std::vector<SpillFile::Record>();
  memory_ = std::vector<std::uint8_t>();
}

void SpilledBytes::keepFrom(std::size_t first) noexcept {
  if (first == 0) return;
  try {
    std::vector<std::uint8_t> rest(memory_.begin() + static_cast<std::ptrdiff_t>(first),
                                   memory_.end());
    memory_.swap(rest);
  } catch (...) {  // no memory for a smaller buffer: keep the larger one
    memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

}  // namespace pst_writer
