#include "ndb/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ndb/simd_kernels.h"

namespace pst_writer::ndb {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct CrcVector {
  std::vector<std::uint8_t> data;
  std::uint32_t seed;
  std::uint32_t expected;
};

std::vector<std::uint8_t> allBytes() {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Values of the reflected CRC-32 (polynomial 0xEDB88320) run from the seed with
// no inversion, computed with an independent implementation.
TEST(Crc32, KnownVectors) {
  const std::vector<CrcVector> vectors = {
      {{}, 0, 0},
      {{}, 0x12345678, 0x12345678},
      {std::vector<std::uint8_t>(16, 0), 0, 0},
      {std::vector<std::uint8_t>(16, 0), 0x12345678, 0x6637C4A8},
      {bytesOf("123456789"), 0, 0x2DFD2D88},
      {bytesOf("123456789"), 0x12345678, 0xE7FD94D5},
      {bytesOf("a"), 0, 0x3AB551CE},
      {bytesOf("a"), 0x12345678, 0x64799C96},
      {bytesOf("The quick brown fox jumps over the lazy dog"), 0, 0xB9C60808},
      {bytesOf("The quick brown fox jumps over the lazy dog"), 0x12345678, 0xAB4E223C},
      {allBytes(), 0, 0x2493092B},
      {allBytes(), 0x12345678, 0x8906DCD5},
  };
  for (const CrcVector& v : vectors) {
    EXPECT_EQ(computeCrc32(v.data.data(), v.data.size(), v.seed), v.expected)
        << "length " << v.data.size() << " seed " << v.seed;
  }
  EXPECT_EQ(computeCrc32(bytesOf("123456789")), 0x2DFD2D88U);
  EXPECT_EQ(computeCrc32(std::vector<std::uint8_t>{}), 0U);
}

TEST(Crc32, RunsOfZeroBytesWithSeedZeroGiveZero) {
  const std::vector<std::uint8_t> zeros(4096, 0);
  for (std::size_t n : {1U, 7U, 8U, 9U, 496U, 4096U}) {
    EXPECT_EQ(computeCrc32(zeros.data(), n, 0), 0U) << n;
  }
}

TEST(Crc32, SplitRunsChainThroughTheSeed) {
  const std::vector<std::uint8_t> data = bytesOf("123456789");
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    const std::uint32_t head = computeCrc32(data.data(), cut, 0);
    EXPECT_EQ(computeCrc32(data.data() + cut, data.size() - cut, head), 0x2DFD2D88U) << cut;
  }
}

// Every start alignment and length agrees with the byte-at-a-time definition.
TEST(Crc32, AnyAlignmentAndLengthMatchesTheDefinition) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  auto definition = [](const std::uint8_t* p, std::size_t n, std::uint32_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t n = 0; n + start <= 40; ++n) {
      ASSERT_EQ(computeCrc32(data.data() + start, n, 0xA5A5A5A5),
                definition(data.data() + start, n, 0xA5A5A5A5))
          << start << "/" << n;
    }
  }
  EXPECT_EQ(computeCrc32(data.data() + 3, 290, 0), definition(data.data() + 3, 290, 0));
}

// The folding form (where the processor has it), the table form and the
// definition agree on every length around the folding's steps (16-byte lanes,
// 64-byte rounds, a whole block) at every start alignment and with any seed.
TEST(Crc32, FoldingAndTableFormsAgreeOnEveryLengthAndAlignment) {
  std::mt19937 random(4711);
  std::vector<std::uint8_t> data(8192 + 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  auto definition = [](const std::uint8_t* p, std::size_t n, std::uint32_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511U, 512U, 513U, 1023U, 4096U, 8111U, 8112U, 8176U, 8192U}) {
    lengths.push_back(n);
  }
  for (std::size_t start : {0U, 1U, 3U, 8U, 15U, 63U}) {
    for (const std::size_t n : lengths) {
      const std::uint8_t* p = data.data() + start;
      const std::uint32_t seed = random();
      const std::uint32_t expected = definition(p, n, seed);
      ASSERT_EQ(computeCrc32(p, n, seed), expected) << start << "/" << n;
      ASSERT_EQ(computeCrc32Portable(p, n, seed), expected) << start << "/" << n;
    }
  }
}

// The folding kernels' contract: the remainder's CRC from seed 0 is the CRC
// of the folded bytes from the seed. Each kernel is run on its own, whichever
// one computeCrc32 would pick.
TEST(Crc32, FoldedRemainderCarriesTheCrc) {
  if (!simd::haveCrcFolding()) GTEST_SKIP() << "no carry-less multiplication here";
  std::vector<std::uint8_t> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::vector<std::size_t> lengths = {64,  80,  128, 144,  240,  256,  272, 320,
                                            496, 512, 528, 1024, 4096, 8176, 8192};
  for (const std::size_t n : lengths) {
    const std::uint32_t expected = computeCrc32Portable(data.data(), n, 0x89ABCDEF);
    std::array<std::uint8_t, 16> remainder{};
    simd::foldCrc32(data.data(), n, 0x89ABCDEF, remainder.data());
    EXPECT_EQ(computeCrc32Portable(remainder.data(), remainder.size(), 0), expected) << n;
    if (n >= 256 && simd::haveWideCrcFolding()) {
      remainder.fill(0);
      simd::foldCrc32Wide(data.data(), n, 0x89ABCDEF, remainder.data());
      EXPECT_EQ(computeCrc32Portable(remainder.data(), remainder.size(), 0), expected)
          << "wide " << n;
    }
  }
}

}  // namespace
}  // namespace pst_writer::ndb
