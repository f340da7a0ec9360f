/*
 * Turns data bytes into the block image that is stored: data first, zero padding next, the trailer
 * in the last 16 bytes. fillDataBlock does the whole job in place, sending the bytes through
 * permute or a plain copy, then checksumming what it stored; buildDataBlock starts from bytes and
 * a CRC that the caller already has. Both end in putTrailer, whose signature mixes the file offset
 * with the BID, so a block needs its place in the file before its image can be completed. The
 * tables are compile-time constants and no state is kept between calls.
 */
#include "ndb/block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "errors.h"
#include "ndb/crc32.h"
#include "ndb/simd_kernels.h"

namespace pst_writer::ndb {
namespace {

// The permutation of data blocks: a stored byte is kEncode[plain byte].
constexpr std::array<uint8_t, 256> kEncode = {
    0x41, 0x36, 0x13, 0x62, 0xA8, 0x21, 0x6E, 0xBB, 0xF4, 0x16, 0xCC, 0x04, 0x7F, 0x64, 0xE8, 0x5D,
    0x1E, 0xF2, 0xCB, 0x2A, 0x74, 0xC5, 0x5E, 0x35, 0xD2, 0x95, 0x47, 0x9E, 0x96, 0x2D, 0x9A, 0x88,
    0x4C, 0x7D, 0x84, 0x3F, 0xDB, 0xAC, 0x31, 0xB6, 0x48, 0x5F, 0xF6, 0xC4, 0xD8, 0x39, 0x8B, 0xE7,
    0x23, 0x3B, 0x38, 0x8E, 0xC8, 0xC1, 0xDF, 0x25, 0xB1, 0x20, 0xA5, 0x46, 0x60, 0x4E, 0x9C, 0xFB,
    0xAA, 0xD3, 0x56, 0x51, 0x45, 0x7C, 0x55, 0x00, 0x07, 0xC9, 0x2B, 0x9D, 0x85, 0x9B, 0x09, 0xA0,
    0x8F, 0xAD, 0xB3, 0x0F, 0x63, 0xAB, 0x89, 0x4B, 0xD7, 0xA7, 0x15, 0x5A, 0x71, 0x66, 0x42, 0xBF,
    0x26, 0x4A, 0x6B, 0x98, 0xFA, 0xEA, 0x77, 0x53, 0xB2, 0x70, 0x05, 0x2C, 0xFD, 0x59, 0x3A, 0x86,
    0x7E, 0xCE, 0x06, 0xEB, 0x82, 0x78, 0x57, 0xC7, 0x8D, 0x43, 0xAF, 0xB4, 0x1C, 0xD4, 0x5B, 0xCD,
    0xE2, 0xE9, 0x27, 0x4F, 0xC3, 0x08, 0x72, 0x80, 0xCF, 0xB0, 0xEF, 0xF5, 0x28, 0x6D, 0xBE, 0x30,
    0x4D, 0x34, 0x92, 0xD5, 0x0E, 0x3C, 0x22, 0x32, 0xE5, 0xE4, 0xF9, 0x9F, 0xC2, 0xD1, 0x0A, 0x81,
    0x12, 0xE1, 0xEE, 0x91, 0x83, 0x76, 0xE3, 0x97, 0xE6, 0x61, 0x8A, 0x17, 0x79, 0xA4, 0xB7, 0xDC,
    0x90, 0x7A, 0x5C, 0x8C, 0x02, 0xA6, 0xCA, 0x69, 0xDE, 0x50, 0x1A, 0x11, 0x93, 0xB9, 0x52, 0x87,
    0x58, 0xFC, 0xED, 0x1D, 0x37, 0x49, 0x1B, 0x6A, 0xE0, 0x29, 0x33, 0x99, 0xBD, 0x6C, 0xD9, 0x94,
    0xF3, 0x40, 0x54, 0x6F, 0xF0, 0xC6, 0x73, 0xB8, 0xD6, 0x3E, 0x65, 0x18, 0x44, 0x1F, 0xDD, 0x67,
    0x10, 0xF1, 0x0C, 0x19, 0xEC, 0xAE, 0x03, 0xA1, 0x14, 0x7B, 0xA9, 0x0B, 0xFF, 0xF8, 0xA3, 0xC0,
    0xA2, 0x01, 0xF7, 0x2E, 0xBC, 0x24, 0x68, 0x75, 0x0D, 0xFE, 0xBA, 0x2F, 0xB5, 0xD0, 0xDA, 0x3D,
};

constexpr std::array<uint8_t, 256> makeDecode() {
  // Inverts kEncode by swapping index and value. Each byte value must occur exactly once in
  // kEncode; a duplicate would leave another slot at 0 and decoding would no longer undo encoding.
  std::array<uint8_t, 256> out{};
  for (size_t i = 0; i < out.size(); ++i) out[kEncode[i]] = static_cast<uint8_t>(i);
  return out;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecode();

// dst[i] = table[src[i]]: 64- or 32-byte runs with the processor's permute
// where it has one, then eight bytes per step (in and out as one word each).
void permute(const std::array<uint8_t, 256>& table, const uint8_t* src, uint8_t* dst,
             size_t count) {
  // Bytes handled by a vector kernel, a multiple of its run length. For count 100 the 64-byte
  // kernel takes 64, the word loop takes 32 in four steps, and the last loop takes 4.
  size_t runs = 0;
  if (count >= 64 && simd::haveBytePermute()) {
    runs = count & ~size_t{63};
    simd::permuteBytes(table.data(), src, dst, runs);
  } else if (count >= 32 && simd::haveNarrowBytePermute()) {
    runs = count & ~size_t{31};
    simd::permuteBytesNarrow(table.data(), src, dst, runs);
  }
  src += runs;
  dst += runs;
  count -= runs;
  for (; count >= 8; count -= 8, src += 8, dst += 8) {
    // The word is loaded completely before anything is stored, so src and dst may be the same
    // buffer. memcpy also allows any alignment. Input and output use the same shift, so each byte
    // keeps its position whatever the processor's byte order.
    uint64_t in = 0;
    std::memcpy(&in, src, 8);
    uint64_t out = 0;
    for (unsigned shift = 0; shift < 64; shift += 8) {
      out |= static_cast<uint64_t>(table[(in >> shift) & 0xFF]) << shift;
    }
    std::memcpy(dst, &out, 8);
  }
  for (; count > 0; --count) *dst++ = table[*src++];
}

std::string tooLong(size_t size) {
  return "block of " + std::to_string(size) + " data bytes exceeds the block limit of " +
         std::to_string(kMaxBlockData);
}

// cb is the data length without padding. The casting to 16 bits loses nothing because both callers
// refuse more than kMaxBlockData (8176) bytes first.
void putTrailer(uint8_t* trailer, size_t cb, uint64_t bid, uint64_t ib, uint32_t crc) {
  putU16(trailer, static_cast<uint16_t>(cb));
  putU16(trailer + 2, computeSig(ib, bid));
  putU32(trailer + 4, crc);
  putU64(trailer + 8, bid);
}

}  // namespace

uint16_t computeSig(uint64_t ib, uint64_t bid) {
  // Folds the low 32 bits of the xor into 16; higher bits do not take part. With ib 0x12340 and
  // bid 0x8, x is 0x12348 and the result is 0x1 ^ 0x2348 = 0x2349.
  const uint64_t x = ib ^ bid;
  return static_cast<uint16_t>(((x >> 16) & 0xFFFF) ^ (x & 0xFFFF));
}

uint8_t permuteEncodeByte(uint8_t b) { return kEncode[b]; }
uint8_t permuteDecodeByte(uint8_t b) { return kDecode[b]; }

void permuteEncode(std::span<uint8_t> bytes) {
  permute(kEncode, bytes.data(), bytes.data(), bytes.size());
}
void permuteEncode(std::vector<uint8_t>& bytes) { permuteEncode(std::span<uint8_t>(bytes)); }

void permuteDecode(std::span<uint8_t> bytes) {
  permute(kDecode, bytes.data(), bytes.data(), bytes.size());
}
void permuteDecode(std::vector<uint8_t>& bytes) { permuteDecode(std::span<uint8_t>(bytes)); }

void permuteEncodeCopy(const uint8_t* src, uint8_t* dst, size_t count) {
  permute(kEncode, src, dst, count);
}

std::vector<uint8_t> buildDataBlock(std::span<const uint8_t> data, uint64_t bid, uint64_t ib,
                                    uint32_t crc) {
  if (data.size() > kMaxBlockData) throw PSTWriterException(tooLong(data.size()));
  // Zero-filling supplies the padding. For 100 data bytes the block is 128 bytes, the trailer
  // starts at 112 and bytes 100 to 111 stay zero.
  std::vector<uint8_t> block(blockTotalSize(data.size()), 0);
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(block.data(), data.data(), data.size());
  putTrailer(block.data() + block.size() - kBlockTrailerSize, data.size(), bid, ib, crc);
  return block;
}

uint32_t fillDataBlock(std::span<uint8_t> image, std::span<const uint8_t> data, bool encode,
                       uint64_t bid, uint64_t ib) {
  const size_t cb = data.size();
  if (cb > kMaxBlockData) throw PSTWriterException(tooLong(cb));
  // The trailer is placed by counting back from the end of image, so an image of another size
  // would put it at the wrong offset.
  if (image.size() != blockTotalSize(cb)) {
    throw PSTWriterException("block image of " + std::to_string(image.size()) + " bytes for " +
                             std::to_string(cb) + " data bytes, which take " +
                             std::to_string(blockTotalSize(cb)));
  }
  uint8_t* out = image.data();
  if (cb > 0) {
    if (encode) {
      permute(kEncode, data.data(), out, cb);
    } else {
      std::memcpy(out, data.data(), cb);
    }
  }
  // Taken over out, not data, so it covers the encoded form when encode is set. Padding is left
  // out, and an empty block gets CRC 0.
  const uint32_t crc = computeCrc32(out, cb, 0);
  const size_t trailerAt = image.size() - kBlockTrailerSize;
  // The caller's image may hold leftover bytes, so the gap before the trailer is cleared here; for
  // some sizes it is empty, as with 48 data bytes in a 64-byte block.
  std::memset(out + cb, 0, trailerAt - cb);
  putTrailer(out + trailerAt, cb, bid, ib, crc);
  return crc;
}

}  // namespace pst_writer::ndb
