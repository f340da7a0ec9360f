// Every written block by BID. BIDs come from one counter, so the record of a
// block sits at its BID index: a slot of 6 bytes per BID, iterated in
// ascending BID order without a sort. A slot keeps the block's offset in
// 64-byte units (every block starts at a multiple of 64), its size (13
// bits), the BID's internal bit and its state; a record that does not fit a
// slot (an offset that is not a multiple of 64 or lies past 256 GiB, a BID
// with bit 0 set) is kept whole beside the slots. Slots of page BIDs and of
// BIDs never registered stay empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "chunked_vector.h"

namespace pst_writer::ndb {

struct BlockRecord {
  uint64_t bid = 0;
  uint64_t ib = 0;  // file offset of the block's first byte
  uint64_t cb = 0;  // data bytes in the block, at most 8176
};

class BlockRegistry {
  enum : uint8_t { kEmpty = 0, kInSlot = 1, kAside = 2 };
  // ibUnits in low/high; cb in bits 0-12 of extra, the internal bit in bit
  // 13, the state in bits 14-15.
  struct Slot {
    uint16_t low = 0;
    uint16_t high = 0;
    uint16_t extra = 0;

    uint8_t state() const { return static_cast<uint8_t>(extra >> 14); }
    uint64_t ib() const { return (static_cast<uint64_t>(high) << 16 | low) << 6; }
    uint64_t cb() const { return extra & 0x1FFF; }
    uint64_t lowBits() const { return (extra >> 13 & 1) << 1; }
  };
  static Slot makeSlot(const BlockRecord& record, uint8_t state) {
    const uint64_t units = state == kInSlot ? record.ib >> 6 : 0;
    const auto extra = static_cast<uint16_t>((record.cb & 0x1FFF) | (record.bid >> 1 & 1) << 13 |
                                             static_cast<uint64_t>(state) << 14);
    return Slot{static_cast<uint16_t>(units), static_cast<uint16_t>(units >> 16), extra};
  }

 public:
  class const_iterator {
   public:
    using value_type = std::pair<uint64_t, BlockRecord>;
    using difference_type = std::ptrdiff_t;

    const_iterator(const BlockRegistry* registry, size_t i) : registry_(registry), i_(i) { skip(); }
    value_type operator*() const {
      const BlockRecord record = registry_->recordAt(i_);
      return {record.bid, record};
    }
    const_iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    void skip() {
      while (i_ < registry_->slots_.size() && registry_->slots_[i_].state() == kEmpty) ++i_;
    }
    const BlockRegistry* registry_;
    size_t i_;
  };

  // Registers the record under its BID, replacing any record of that BID
  // index. The caller has checked cb (at most 8176).
  void put(const BlockRecord& record) {
    const size_t index = static_cast<size_t>(record.bid >> 2);
    const bool fits = record.ib % 64 == 0 && (record.ib >> 6) <= UINT32_MAX &&
                      (record.bid & 1) == 0 && record.cb <= 0x1FFF;
    if (index >= slots_.size()) slots_.growTo(index + 1);
    if (!fits) aside_[index] = record;  // before the slot changes: may fail
    const Slot s = slots_[index];
    if (s.state() == kEmpty) ++count_;
    if (s.state() == kAside && fits) aside_.erase(index);
    slots_.set(index, makeSlot(record, fits ? kInSlot : kAside));
  }

  std::optional<BlockRecord> find(uint64_t bid) const {
    const size_t index = static_cast<size_t>(bid >> 2);
    if (index >= slots_.size() || slots_[index].state() == kEmpty) return std::nullopt;
    const BlockRecord record = recordAt(index);
    if (record.bid != bid) return std::nullopt;
    return record;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Keeps the older slots in file (ChunkedVector::spillTo).
  void spillTo(SpillFile* file) { slots_.spillTo(file); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

 private:
  BlockRecord recordAt(size_t index) const {
    const Slot& s = slots_[index];
    if (s.state() == kAside) return aside_.at(index);
    const uint64_t bid = (static_cast<uint64_t>(index) << 2) | s.lowBits();
    return BlockRecord{bid, s.ib(), s.cb()};
  }

  ChunkedVector<Slot> slots_;  // index = BID >> 2
  std::map<size_t, BlockRecord> aside_;
  size_t count_ = 0;
};

}  // namespace pst_writer::ndb
