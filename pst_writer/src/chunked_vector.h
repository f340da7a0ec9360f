// A sequence stored in chunks: the first chunks double in size (16, 32, 64
// ... elements), later ones all hold 4,096. Growing it never moves or copies
// what it holds, a small one stays small, and a registry of millions of small
// records costs little more than the records: it grows by one chunk at a time
// instead of by half its size.
//
// reserveOneMore() makes room for one more element, so that a caller can
// allocate first and then append without any chance of failure.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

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

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) {
    const auto [k, at] = locate(i);
    return chunks_[k][at];
  }
  const T& operator[](std::size_t i) const {
    const auto [k, at] = locate(i);
    return chunks_[k][at];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Room for one more element; throws std::bad_alloc and changes nothing
  // when memory runs out.
  void reserveOneMore() {
    if (size_ < capacity_) return;
    if (chunks_.size() == chunks_.capacity()) {
      chunks_.reserve(chunks_.empty() ? 4 : 2 * chunks_.size());
    }
    const std::size_t length = chunkLength(chunks_.size());
    chunks_.push_back(std::make_unique<T[]>(length));
    capacity_ += length;
  }

  // Appends; cannot fail after reserveOneMore().
  void push_back(T value) {
    reserveOneMore();
    (*this)[size_] = std::move(value);
    ++size_;
  }

  // Grows to n elements, the new ones value-initialised.
  void growTo(std::size_t n) {
    while (size_ < n) push_back(T{});
  }

  void pop_back() { --size_; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace pst_writer
