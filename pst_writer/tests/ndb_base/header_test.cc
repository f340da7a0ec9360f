#include "ndb/header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ndb/crc32.h"

namespace pst_writer::ndb {
namespace {

std::uint64_t readLe(const std::vector<std::uint8_t>& image, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{image[at + i]} << (8 * i);
  return value;
}

bool crcsCheck(const std::vector<std::uint8_t>& image) {
  return readLe(image, 0x004, 4) == computeCrc32(image.data() + 8, 471, 0) &&
         readLe(image, 0x20C, 4) == computeCrc32(image.data() + 8, 516, 0);
}

struct Field {
  std::size_t offset;
  std::size_t width;
  std::uint64_t value;
};

TEST(Header, CreationImage) {
  const std::vector<std::uint8_t> image = buildHeader();
  ASSERT_EQ(image.size(), 564U);
  const std::vector<Field> fields = {
      {0x000, 4, 0x4E444221},  // "!BDN"
      {0x008, 2, 0x4D53},      // "SM"
      {0x00A, 2, 23},         {0x00C, 2, 19},   {0x00E, 1, 1},     {0x00F, 1, 1}, {0x010, 4, 0},
      {0x014, 4, 0},          {0x018, 8, 0},    {0x020, 8, 0x200}, {0x028, 4, 1}, {0x0AC, 8, 0},
      {0x0B4, 4, 0},          {0x0B8, 8, 0},    {0x0C0, 8, 0},     {0x0C8, 8, 0}, {0x0D0, 8, 0},
      {0x0D8, 8, 0},          {0x0E0, 8, 0},    {0x0E8, 8, 0},     {0x0F0, 8, 0}, {0x0F8, 1, 0},
      {0x200, 1, 0x80},       {0x201, 1, 0x01}, {0x202, 2, 0},     {0x204, 8, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(readLe(image, f.offset, f.width), f.value) << "offset 0x" << std::hex << f.offset;
  }
  const std::vector<std::uint32_t> rgnid = {0x21,  0x61,  0x122, 0x162, 0x1A2, 0x202, 0x242, 0x282,
                                            0x2C2, 0x302, 0x342, 0x382, 0x3C2, 0x402, 0x442};
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(readLe(image, 0x2C + 4 * i, 4), i < rgnid.size() ? rgnid[i] : 0U) << i;
  }
  // rgbFM and rgbFP: 0xFF, as in a file without free map pages.
  for (std::size_t at = 0x100; at < 0x200; ++at) EXPECT_EQ(image[at], 0xFF) << at;
  for (std::size_t at = 0x210; at < 564; ++at) EXPECT_EQ(image[at], 0) << at;
  EXPECT_TRUE(crcsCheck(image));
}

TEST(Header, InputsLandInTheirFields) {
  HeaderInputs inputs;
  inputs.bidNextB = 0x1122334455667788ULL;
  inputs.bidNextP = 0x0000000A00000004ULL;
  inputs.dwUnique = 0xCAFEBABE;
  for (std::size_t i = 0; i < 32; ++i) inputs.rgnid[i] = static_cast<std::uint32_t>(0x400 + i);
  inputs.root.ibFileEof = 0x40000;
  inputs.root.ibAMapLast = 0x42400;
  inputs.root.cbAMapFree = 7;
  inputs.root.cbPMapFree = 9;
  inputs.root.nbtBid = 0x1006;
  inputs.root.nbtIb = 0x7000;
  inputs.root.bbtBid = 0x100A;
  inputs.root.bbtIb = 0x7200;
  inputs.root.fAMapValid = true;
  const std::vector<std::uint8_t> image = buildHeader(inputs);
  ASSERT_EQ(image.size(), 564U);
  const std::vector<Field> fields = {
      {0x204, 8, inputs.bidNextB},
      {0x020, 8, inputs.bidNextP},
      {0x028, 4, 0xCAFEBABE},
      {0x0B8, 8, 0x40000},
      {0x0C0, 8, 0x42400},
      {0x0C8, 8, 7},
      {0x0D0, 8, 9},
      {0x0D8, 8, 0x1006},
      {0x0E0, 8, 0x7000},
      {0x0E8, 8, 0x100A},
      {0x0F0, 8, 0x7200},
      {0x0F8, 1, 2},  // fAMapValid: VALID_AMAP2
      {0x000, 4, 0x4E444221},
      {0x200, 1, 0x80},
      {0x201, 1, 1},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(readLe(image, f.offset, f.width), f.value) << "offset 0x" << std::hex << f.offset;
  }
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(readLe(image, 0x2C + 4 * i, 4), 0x400 + i);
  EXPECT_TRUE(crcsCheck(image));
}

TEST(Header, EachCrcCoversItsRange) {
  const std::vector<std::uint8_t> original = buildHeader();
  // A byte between 0x1DF and 0x20B changes the full CRC only; one between
  // 0x008 and 0x1DE changes both; the magic changes neither.
  struct Case {
    std::size_t at;
    bool partialChanges;
    bool fullChanges;
  };
  for (const Case& c :
       {Case{0x1DF, false, true}, Case{0x20B, false, true}, Case{0x1F0, false, true},
        Case{0x008, true, true}, Case{0x1DE, true, true}, Case{0x100, true, true},
        Case{0x000, false, false}, Case{0x210, false, false}}) {
    std::vector<std::uint8_t> image = original;
    image[c.at] ^= 0x5A;
    updateHeaderCrcs(image);
    EXPECT_EQ(readLe(image, 0x004, 4) != readLe(original, 0x004, 4), c.partialChanges) << c.at;
    EXPECT_EQ(readLe(image, 0x20C, 4) != readLe(original, 0x20C, 4), c.fullChanges) << c.at;
  }
}

TEST(Header, RgnidThatDoesNotFitIsRefused) {
  HeaderInputs inputs;
  inputs.rgnid[4] = kHeaderMaxRgnid;
  EXPECT_NO_THROW(buildHeader(inputs));
  inputs.rgnid[4] = kHeaderMaxRgnid + 1;
  try {
    buildHeader(inputs);
    FAIL() << "an rgnid above 27 bits was written";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("rgnid[4]"), std::string::npos) << e.what();
  }
  std::vector<std::uint8_t> shortImage(100);
  EXPECT_THROW(updateHeaderCrcs(shortImage), std::length_error);
}

}  // namespace
}  // namespace pst_writer::ndb
