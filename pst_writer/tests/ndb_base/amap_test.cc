#include "ndb/amap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "ndb/crc32.h"

namespace pst_writer::ndb {
namespace {

std::uint64_t readLe(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

void expectTrailer(const std::vector<std::uint8_t>& page, std::uint8_t ptype, std::uint64_t bid) {
  ASSERT_EQ(page.size(), 512U);
  EXPECT_EQ(page[496], ptype);
  EXPECT_EQ(page[497], ptype);
  EXPECT_EQ(readLe(page, 498, 2), 0U);
  EXPECT_EQ(readLe(page, 500, 4), computeCrc32(page.data(), 496, 0));
  EXPECT_EQ(readLe(page, 504, 8), bid);
}

// Bit of the unit at file offset `at` in AMap page k.
bool amapBit(const MapPage& page, std::uint64_t at) {
  const std::uint64_t i = (at - page.offset) / 64;
  return (page.bytes[i / 8] & (0x80 >> (i % 8))) != 0;
}

const MapPage* pageAt(const MapPages& pages, std::uint64_t offset) {
  for (const MapPage& page : pages.pages) {
    if (page.offset == offset) return &page;
  }
  return nullptr;
}

TEST(MapPositions, AMapAndPMapPlaces) {
  EXPECT_EQ(firstAMapOffset(), 0x4400U);
  EXPECT_EQ(amapPageOffset(0), 0x4400U);
  EXPECT_EQ(amapPageOffset(1), 0x42400U);
  EXPECT_EQ(amapPageOffset(8), 0x1F4400U);
  EXPECT_EQ(amapReservedSpan(0), 1024U);
  EXPECT_EQ(amapReservedSpan(1), 512U);
  EXPECT_EQ(amapReservedSpan(7), 512U);
  EXPECT_EQ(amapReservedSpan(8), 1024U);
  EXPECT_EQ(amapReservedSpan(16), 1024U);
}

TEST(MarkAllocated, TouchedUnitsAreMarked) {
  struct Case {
    std::uint64_t offset, size;
    std::vector<std::uint64_t> marked;  // units
  };
  for (const Case& c :
       {Case{64, 0, {}}, Case{65, 0, {1}}, Case{0, 65, {0, 1}}, Case{0, 64, {0}},
        Case{63, 2, {0, 1}}, Case{640, 128, {10, 11}}, Case{100000 * 64, 1, {100000}}}) {
    AllocationBitmap bitmap;
    bitmap.markAllocated(c.offset, c.size);
    std::vector<std::uint64_t> marked;
    for (std::uint64_t u = 0; u < 100100; ++u) {
      if (bitmap.isAllocated(u * 64)) marked.push_back(u);
    }
    EXPECT_EQ(marked, c.marked) << c.offset << "+" << c.size;
  }
  AllocationBitmap bitmap;
  bitmap.markAllocated(0, 1);
  std::uint8_t first[2] = {};
  bitmap.bitsFrom(0, first, 2);
  EXPECT_EQ(first[0], 0x80);  // the first unit is the most significant bit
  EXPECT_EQ(first[1], 0);
  EXPECT_THROW(bitmap.markAllocated(~std::uint64_t{0} - 10, 20), std::length_error);
}

// Runs of marked units, merged as ranges arrive in any order, against one
// bit per unit.
TEST(MarkAllocated, RunsMatchABitPerUnit) {
  std::mt19937 random(5);
  constexpr std::uint64_t kUnits = 20000;
  for (int round = 0; round < 20; ++round) {
    AllocationBitmap bitmap;
    std::vector<bool> model(kUnits + 64, false);
    for (int i = 0; i < 60; ++i) {
      const std::uint64_t offset = random() % (kUnits * 64 - 4096);
      const std::uint64_t size = random() % 3 == 0 ? random() % 64 : random() % 4096;
      bitmap.markAllocated(offset, size);
      for (std::uint64_t u = offset / 64; u < (offset + size + 63) / 64; ++u) model[u] = true;
    }
    std::vector<std::uint8_t> bits(kUnits / 8);
    bitmap.bitsFrom(0, bits.data(), bits.size());
    for (std::uint64_t u = 0; u < kUnits; ++u) {
      ASSERT_EQ(bitmap.isAllocated(u * 64), model[u]) << round << " unit " << u;
      ASSERT_EQ((bits[u / 8] & (0x80U >> (u % 8))) != 0, model[u]) << round << " unit " << u;
    }
    // A window that starts inside a run and at an odd unit.
    std::vector<std::uint8_t> window(40);
    bitmap.bitsFrom(1003, window.data(), window.size());
    for (std::uint64_t k = 0; k < 320; ++k) {
      ASSERT_EQ((window[k / 8] & (0x80U >> (k % 8))) != 0, model[1003 + k]) << round << " " << k;
    }
  }
}

TEST(BuildMapPage, LayoutAndTrailer) {
  std::vector<std::uint8_t> data(496);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const std::vector<std::uint8_t> amap = buildMapPage(kPageTypeAMap, 0x4400, data.data(), 496);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), amap.begin()));
  expectTrailer(amap, 0x84, 0x4400);

  const std::vector<std::uint8_t> part = buildMapPage(kPageTypeDList, 0x4A00, data.data(), 10);
  EXPECT_EQ(part[9], 9);
  EXPECT_EQ(part[10], 0);
  expectTrailer(part, 0x86, 0x4A00);

