#include "ndb/block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "errors.h"
#include "ndb/crc32.h"
#include "ndb/simd_kernels.h"

namespace pst_writer::ndb {
namespace {

TEST(Permutation, KnownBytesAndRoundTrip) {
  EXPECT_EQ(permuteEncodeByte(0x00), 0x41);
  EXPECT_EQ(permuteEncodeByte(0x01), 0x36);
  EXPECT_EQ(permuteEncodeByte(0xFF), 0x3D);
  EXPECT_EQ(permuteDecodeByte(0x41), 0x00);

  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  std::vector<uint8_t> encoded = all;
  permuteEncode(encoded);
  EXPECT_EQ(std::set<uint8_t>(encoded.begin(), encoded.end()).size(), 256u) << "not a bijection";
  EXPECT_NE(encoded, all);
  permuteDecode(encoded);
  EXPECT_EQ(encoded, all);

  // "Hi" as a known vector.
  std::vector<uint8_t> hi = {'H', 'i'};
  permuteEncode(hi);
  EXPECT_EQ(hi, (std::vector<uint8_t>{0x07, 0x70}));

  std::vector<uint8_t> empty;
  permuteEncode(empty);
  EXPECT_TRUE(empty.empty());
}

// The permutation with the kernels of one set allowed; every set is checked
// on whichever processor runs the tests.
class PermutationWithKernels : public ::testing::TestWithParam<simd::KernelSet> {
 protected:
  void SetUp() override { simd::restrictKernels(GetParam()); }
  void TearDown() override { simd::restrictKernels(simd::KernelSet::all); }
};

// The word-at-a-time and processor-specific forms against the byte table, at
// every alignment and around their 8-, 32- and 64-byte steps; in place and
// copying.
TEST_P(PermutationWithKernels, EveryLengthAndAlignmentMatchesTheTable) {
  std::mt19937 random(99);
  std::vector<uint8_t> source(600);
  for (auto& b : source) b = static_cast<uint8_t>(random());
  for (size_t start = 0; start < 9; ++start) {
    for (size_t n = 0; n + start <= source.size(); n += (n < 140 ? 1 : 37)) {
      const uint8_t* in = source.data() + start;
      std::vector<uint8_t> expected(n);
      for (size_t i = 0; i < n; ++i) expected[i] = permuteEncodeByte(in[i]);
      std::vector<uint8_t> copied(n + 2, 0xEE);
      permuteEncodeCopy(in, copied.data() + 1, n);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), copied.begin() + 1))
          << start << "/" << n;
      ASSERT_EQ(copied.front(), 0xEE);
      ASSERT_EQ(copied.back(), 0xEE);
      std::vector<uint8_t> inPlace(in, in + n);
      permuteEncode(inPlace);
      ASSERT_EQ(inPlace, expected) << start << "/" << n;
      permuteDecode(inPlace);
      ASSERT_TRUE(std::equal(inPlace.begin(), inPlace.end(), in)) << start << "/" << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PermutationWithKernels,
                         ::testing::Values(simd::KernelSet::portable,
                                           simd::KernelSet::withoutAvx512, simd::KernelSet::all),
                         [](const auto& info) {
                           switch (info.param) {
                             case simd::KernelSet::portable:
                               return std::string("portable");
                             case simd::KernelSet::withoutAvx512:
                               return std::string("noAvx512");
                             case simd::KernelSet::all:
                               break;
                           }
                           return std::string("all");
                         });

// Each processor kernel on its own, both tables, every byte value in every
// position of a run, in place too.
TEST(Permutation, ProcessorKernelsMatchTheTable) {
  using Kernel = void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t);
  const struct {
    const char* name;
    bool available;
    Kernel kernel;
  } kernels[] = {{"AVX-512 VBMI", simd::haveBytePermute(), simd::permuteBytes},
                 {"AVX2", simd::haveNarrowBytePermute(), simd::permuteBytesNarrow}};
  std::vector<uint8_t> all(64 * 256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i + i / 256);
  for (const bool decode : {false, true}) {
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) {
      const auto b = static_cast<uint8_t>(i);
      table[i] = decode ? permuteDecodeByte(b) : permuteEncodeByte(b);
    }
    for (const auto& k : kernels) {
      if (!k.available) {
        std::printf("no %s here; its kernel is not checked\n", k.name);
        continue;
      }
      std::vector<uint8_t> out(all.size());
      k.kernel(table.data(), all.data(), out.data(), all.size());
      for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(out[i], table[all[i]]) << k.name << " " << i;
      std::vector<uint8_t> inPlace = all;
      k.kernel(table.data(), inPlace.data(), inPlace.data(), inPlace.size());
      ASSERT_EQ(inPlace, out) << k.name;
    }
  }
}

