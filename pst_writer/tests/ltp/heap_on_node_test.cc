#include "ltp/heap_on_node.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ltp/property_bag.h"
#include "ltp/property_context.h"
#include "ltp/utf16.h"
#include "ltp_decoder.h"
#include "spill_file.h"

namespace {

using pst_writer::Bytes;
using pst_writer::HeapOnNode;

Bytes filled(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(HeapOnNode, EmptyHeapIsEighteenBytes) {
  HeapOnNode heap;
  heap.clientSignature = 0xBC;
  heap.userRoot = 0x12345678;
  const Bytes expected{12, 0, 0xEC, 0xBC, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0};
  EXPECT_EQ(heap.serialize(), expected);
  EXPECT_EQ(heap.blockCount(), 1U);
}

TEST(HeapOnNode, LaysOutAllocationsInOrderWithPageMap) {
  HeapOnNode heap;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  EXPECT_EQ(heap.allocate(a, Bytes{1, 2, 3}), 0x20U);
  EXPECT_EQ(a, 0x20U);
  b = 0x1234;
  EXPECT_EQ(heap.allocate(b, Bytes{}), 0U) << "an empty value takes no allocation";
  EXPECT_EQ(b, 0U);
  EXPECT_EQ(heap.allocate(c, Bytes{9}), 0x40U);
  EXPECT_THROW(heap.allocateHid(Bytes{}), std::invalid_argument);
  const Bytes image = heap.serialize();
  // 12 header + 4 bytes of data, then cAlloc 2, cFree 0, rgibAlloc {12, 15, 16}: the page map's
  // offset is even.
  const Bytes expected{16, 0, 0xEC, 0, 0, 0, 0, 0,  0, 0,  0, 0,  1,
                       2,  3, 9,    2, 0, 0, 0, 12, 0, 15, 0, 16, 0};
  EXPECT_EQ(image, expected);
  EXPECT_EQ(image.size(), 16U + 2 * (2 + 3));
  EXPECT_EQ(heap.serialize(), image) << "serializing twice gives the same bytes";
}

TEST(HeapOnNode, PageMapStartsAtAnEvenOffset) {
  // Allocations that end at an odd offset are followed by one zero byte: a
  // page map at 0x101 would make the heap's first bytes read 01 01, which
  // some readers take for another structure. rgibAlloc still ends where the
  // last allocation does.
  struct Case {
    std::size_t size;
    std::uint16_t end;
    std::uint16_t ibHnpm;
  };
  for (const Case& c :
       {Case{245, 257, 258}, Case{1, 13, 14}, Case{2, 14, 14}, Case{3579, 3591, 3592}}) {
    HeapOnNode heap;
    heap.allocate(filled(c.size, 5));
    const Bytes image = heap.serialize();
    EXPECT_EQ(ltp_test::le16(image, 0), c.ibHnpm) << c.size;
    EXPECT_EQ(ltp_test::le16(image, c.ibHnpm + 6), c.end) << c.size;
    EXPECT_EQ(image.size(), c.ibHnpm + 2U * (1 + 3)) << c.size;
    if (c.end != c.ibHnpm) {
      EXPECT_EQ(image[c.end], 0) << c.size;
    }
    EXPECT_EQ(ltp_test::decodeHeap(image).items.at(0x20), filled(c.size, 5)) << c.size;
  }
}

TEST(HeapOnNode, FullBlockOpensTheNextWithBlockIndexInHid) {
  HeapOnNode heap;
  // Two allocations of 3580 bytes fill block 0: 12 + 7160 + page map 4 + 6 = 7182 bytes; a third
  // would need 12 + 10740 > 8176, so it starts block 1.
  EXPECT_EQ(heap.allocate(filled(3580, 1)), 0x20U);
  EXPECT_EQ(heap.allocate(filled(3580, 2)), 0x40U);
  EXPECT_EQ(heap.allocate(filled(3580, 3)), 0x10020U);
  EXPECT_EQ(heap.allocate(filled(10, 4)), 0x10040U);
  EXPECT_EQ(heap.blockCount(), 2U);

  const Bytes image = heap.serialize();
  const auto blocks = heap.serializeBlocks();
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(image.size(), pst_writer::kHeapBlockSize + blocks[1].size());
  EXPECT_EQ(blocks[1][0] | (blocks[1][1] << 8), 2 + 3580 + 10) << "HNPAGEHDR ibHnpm";

  const auto decoded = ltp_test::decodeHeap(image);
  EXPECT_EQ(decoded.blockCount, 2U);
  EXPECT_EQ(decoded.items.at(0x20), filled(3580, 1));
  EXPECT_EQ(decoded.items.at(0x40), filled(3580, 2));
  EXPECT_EQ(decoded.items.at(0x10020), filled(3580, 3));
  EXPECT_EQ(decoded.items.at(0x10040), filled(10, 4));
}

TEST(HeapOnNode, BlockEightCarriesTheBitmapHeader) {
  HeapOnNode heap;
  for (int i = 0; i < 20; ++i) heap.allocate(filled(3000, static_cast<std::uint8_t>(i)));
  ASSERT_GE(heap.blockCount(), 9U);
  const auto blocks = heap.serializeBlocks();
  // HNBITMAPHDR: ibHnpm then 64 fill-level bytes, so the first allocation starts at 66.
  const Bytes& block8 = blocks[8];
  const std::size_t ibHnpm = block8[0] | (block8[1] << 8);
  EXPECT_EQ(block8[ibHnpm + 4] | (block8[ibHnpm + 5] << 8), 66);
  const auto decoded = ltp_test::decodeHeap(heap.serialize());
  std::size_t index = 0;
  for (const auto& [hid, data] : decoded.items) {
    EXPECT_EQ(heap.find(hid).value_or(Bytes{}), data);
    ++index;
  }
  EXPECT_EQ(index, 20U);
}

TEST(HeapOnNode, HeapIdsNeverWrapPastElevenBits) {
  HeapOnNode heap;
  std::set<std::uint32_t> hids;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    Bytes value(2);
    value[0] = static_cast<std::uint8_t>(i);
    value[1] = static_cast<std::uint8_t>(i >> 8);
    const std::uint32_t hid = heap.allocate(value);
    EXPECT_TRUE(pst_writer::isHid(hid));
    EXPECT_NE(pst_writer::hidIndex(hid), 0U);
    EXPECT_TRUE(hids.insert(hid).second) << "HID handed out twice: " << hid;
  }
  const auto decoded = ltp_test::decodeHeap(heap.serialize());
  ASSERT_EQ(decoded.items.size(), 5000U);
  for (const std::uint32_t hid : hids) {
    const Bytes& value = decoded.items.at(hid);
    EXPECT_EQ(value, *heap.find(hid));
  }
}

TEST(HeapOnNode, ABlockHoldsAtMost2047Allocations) {
  HeapOnNode heap;
  for (int i = 0; i < 2047; ++i) heap.allocate(Bytes{1});
  EXPECT_EQ(heap.blockCount(), 1U);
  EXPECT_EQ(heap.allocate(Bytes{1}), 0x10020U);
  const auto decoded = ltp_test::decodeHeap(heap.serialize());
  EXPECT_EQ(decoded.items.size(), 2048U);
  EXPECT_EQ(decoded.items.count(0xFFE0), 1U);  // index 2047 in block 0
}

TEST(HeapOnNode, ReservedAllocationsKeepTheirPlaceUntilFilled) {
  HeapOnNode heap;
  const std::uint32_t header = heap.reserve(8);
  const std::uint32_t value = heap.allocate(Bytes{7, 7});
  EXPECT_EQ(header, 0x20U);
  EXPECT_EQ(value, 0x40U);
  EXPECT_TRUE(heap.isReserved(header));
  EXPECT_THROW(heap.serialize(), std::logic_error) << "an unfilled reservation";
  EXPECT_THROW(heap.fill(header, Bytes{1, 2}), std::logic_error) << "another size";
  EXPECT_THROW(heap.fill(value, Bytes{1, 2}), std::logic_error) << "not a reservation";
  EXPECT_THROW(heap.reserve(0), std::invalid_argument);
  heap.fill(header, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(heap.isReserved(header));
  EXPECT_THROW(heap.fill(header, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), std::logic_error) << "filled once";
  const auto decoded = ltp_test::decodeHeap(heap.serialize());
  EXPECT_EQ(decoded.items.at(0x20), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(decoded.items.at(0x40), (Bytes{7, 7}));
}

TEST(HeapOnNode, LargeValuesGoToSubnodesAndAllocateHidRefusesThem) {
  HeapOnNode heap;
  const std::uint32_t small = heap.allocate(filled(3580, 5));
  EXPECT_TRUE(pst_writer::isHid(small));
  const Bytes big = filled(3581, 6);
  const std::uint32_t nid = heap.allocate(big);
  EXPECT_EQ(nid, 0x3FU) << "first subnode: index 1, type 0x1F";
  EXPECT_EQ(heap.allocate(filled(100000, 7)), 0x5FU);
  ASSERT_EQ(heap.subnodes().size(), 2U);
  EXPECT_EQ(heap.subnodes()[0].data, big);
  EXPECT_EQ(heap.subnodes()[1].data.size(), 100000U);
  EXPECT_EQ(heap.allocationCount(), 1U);
  EXPECT_THROW(heap.allocateHid(filled(3581, 1)), std::length_error);
  EXPECT_EQ(heap.allocationCount(), 1U) << "a refused allocation leaves the heap unchanged";
}

TEST(HeapOnNode, TextsConvertedInPlaceLayOutLikeTheirUtf16Copies) {
  // Each sequence of texts goes into one heap by allocateText and into another
  // by allocate(utf8ToUtf16(...)): the HNIDs, the images and the subnodes
  // match, through empty texts, texts at and past the largest allocation
  // (1790 and 1791 ASCII characters), non-ASCII and ill-formed bytes, and
  // enough texts to open further blocks.
  const std::string edge(1790, 'a');
  const std::string past(1791, 'b');
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"SMTP", "", "ann@example.com"},
      {edge, past, "x"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xA7", "\xFF\xC3", std::string(3000, '\xE2')},
      std::vector<std::string>(40, std::string(700, 'c')),
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    HeapOnNode inPlace;
    HeapOnNode copied;
    for (const std::string& text : cases[c]) {
      EXPECT_EQ(inPlace.allocateText(text), copied.allocate(pst_writer::utf8ToUtf16(text)))
          << "case " << c;
    }
    EXPECT_EQ(inPlace.serialize(), copied.serialize()) << "case " << c;
    EXPECT_EQ(inPlace.blockCount(), copied.blockCount()) << "case " << c;
    ASSERT_EQ(inPlace.subnodes().size(), copied.subnodes().size()) << "case " << c;
    for (std::size_t i = 0; i < copied.subnodes().size(); ++i) {
      EXPECT_EQ(inPlace.subnodes()[i].data, copied.subnodes()[i].data) << "case " << c;
    }
  }
  HeapOnNode heap;
  heap.allocateText("kept");
  EXPECT_THROW(heap.allocateHid(Bytes{}), std::invalid_argument);
  EXPECT_EQ(heap.find(0x20), pst_writer::utf8ToUtf16("kept")) << "a refused allocation keeps it";
}

TEST(HeapOnNode, SpilledBlocksGiveTheImagesOfAHeapKeptInMemory) {
  // The same allocations go into a heap that moves its finished blocks to a
  // spill file and into one that keeps them: texts converted in place (whose
  // bytes follow the finished block's when they open the next block), copies,
  // a reservation in a middle block filled after later blocks went to the
  // file, and values kept outside the heap.
  pst_writer::SpillFile spill;
  HeapOnNode spilled;
  spilled.spillTo(&spill);
  HeapOnNode kept;
  const auto both = [&](auto allocate) {
    const std::uint32_t hnid = allocate(spilled);
    EXPECT_EQ(allocate(kept), hnid);
    return hnid;
  };
  const std::uint32_t header = both([](HeapOnNode& h) { return h.reserve(8); });
  std::vector<std::uint32_t> hids;
  std::uint32_t middle = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string text(300 + 17 * i, static_cast<char>('a' + i % 26));
    hids.push_back(both([&](HeapOnNode& h) { return h.allocateText(text); }));
    hids.push_back(both([&](HeapOnNode& h) { return h.allocate(filled(900 + i, i)); }));
    if (i == 12) middle = both([](HeapOnNode& h) { return h.reserve(16); });
  }
  both([](HeapOnNode& h) { return h.allocate(filled(5000, 3)); });
  ASSERT_GT(spilled.blockCount(), 5U);
  ASSERT_GT(pst_writer::hidBlockIndex(middle), 0U);
  ASSERT_LT(pst_writer::hidBlockIndex(middle), spilled.blockCount() - 2);
  for (HeapOnNode* heap : {&spilled, &kept}) {
    heap->fill(middle, filled(16, 9));
    heap->fill(header, filled(8, 1));
  }
  EXPECT_GT(spill.size(), 0U);
  EXPECT_EQ(spilled.serializeBlocks(), kept.serializeBlocks());
  EXPECT_EQ(spilled.serialize(), kept.serialize());
  std::vector<Bytes> visited;
  spilled.forEachBlockImage(
      [&](pst_writer::ByteView image) { visited.emplace_back(image.begin(), image.end()); });
  EXPECT_EQ(visited, kept.serializeBlocks());
  EXPECT_EQ(spilled.allocationCount(), kept.allocationCount());
  ASSERT_EQ(spilled.subnodes().size(), 1U);
  // A spilled block's allocations are not found; those of block 0, of a block
  // kept for its reservation and of the last block are.
  std::size_t missing = 0;
  for (const std::uint32_t hid : hids) {
    const std::uint32_t block = pst_writer::hidBlockIndex(hid);
    const bool inMemory = block == 0 || block == pst_writer::hidBlockIndex(middle) ||
                          block + 1 == spilled.blockCount();
    if (inMemory) {
      EXPECT_EQ(spilled.find(hid), kept.find(hid)) << hid;
    } else {
      EXPECT_FALSE(spilled.find(hid).has_value()) << hid;
      ++missing;
    }
  }
  EXPECT_GT(missing, 0U);
  EXPECT_EQ(spilled.find(middle), filled(16, 9));
}

}  // namespace

