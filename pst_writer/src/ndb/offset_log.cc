#include "ndb/offset_log.h"

namespace pst_writer::ndb {

void OffsetLog::append(std::uint64_t offset) {
  if (size_ % kGroup == 0) {
    checkpoints_.push_back(Checkpoint{offset, deltas_.size()});
  } else {
    const std::size_t before = deltas_.size();
    std::uint64_t delta = offset - last_;
    try {
      do {
        const auto low = static_cast<std::uint8_t>(delta & 0x7F);
        delta >>= 7;
        deltas_.push_back(delta == 0 ? low : static_cast<std::uint8_t>(low | 0x80));
      } while (delta != 0);
    } catch (...) {
      while (deltas_.size() > before) deltas_.pop_back();
      throw;
    }
  }
  ++size_;
  last_ = offset;
}

std::uint64_t OffsetLog::at(std::size_t index) const {
  if (index + 1 == size_) return last_;
  const Checkpoint& start = checkpoints_[index / kGroup];
  std::uint64_t offset = start.offset;
  std::size_t position = start.position;
  for (std::size_t k = index % kGroup; k > 0; --k) {
    std::uint64_t delta = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = deltas_[position++];
      delta |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    offset += delta;
  }
  return offset;
}

}  // namespace pst_writer::ndb