TEST(Signature, KnownValues) {
  EXPECT_EQ(computeSig(0x4400, 0x4), 0x4404);
  EXPECT_EQ(computeSig(0x12340, 0x8), 0x2349);
  EXPECT_EQ(computeSig(0, 0), 0);
  // The high halves fold into the low 16 bits; bits above 32 do not count.
  EXPECT_EQ(computeSig(0x1'0000'0000ULL, 0), 0);
  EXPECT_EQ(computeSig(0xABCD0000ULL, 0x1234), 0xABCD ^ 0x1234);
}

struct BlockCase {
  size_t cb;
  size_t total;
};

class DataBlockLayout : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DataBlockLayout, TrailerAndPadding) {
  const auto [cb, total] = GetParam();
  std::vector<uint8_t> data(cb, 0x5A);
  const uint64_t bid = 0x1234, ib = 0x6400;
  const auto block = buildDataBlock(data, bid, ib, computeCrc32(data));
  ASSERT_EQ(block.size(), total);
  for (size_t i = 0; i < cb; ++i) ASSERT_EQ(block[i], 0x5A);
  for (size_t i = cb; i < total - 16; ++i) ASSERT_EQ(block[i], 0) << i;
  const uint8_t* t = block.data() + total - 16;
  EXPECT_EQ(t[0] | (t[1] << 8), static_cast<int>(cb));
  EXPECT_EQ(t[2] | (t[3] << 8), computeSig(ib, bid));
  const uint32_t crc = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<uint32_t>(t[7]) << 24);
  EXPECT_EQ(crc, computeCrc32(data));
  EXPECT_EQ(t[8], 0x34);
  EXPECT_EQ(t[9], 0x12);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataBlockLayout,
                         ::testing::Values(BlockCase{0, 64}, BlockCase{48, 64}, BlockCase{49, 128},
                                           BlockCase{100, 128}, BlockCase{8176, 8192}));

TEST(DataBlock, RefusesMoreThanOneBlockHolds) {
  std::vector<uint8_t> data(kMaxBlockData + 1);
  EXPECT_THROW(buildDataBlock(data, 4, 0x6400, 0), PSTWriterException);
  std::vector<uint8_t> image(kMaxBlockSize + 64);
  EXPECT_THROW(fillDataBlock(image, data, true, 4, 0x6400), PSTWriterException);
}

// The one-pass fill gives the bytes of the plain steps (encode a copy, CRC
// it, build the image) for every size class, encoded or not, into an image
// whose old contents do not show through.
TEST(DataBlock, FillMatchesEncodeThenCrcThenBuild) {
  std::mt19937 random(7);
  for (size_t cb : {0U, 1U, 7U, 48U, 49U, 63U, 64U, 65U, 100U, 1000U, 4095U, 8175U, 8176U}) {
    std::vector<uint8_t> data(cb + 3);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    for (size_t start : {0U, 3U}) {
      const std::span<const uint8_t> payload(data.data() + start, cb);
      for (bool encode : {false, true}) {
        std::vector<uint8_t> stored(payload.begin(), payload.end());
        if (encode) permuteEncode(stored);
        const uint64_t bid = 0x10004 + cb, ib = 0x4400 + 64 * cb;
        const std::vector<uint8_t> expected = buildDataBlock(stored, bid, ib, computeCrc32(stored));
        std::vector<uint8_t> image(blockTotalSize(cb), 0xCC);
        EXPECT_EQ(fillDataBlock(image, payload, encode, bid, ib), computeCrc32(stored));
        ASSERT_EQ(image, expected) << cb << "/" << start << "/" << encode;
      }
    }
  }
  std::vector<uint8_t> data(100);
  std::vector<uint8_t> wrongSize(64);
  EXPECT_THROW(fillDataBlock(wrongSize, data, true, 4, 0x6400), PSTWriterException);
}

}  // namespace
}  // namespace pst_writer::ndb