  for (std::uint8_t ptype : {kPageTypePMap, kPageTypeFMap}) {
    const std::vector<std::uint8_t> page = buildMapPage(ptype, 0x4600, data.data(), 496);
    for (std::size_t i = 0; i < 496; ++i) ASSERT_EQ(page[i], 0xFF) << i;
    expectTrailer(page, ptype, 0x4600);
  }
  const std::vector<std::uint8_t> pmap = buildMapPage(kPageTypePMap, 0x4600, nullptr, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(pmap.begin() + 496, pmap.begin() + 500),
            (std::vector<std::uint8_t>{0x83, 0x83, 0x00, 0x00}));

  std::vector<std::uint8_t> tooLong(497);
  EXPECT_THROW(buildMapPage(kPageTypeAMap, 0x4400, tooLong.data(), tooLong.size()),
               std::length_error);
}

TEST(BuildMapPages, FirstGroupAfterSetUp) {
  AllocationBitmap bitmap;
  bitmap.markAllocated(0, 0x6400);
  const MapPages pages = bitmap.buildMapPages();
  ASSERT_EQ(pages.pages.size(), 4U);
  EXPECT_EQ(pages.lastAMapOffset, 0x4400U);
  const std::vector<std::uint64_t> offsets = {0x4400, 0x4600, 0x4800, 0x4A00};
  const std::vector<std::uint8_t> types = {0x84, 0x83, 0x82, 0x86};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pages.pages[i].offset, offsets[i]);
    expectTrailer(pages.pages[i].bytes, types[i], offsets[i]);
  }
  const std::vector<std::uint8_t>& amap = pages.pages[0].bytes;
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(amap[i], 0xFF) << i;  // 0x4400-0x63FF
  for (std::size_t i = 16; i < 496; ++i) EXPECT_EQ(amap[i], 0) << i;
  const std::vector<std::uint8_t>& dlist = pages.pages[3].bytes;
  EXPECT_EQ(dlist[0], 0);
  EXPECT_EQ(dlist[1], 1);
  EXPECT_EQ(readLe(dlist, 4, 4), 0x4400U);
  for (std::size_t i = 8; i < 496; ++i) EXPECT_EQ(dlist[i], 0) << i;

  AllocationBitmap empty;
  EXPECT_EQ(empty.buildMapPages().pages.size(), 4U);
}

TEST(BuildMapPages, OneAMapPageUpToItsCoverage) {
  AllocationBitmap below;
  below.markAllocated(0, 0x42400);  // last used byte 0x423FF
  MapPages pages = below.buildMapPages();
  EXPECT_EQ(pages.pages.size(), 4U);
  EXPECT_EQ(pages.lastAMapOffset, 0x4400U);
  for (std::size_t i = 0; i < 496; ++i) EXPECT_EQ(pages.pages[0].bytes[i], 0xFF) << i;

  AllocationBitmap above;
  above.markAllocated(0, 0x42400 + 1);
  pages = above.buildMapPages();
  ASSERT_EQ(pages.pages.size(), 5U);
  EXPECT_EQ(pages.pages[4].offset, 0x42400U);
  EXPECT_EQ(pages.lastAMapOffset, 0x42400U);
  expectTrailer(pages.pages[4].bytes, 0x84, 0x42400);
  EXPECT_EQ(pages.pages[4].bytes[0], 0x80);
  EXPECT_EQ(pages.pages[4].bytes[1], 0);
}

// A file that needs more than eight AMap pages: one AMap page per position,
// a PMap page after AMap 0 and AMap 8, ascending offsets, and each page's
// bits describing the 253,952 bytes from its own offset.
TEST(BuildMapPages, SeveralGroups) {
  AllocationBitmap bitmap;
  bitmap.markAllocated(0, 0x6400);
  const std::uint64_t probes[] = {0x42400 + 64 * 5, 0x1F4400 + 64 * 40, 0x1F4400 + 253952 - 64,
                                  0x4400 + 9 * 253952 + 64 * 3};
  for (std::uint64_t at : probes) bitmap.markAllocated(at, 64);
  const MapPages pages = bitmap.buildMapPages();

  std::vector<std::uint64_t> expected;
  for (std::uint64_t k = 0; k < 10; ++k) {
    expected.push_back(0x4400 + k * 253952);
    if (k == 0) {
      expected.insert(expected.end(), {0x4600, 0x4800, 0x4A00});
    } else if (k == 8) {
      expected.push_back(0x1F4600);
    }
  }
  std::vector<std::uint64_t> offsets;
  for (const MapPage& page : pages.pages) offsets.push_back(page.offset);
  EXPECT_EQ(offsets, expected);
  EXPECT_EQ(pages.lastAMapOffset, 0x4400U + 9 * 253952);
  expectTrailer(pageAt(pages, 0x1F4600)->bytes, 0x83, 0x1F4600);

  for (std::uint64_t at : probes) {
    const std::uint64_t k = (at - 0x4400) / 253952;
    const MapPage* page = pageAt(pages, 0x4400 + k * 253952);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(amapBit(*page, at)) << at;
    EXPECT_FALSE(amapBit(*page, at + 64 == page->offset + 253952 ? at - 64 : at + 64)) << at;
    expectTrailer(page->bytes, 0x84, page->offset);
  }
  // Pages between the probes exist and are empty.
  const MapPage* third = pageAt(pages, 0x4400 + 3 * 253952);
  ASSERT_NE(third, nullptr);
  for (std::size_t i = 0; i < 496; ++i) ASSERT_EQ(third->bytes[i], 0) << i;
}

}  // namespace
}  // namespace pst_writer::ndb
