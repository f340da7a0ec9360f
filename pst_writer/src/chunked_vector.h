// A sequence stored in chunks: the first chunks double in size (16, 32, 64
// ... elements), later ones all hold 4,096. Growing it never moves or copies
// what it holds, a small one stays small, and a registry of millions of small
// records costs little more than the records: it grows by one chunk at a time
// instead of by half its size.
//
// reserveOneMore() makes room for one more element, so that a caller can
// allocate first and then append without any chance of failure.
//
// Given a spill file (spillTo), every chunk but the last two is moved into
// that file when the next chunk is made, so that a long sequence keeps about
// two chunks in memory (the last element always among them). Reading an
// element of a moved chunk loads that chunk into a one-chunk cache; writing
// one (set) changes the cache and the file in place, so that the chunk stays
// out of memory however many elements are written again. Only when the file
// cannot take the write does the chunk come back into memory for good.
// Elements must be trivially copyable.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "spill_file.h"

namespace pst_writer {

template <class T, std::size_t ChunkShift = 12>
class ChunkedVector {
  static constexpr std::size_t kFirstShift = ChunkShift < 4 ? ChunkShift : 4;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstShift;
  static constexpr std::size_t kGrowing = ChunkShift - kFirstShift;  // chunks that double
  // Elements in the doubling chunks: kFirst * (2^kGrowing - 1).
  static constexpr std::size_t kBeforeFixed = kFirst * ((std::size_t{1} << kGrowing) - 1);
  static constexpr std::size_t kChunk = std::size_t{1} << ChunkShift;

  static std::size_t chunkLength(std::size_t k) { return k < kGrowing ? kFirst << k : kChunk; }
  // Chunk and position of element i.
  static std::pair<std::size_t, std::size_t> locate(std::size_t i) {
    if (i < kBeforeFixed) {
      const std::size_t k = static_cast<std::size_t>(std::bit_width(i / kFirst + 1)) - 1;
      return {k, i - kFirst * ((std::size_t{1} << k) - 1)};
    }
    const std::size_t j = i - kBeforeFixed;
    return {kGrowing + (j >> ChunkShift), j & (kChunk - 1)};
  }

 public:
  ChunkedVector() = default;
  ChunkedVector(const ChunkedVector&) = delete;
  ChunkedVector& operator=(const ChunkedVector&) = delete;
  // A moved-from sequence is only to be destroyed or assigned to.
  ChunkedVector(ChunkedVector&&) noexcept = default;
  ChunkedVector& operator=(ChunkedVector&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](std::size_t i) const {
    const auto [k, at] = locate(i);
    if (!chunks_[k]) return cached(k)[at];
    return chunks_[k][at];
  }

  // Moves full chunks into file from now on (see above); null keeps every
  // chunk in memory. The file must outlive the sequence.
  void spillTo(SpillFile* file) {
    static_assert(std::is_trivially_copyable_v<T>);
    spill_ = file;
  }
  const T& back() const { return (*this)[size_ - 1]; }

  // Writes element i (see above). Throws PSTWriterException when its chunk
  // cannot be read back from the file; the element is then unchanged.
  void set(std::size_t i, const T& value) {
    const auto [k, at] = locate(i);
    if (chunks_[k]) {
      chunks_[k][at] = value;
      return;
    }
    cached(k);
    cache_[at] = value;
    const std::size_t bytes = chunkLength(k) * sizeof(T);
    if (spill_->rewrite(spilledAt_[k], cache_.get(), bytes, at * sizeof(T), sizeof(T))) return;
    // The cache, which holds the chunk as it now is, becomes the chunk (it
    // may be longer than the chunk: the rest is never read).
    chunks_[k] = std::move(cache_);
    cacheChunk_ = kNone;
    cacheLength_ = 0;
  }

  // Chunks held in memory, the cache aside.
  std::size_t chunksInMemory() const {
    std::size_t held = 0;
    for (const auto& chunk : chunks_) held += chunk ? 1 : 0;
    return held;
  }

  // Room for one more element; throws std::bad_alloc and changes nothing
  // when memory runs out.
  void reserveOneMore() {
    if (size_ < capacity_) return;
    if (chunks_.size() == chunks_.capacity()) {
      chunks_.reserve(chunks_.empty() ? 4 : 2 * chunks_.size());
    }
    if (spill_ != nullptr && spilledAt_.capacity() < chunks_.capacity()) {
      spilledAt_.reserve(chunks_.capacity());
    }
    const std::size_t length = chunkLength(chunks_.size());
    chunks_.push_back(std::make_unique<T[]>(length));
    capacity_ += length;
    spillFull();
  }

  // Appends; cannot fail after reserveOneMore().
  void push_back(T value) {
    reserveOneMore();
    set(size_, value);  // the last chunk, always in memory
    ++size_;
  }

  // Grows to n elements, the new ones value-initialised.
  void growTo(std::size_t n) {
    while (size_ < n) push_back(T{});
  }

  void pop_back() { --size_; }

 private:
  // Moves the third chunk from the end into the spill file; keeps it when
  // the file cannot take it.
  void spillFull() noexcept {
    if (spill_ == nullptr || chunks_.size() < 3) return;
    const std::size_t k = chunks_.size() - 3;
    if (!chunks_[k]) return;
    if (spilledAt_.size() < chunks_.size()) spilledAt_.resize(chunks_.size());  // reserved
    const auto record = spill_->store(chunks_[k].get(), chunkLength(k) * sizeof(T));
    if (!record) return;
    spilledAt_[k] = *record;
    chunks_[k].reset();
  }

  // Chunk k as the spill file holds it, through the cache.
  const T* cached(std::size_t k) const {
    if (cacheChunk_ != k) {
      // As large as the largest chunk read so far: a short sequence keeps a
      // short cache.
      if (cacheLength_ < chunkLength(k)) {
        cache_.reset();
        cacheLength_ = 0;
        cache_ = std::make_unique<T[]>(chunkLength(k));
        cacheLength_ = chunkLength(k);
      }
      cacheChunk_ = kNone;
      spill_->load(spilledAt_[k], cache_.get(), chunkLength(k) * sizeof(T));
      cacheChunk_ = k;
    }
    return cache_.get();
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::vector<std::unique_ptr<T[]>> chunks_;  // null: in the spill file
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  SpillFile* spill_ = nullptr;
  std::vector<SpillFile::Record> spilledAt_;  // where the spill file holds each chunk moved there
  mutable std::unique_ptr<T[]> cache_;
  mutable std::size_t cacheChunk_ = kNone;
  mutable std::size_t cacheLength_ = 0;
};

}  // namespace pst_writer
