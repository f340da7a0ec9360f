/*
 * Checks how a PropertyBag becomes the heap of a property context: a BTH header, 8-byte records
 * sorted by property ID, and the values the records point to. A bag is filled by setters,
 * buildPropertyContext turns it into a heap with subnodes, and the tests compare either the
 * serialized bytes or what the decoder reads back. Small fixed-size values sit in the record
 * itself, others up to 3580 bytes in the heap and larger ones in subnodes, so a full check needs
 * both the heap image and the subnodes.
 */
#include "ltp/property_context.h"
#include "ltp/property_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "ltp/utf16.h"
#include "ltp_decoder.h"

namespace {

using pst_writer::buildPropertyContext;
using pst_writer::Bytes;
using pst_writer::PropertyBag;

// Reads through bytes() rather than data, because a subnode made from a viewed value has an empty
// data member and only bytes() reaches the caller's buffer.
ltp_test::Subnodes subnodesOf(const pst_writer::HeapOnNode& heap) {
  ltp_test::Subnodes out;
  for (const auto& s : heap.subnodes()) out[s.nid] = Bytes(s.bytes().begin(), s.bytes().end());
  return out;
}

std::map<std::uint16_t, ltp_test::PcProperty> decode(const pst_writer::HeapOnNode& heap) {
  return ltp_test::decodePc(ltp_test::decodeHeap(heap.serialize()), subnodesOf(heap));
}

// The 28 bytes are a 12-byte heap header, the 8-byte BTH header and an 8-byte page map. The first
// field, 20, is where the page map starts; the map counts one allocation and gives its bounds, 12
// and 20. Without records the BTH root stays 0 and no record allocation is made.
TEST(PropertyContext, EmptyBagIsTwentyEightBytes) {
  const Bytes image = buildPropertyContext(PropertyBag{}).serialize();
  const Bytes expected{20,   0, 0xEC, 0xBC, 0x20, 0, 0,  0, 0, 0, 0, 0,  // header
                       0xB5, 2, 6,    0,    0,    0, 0,  0,              // BTH header, hidRoot 0
                       1,    0, 0,    0,    12,   0, 20, 0};
  EXPECT_EQ(image, expected);
}

// One record adds 8 bytes of data and one more 2-byte offset in the page map: 28 + 8 + 2 = 38. The
// BTH root is now 0x40, the second allocation, and the integer stands in the last four bytes of
// its record.
TEST(PropertyContext, OneInlineIntegerIsThirtyEightBytes) {
  PropertyBag bag;
  bag.setInt32(0x36010003, 1);
  const Bytes image = buildPropertyContext(bag).serialize();
  const Bytes expected{28,   0,    0xEC, 0xBC, 0x20, 0,    0,    0,    0,  0, 0, 0,  //
                       0xB5, 2,    6,    0,    0x40, 0,    0,    0,                  // BTH header
                       0x01, 0x36, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,               // record
                       2,    0,    0,    0,    12,   0,    20,   0,    28, 0};
  EXPECT_EQ(image, expected);
}

TEST(PropertyContext, StoresEachTypeWhereItBelongs) {
  PropertyBag bag;
  bag.setString(0x0037001F, "Hi");                  // 4 bytes: heap
  bag.setString(0x3001001F, "");                    // empty: HNID 0, no allocation
  bag.setBytes(0x10130102, Bytes{1, 2, 3, 4});      // binary of 4 bytes: heap
  bag.setInt32(0x0E080003, 0xAABBCCDD);             // record
  bag.setInt64(0x30070040, 0x0102030405060708ULL);  // time: heap
  bag.setBytes(0x360A000B, Bytes{1, 0});            // Boolean as 2 bytes: record
  const auto heap = buildPropertyContext(bag);
  const auto props = decode(heap);
  ASSERT_EQ(props.size(), 6U);
  EXPECT_EQ(props.at(0x0037).value, ltp_test::utf16("Hi"));
  EXPECT_TRUE(pst_writer::isHid(props.at(0x0037).hnid));
  EXPECT_EQ(props.at(0x3001).hnid, 0U);
  EXPECT_TRUE(props.at(0x3001).value.empty());
  // The empty string takes no allocation, and the integer and the Boolean stay in their records,
  // which leaves the text, the 4-byte binary and the time. A binary value goes to the heap even
  // when it would fit the record's four bytes.
  EXPECT_EQ(heap.allocationCount(), 5U) << "header, records and three values in the heap";
  EXPECT_EQ(props.at(0x1013).value, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(props.at(0x0E08).hnid, 0xAABBCCDDU);
  EXPECT_EQ(props.at(0x3007).value, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(props.at(0x360A).hnid, 1U);
  EXPECT_EQ(props.at(0x360A).type, 0x000B);
}

// As Outlook lays out a property context: the BTH header first, the records
// next, the values after them.
TEST(PropertyContext, HeaderThenRecordsThenValues) {
  // The integer is set first but has the higher property ID, so its record must come second. HIDs
  // here rise by 0x20 per allocation, which makes 0x60 the third one, the text that the first
  // record names.
  PropertyBag bag;
  bag.setInt32(0x0E080003, 5);
  bag.setString(0x0037001F, "S");
  const auto heap = buildPropertyContext(bag);
  EXPECT_EQ(heap.userRoot, 0x20U);
  ASSERT_TRUE(heap.find(0x20).has_value());
  EXPECT_EQ(*heap.find(0x20), (Bytes{0xB5, 2, 6, 0, 0x40, 0, 0, 0}));
  const Bytes records{0x37, 0x00, 0x1F, 0x00, 0x60, 0, 0, 0, 0x08, 0x0E, 0x03, 0x00, 5, 0, 0, 0};
  EXPECT_EQ(*heap.find(0x40), records);
  EXPECT_EQ(*heap.find(0x60), ltp_test::utf16("S"));
}

TEST(PropertyContext, RecordsAreInTagOrderAndSettingAgainReplaces) {
  PropertyBag bag;
  bag.setString(0x1000001F, "body");
  bag.setString(0x0037001F, "first");
  bag.setString(0x0E1D001F, "norm");
  bag.setString(0x0037001F, "second");
  const auto heap = buildPropertyContext(bag);
  const auto bth = ltp_test::decodeBth(ltp_test::decodeHeap(heap.serialize()), heap.userRoot);
  // Four calls leave three records, since 0x0037 was set twice. The order is by property ID and
  // not by call; the decoder also rejects keys that do not ascend.
  ASSERT_EQ(bth.records.size(), 3U);
  EXPECT_EQ(ltp_test::le16(bth.records[0], 0), 0x0037);
  EXPECT_EQ(ltp_test::le16(bth.records[1], 0), 0x0E1D);
  EXPECT_EQ(ltp_test::le16(bth.records[2], 0), 0x1000);
  EXPECT_EQ(decode(heap).at(0x0037).value, ltp_test::utf16("second"));
}

TEST(PropertyContext, OnePropertyIdHoldsOneType) {
  PropertyBag bag;
  bag.setBytes(0x3704001E, Bytes{'a'});
  bag.setString(0x3704001F, "b");
  EXPECT_EQ(bag.size(), 1U);
  // The two tags differ only in their type, so the later call removes the earlier value. Keeping
  // both would give the BTH two records with one key.
  EXPECT_EQ(bag.find(0x3704001E), std::nullopt);
  EXPECT_EQ(*bag.find(0x3704001F), ltp_test::utf16("b"));
}

TEST(PropertyContext, EightBitStringsAreStoredAsUnicode) {
  PropertyBag bag;
  // The text is 12 bytes of UTF-8 but 10 characters, so a conversion gives 20 bytes of UTF-16;
  // widening byte by byte would give 24.
  const std::string name = "r\xC3\xA9sum\xC3\xA9.pdf";
  bag.setBytes(0x3707001E, Bytes(name.begin(), name.end()));
  const auto props = decode(buildPropertyContext(bag));
  ASSERT_EQ(props.count(0x3707), 1U);
  EXPECT_EQ(props.at(0x3707).type, 0x001F);
  EXPECT_EQ(props.at(0x3707).value, pst_writer::utf8ToUtf16(name));

  PropertyBag viaString;
  viaString.setString(0x3704001E, name);
  // setString files the value under the Unicode tag already in the bag, before any context is
  // built.
  EXPECT_TRUE(viaString.find(0x3704001F).has_value());
  EXPECT_EQ(decode(buildPropertyContext(viaString)).at(0x3704).value,
            pst_writer::utf8ToUtf16(name));
}

TEST(PropertyContext, ValuesPastOneAllocationGoToSubnodes) {
  // 3580 bytes is the most one heap allocation holds and 3581 the first size that needs a subnode.
  // 8176 and 8177 lie on either side of one full data block, and the last size spans many blocks.
  for (const std::size_t size : {std::size_t{3580}, std::size_t{3581}, std::size_t{8176},
                                 std::size_t{8177}, std::size_t{5'000'000}}) {
    SCOPED_TRACE(size);
    Bytes body(size);
    // The pattern repeats every 256 bytes, so a value shifted by fewer bytes than that does not
    // compare equal.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    PropertyBag bag;
    bag.setBytes(0x10130102, body);
    bag.setString(0x0037001F, "subject");
    const auto heap = buildPropertyContext(bag);
    const auto props = decode(heap);
    EXPECT_EQ(props.at(0x1013).value, body);
    EXPECT_EQ(pst_writer::isHid(props.at(0x1013).hnid), size <= 3580);
    EXPECT_EQ(heap.subnodes().size(), size <= 3580 ? 0U : 1U);
    EXPECT_EQ(props.at(0x0037).value, ltp_test::utf16("subject"));
  }
}

// Values set by view give the context that copies give, in the same tag order
// among the copied values; a large one stays the caller's bytes (no copy), a
// small one is copied into the heap. Setting a tag or its property ID again
// replaces a view with a copy and a copy with a view.
TEST(PropertyContext, ViewedValuesLayOutLikeCopies) {
  // A view does not own its bytes, so these buffers have to outlive both the bag and the heap
  // built from it.
  Bytes large(20000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13);
  const Bytes small{1, 2, 3, 4, 5, 6};
  const Bytes nines(9, 9);
  const Bytes seven{7};
  PropertyBag copies;
  PropertyBag views;
  for (PropertyBag* bag : {&copies, &views}) {
    bag->setString(0x0037001F, "subject");
    bag->setInt32(0x0E070003, 1);
    // 2000 characters are 4000 bytes of UTF-16, past the 3580 an allocation can hold.
    bag->setString(0x3001001F, std::string(2000, 'n'));  // a subnode before the view's
    bag->setBytes(0x10090102, Bytes(9, 9));
  }
  copies.setBytes(0x37010102, large);
  copies.setBytes(0x10130102, small);
  copies.setBytes(0x00040102, Bytes{7});
  views.setBytesView(0x37010102, large);
  views.setBytesView(0x10130102, small);
  views.setBytesView(0x10090102, nines);    // replaces the copy, then
  views.setBytes(0x10090102, Bytes(9, 9));  // a copy replaces the view
  views.setBytes(0x0004001F, Bytes{1});     // same ID as the next: dropped by it
  views.setBytesView(0x00040102, seven);    // (copied: small)
  EXPECT_EQ(views.size(), copies.size());
  EXPECT_TRUE(views.contains(0x37010102));
  // For a viewed value find returns nothing although contains is true, so an empty result alone
  // does not mean that the tag is absent. Two lines down the same result does mean absence,
  // because 0x00040102 replaced that tag.
  EXPECT_EQ(views.find(0x37010102), std::nullopt);
  EXPECT_EQ(views.find(0x0004001F), std::nullopt);

  const auto expected = buildPropertyContext(copies);
  const auto heap = buildPropertyContext(views);
  // The records hold HIDs and subnode IDs, so equal images also prove that values were placed in
  // the same order. Subnode contents are not part of the image and are compared one by one below.
  EXPECT_EQ(heap.serialize(), expected.serialize());
  ASSERT_EQ(heap.subnodes().size(), expected.subnodes().size());
  for (std::size_t i = 0; i < heap.subnodes().size(); ++i) {
    EXPECT_EQ(heap.subnodes()[i].nid, expected.subnodes()[i].nid);
    EXPECT_TRUE(std::ranges::equal(heap.subnodes()[i].bytes(), expected.subnodes()[i].bytes()));
  }
  EXPECT_EQ(decode(heap).at(0x3701).value, large);
  // Subnodes follow tag order: 0x3001 comes first and 0x3701 last. The equal pointers below show
  // that the large value was not copied.
  const auto& viewed = heap.subnodes().back();
  EXPECT_TRUE(viewed.data.empty());
  EXPECT_EQ(viewed.bytes().data(), large.data());
}

TEST(PropertyContext, ManyValuesSpanSeveralHeapBlocks) {
  PropertyBag bag;
  for (std::uint16_t i = 0; i < 40; ++i) {
    bag.setBytes(pst_writer::makeTag(static_cast<std::uint16_t>(0x6000 + i), 0x0102),
                 Bytes(3000, static_cast<std::uint8_t>(i)));
  }
  const auto heap = buildPropertyContext(bag);
  // Two values of 3000 bytes fit in a block of 8176 and a third does not, so 40 values need at
  // least 20 blocks.
  EXPECT_GE(heap.blockCount(), 20U);
  const auto props = decode(heap);
  ASSERT_EQ(props.size(), 40U);
  for (std::uint16_t i = 0; i < 40; ++i) {
    EXPECT_EQ(props.at(static_cast<std::uint16_t>(0x6000 + i)).value,
              Bytes(3000, static_cast<std::uint8_t>(i)));
  }
}

TEST(PropertyContext, ManyPropertiesGetAnIndexedBth) {
  PropertyBag bag;
  // A leaf holds at most 3580 / 8 = 447 records, so 1200 records fill two leaves and part of a
  // third, and one index level is needed above them. The integers sit in their records, so the
  // heap can be decoded without subnodes.
  for (std::uint32_t i = 0; i < 1200; ++i) bag.setInt32(((0x4000 + i) << 16) | 0x0003, i);
  const auto heap = buildPropertyContext(bag);
  const auto decoded = ltp_test::decodeHeap(heap.serialize());
  const auto bth = ltp_test::decodeBth(decoded, heap.userRoot);
  EXPECT_EQ(bth.indexLevels, 1U) << "1200 records of 8 bytes need three leaves";
  EXPECT_EQ(heap.userRoot, 0x20U) << "the header comes first even when the leaves come last";
  const auto props = ltp_test::decodePc(decoded, {});
  ASSERT_EQ(props.size(), 1200U);
  EXPECT_EQ(props.at(0x4000 + 777).hnid, 777U);
}

}  // namespace
