#include "ndb/crc32.h"

#include <array>

#include "ndb/simd_kernels.h"

namespace pst_writer::ndb {

namespace {

// Sixteen tables so that sixteen bytes are folded in per step; tables[0] is
// the plain byte-at-a-time table of the reflected polynomial, tables[t] the
// effect of a byte followed by t zero bytes.
constexpr std::size_t kTableCount = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, kTableCount>;

constexpr CrcTables makeTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t t = 1; t < kTableCount; ++t) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t previous = tables[t - 1][n];
      tables[t][n] = tables[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr CrcTables kTables = makeTables();

// Below this length the folding's set-up costs more than it saves.
constexpr std::size_t kFoldingThreshold = 64;
// The wider folding needs four of its 64-byte lanes.
constexpr std::size_t kWideFoldingThreshold = 256;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t computeCrc32Portable(const std::uint8_t* bytes, std::size_t count,
                                   std::uint32_t seed) {
  std::uint32_t crc = seed;
  if (bytes == nullptr) return crc;
  while (count >= 16) {
    const std::uint32_t first = crc ^ le32(bytes);
    const std::uint32_t second = le32(bytes + 4);
    const std::uint32_t third = le32(bytes + 8);
    const std::uint32_t fourth = le32(bytes + 12);
    crc = kTables[15][first & 0xFF] ^ kTables[14][(first >> 8) & 0xFF] ^
          kTables[13][(first >> 16) & 0xFF] ^ kTables[12][first >> 24] ^
          kTables[11][second & 0xFF] ^ kTables[10][(second >> 8) & 0xFF] ^
          kTables[9][(second >> 16) & 0xFF] ^ kTables[8][second >> 24] ^ kTables[7][third & 0xFF] ^
          kTables[6][(third >> 8) & 0xFF] ^ kTables[5][(third >> 16) & 0xFF] ^
          kTables[4][third >> 24] ^ kTables[3][fourth & 0xFF] ^ kTables[2][(fourth >> 8) & 0xFF] ^
          kTables[1][(fourth >> 16) & 0xFF] ^ kTables[0][fourth >> 24];
    bytes += 16;
    count -= 16;
  }
  while (count-- > 0) crc = kTables[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t computeCrc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t seed) {
  if (bytes == nullptr || count < kFoldingThreshold || !simd::haveCrcFolding()) {
    return computeCrc32Portable(bytes, count, seed);
  }
  // The folded remainder has the CRC of the whole run from seed 0; the last
  // count % 16 bytes follow it.
  const std::size_t folded = count & ~std::size_t{15};
  std::uint8_t remainder[16];
  if (folded >= kWideFoldingThreshold && simd::haveWideCrcFolding()) {
    simd::foldCrc32Wide(bytes, folded, seed, remainder);
  } else {
    simd::foldCrc32(bytes, folded, seed, remainder);
  }
  const std::uint32_t crc = computeCrc32Portable(remainder, sizeof remainder, 0);
  return computeCrc32Portable(bytes + folded, count - folded, crc);
}

std::uint32_t computeCrc32(const std::vector<std::uint8_t>& bytes) {
  return computeCrc32(bytes.data(), bytes.size(), 0);
}

}  // namespace pst_writer::ndb
