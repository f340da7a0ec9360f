// Blocks as they lie in the file: data, zero padding and the 16-byte
// trailer {cb, wSig, dwCRC, bid}; the permutative encoding of data blocks;
// the block and page signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pst_writer::ndb {

inline constexpr size_t kBlockTrailerSize = 16;
inline constexpr size_t kBlockAlignment = 64;
inline constexpr size_t kMaxBlockSize = 8192;
// The most data bytes one block holds (8192 - 16).
inline constexpr size_t kMaxBlockData = kMaxBlockSize - kBlockTrailerSize;

// Size of the block that holds cb data bytes: cb + 16 rounded up to 64.
constexpr size_t blockTotalSize(size_t cb) {
  return (cb + kBlockTrailerSize + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// The signature of a block or page at file offset ib with identifier bid.
uint16_t computeSig(uint64_t ib, uint64_t bid);

// The permutation tables: encode maps a stored byte from a plain one, decode
// is its inverse.
uint8_t permuteEncodeByte(uint8_t b);
uint8_t permuteDecodeByte(uint8_t b);
void permuteEncode(std::span<uint8_t> bytes);
void permuteEncode(std::vector<uint8_t>& bytes);
void permuteDecode(std::span<uint8_t> bytes);
void permuteDecode(std::vector<uint8_t>& bytes);
// dst[i] = permuteEncodeByte(src[i]) for count bytes; src and dst are the
// same or do not overlap.
void permuteEncodeCopy(const uint8_t* src, uint8_t* dst, size_t count);

// The whole block image (blockTotalSize(data.size()) bytes) for data exactly
// as it is to be stored, with wSig = computeSig(ib, bid) and dwCRC = crc.
// Refuses data longer than kMaxBlockData with PSTWriterException.
std::vector<uint8_t> buildDataBlock(std::span<const uint8_t> data, uint64_t bid, uint64_t ib,
                                    uint32_t crc);

// Fills image, which must be exactly blockTotalSize(data.size()) bytes, with
// the block for data: the data (permutation-encoded when encode is set, as is
// otherwise), zero padding and the trailer, with wSig = computeSig(ib, bid)
// and dwCRC the CRC of the stored data bytes, which it returns. The same bytes
// as buildDataBlock of the stored data with that CRC, in one pass and without
// an allocation. data and image must not overlap. Refuses data longer than
// kMaxBlockData, and an image of another size, with PSTWriterException.
uint32_t fillDataBlock(std::span<uint8_t> image, std::span<const uint8_t> data, bool encode,
                       uint64_t bid, uint64_t ib);

// Little-endian helpers shared by the block and page builders.
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace pst_writer::ndb