namespace {

// A property context of a few texts, numbers and a value past one allocation, built through a
// bag and a heap.
Bytes contextImage(int seed) {
  pst_writer::PropertyBag bag;
  bag.setString(0x0037001F, "Subject " + std::to_string(seed));
  bag.setInt32(0x0E070003, static_cast<std::uint32_t>(seed));
  bag.setString(0x0C1A001F, std::string(static_cast<std::size_t>(40 + seed), 'n'));
  bag.setInt64(0x00390040, 0x01D0000000000000ULL + static_cast<std::uint64_t>(seed));
  return pst_writer::buildPropertyContext(std::move(bag)).serialize();
}

// Heaps and bags take the room that earlier ones gave back: what they write is what a first one
// writes, however large and full the ones before them were.
TEST(HeapOnNode, ObjectsMadeWhereOthersWereWriteWhatFirstOnesWrite) {
  const Bytes first = contextImage(1);
  for (int round = 0; round < 20; ++round) {
    {
      HeapOnNode big;
      for (int i = 0; i < 200; ++i) big.allocate(Bytes(static_cast<std::size_t>(3 + i % 90), 0xEE));
      EXPECT_FALSE(big.serialize().empty());
    }
    EXPECT_NE(contextImage(round + 2), first);
    ASSERT_EQ(contextImage(1), first) << round;
  }
}

}  // namespace
