/*
 * Checks the property IDs that a NamedPropertyMap hands out for pairs of GUID and numeric name,
 * and the bytes of the property bag built from them. The tests register names with getOrAddId,
 * build the bag and read its streams by tag: GUIDs, 8-byte entries, strings, and one value per
 * hash bucket from 0x1000 on. Building works on a const map, so the string name it adds shows in
 * the streams but not in size(). Two tests pass the bag on through buildPropertyContext and the
 * decoder, to see it as a reader would.
 */
#include "messaging/named_property_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "ltp/property_context.h"
#include "ltp/utf16.h"
#include "ltp_decoder.h"
#include "ndb/crc32.h"

namespace {

using pst_writer::Bytes;
using pst_writer::NamedPropertyMap;
using pst_writer::PS_MAPI;
using pst_writer::PS_PUBLIC_STRINGS;
using pst_writer::PSETID_Appointment;
using pst_writer::PSETID_Common;

// Bucket 159, for example, is the binary property 0x109F0102. A missing bucket is recorded as a
// failure and comes back empty, so the caller's own checks still run and no empty optional is
// dereferenced.
Bytes bucketOf(const pst_writer::PropertyBag& bag, std::uint32_t bucket) {
  const std::optional<Bytes> value = bag.find(((0x1000 + bucket) << 16) | 0x0102);
  EXPECT_TRUE(value.has_value()) << "bucket " << bucket;
  return value.value_or(Bytes{});
}

// An entry holds the numeric name or string offset (4 bytes), twice the GUID's index plus 1 for a
// string name (2 bytes), and the name's own index (2 bytes), to which 0x8000 is added for the ID.
// Appointment is the first GUID after the two fixed ones and gets 3, so its entry carries 6;
// Common gets 4 and carries 8.
TEST(NamedPropertyMap, HandsOutIdsAndBuildsTheStreams) {
  NamedPropertyMap map;
  EXPECT_EQ(map.getOrAddId(PSETID_Appointment, 0x820D), 0x8000U);
  EXPECT_EQ(map.getOrAddId(PSETID_Common, 0x8503), 0x8001U);
  EXPECT_EQ(map.getOrAddId(PSETID_Appointment, 0x820D), 0x8000U) << "asked twice";
  EXPECT_EQ(map.size(), 2U);

  const auto bag = map.buildPropertyBag();
  Bytes guids(PSETID_Appointment.begin(), PSETID_Appointment.end());
  guids.insert(guids.end(), PSETID_Common.begin(), PSETID_Common.end());
  EXPECT_EQ(*bag.find(0x00020102), guids);
  // The two numeric names, then the string name: offset 0 in the string stream, N 1 + 2 x
  // PS_PUBLIC_STRINGS, the next index.
  EXPECT_EQ(*bag.find(0x00030102),
            (Bytes{0x0D, 0x82, 0,    0, 0x06, 0, 0, 0, 0x03, 0x85, 0,    0,
                   0x08, 0,    0x01, 0, 0,    0, 0, 0, 0x05, 0,    0x02, 0}));
  EXPECT_EQ(*bag.find(0x00010003), (Bytes{251, 0, 0, 0}));
  EXPECT_EQ(map.size(), 2U) << "building the bag registers nothing";
}

TEST(NamedPropertyMap, TheStringStreamHoldsOneNameAsOutlooksMapsDo) {
  // Readers take an empty string stream (HNID 0) for a reference into a subnode and refuse the
  // file; Outlook's maps always hold string names.
  NamedPropertyMap map;
  map.getOrAddId(PSETID_Appointment, 0x820D);
  const auto bag = map.buildPropertyBag();
  // Eight characters make 16 bytes of UTF-16, which is the length stored in front. With the 4-byte
  // length the stream is 20 bytes, already a multiple of 4, so no padding follows.
  const Bytes name = pst_writer::utf8ToUtf16("Keywords");
  Bytes strings{16, 0, 0, 0};
  strings.insert(strings.end(), name.begin(), name.end());
  EXPECT_EQ(*bag.find(0x00040102), strings) << "length, UTF-16 text, 4-byte aligned";
  // In its hash bucket the record carries the CRC of the name instead of its offset.
  const std::uint32_t crc = pst_writer::ndb::computeCrc32(name);
  // The hash takes the CRC and the entry's third field, 2 x 2 + 1 = 5. Exactly 8 bytes below also
  // means that the numeric name's record, in bucket (0x820D ^ 6) % 251 = 159, did not land here.
  const Bytes bucket = bucketOf(bag, (crc ^ ((2U << 1) | 1U)) % 251);
  ASSERT_EQ(bucket.size(), 8U);
  EXPECT_EQ(ltp_test::le32(bucket, 0), crc);
  EXPECT_EQ(ltp_test::le16(bucket, 4), 5);
  EXPECT_EQ(ltp_test::le16(bucket, 6), 1);
  const auto heap = pst_writer::buildPropertyContext(bag);
  const auto props = ltp_test::decodePc(ltp_test::decodeHeap(heap.serialize()), {});
  EXPECT_NE(props.at(0x0004).hnid, 0U);
  EXPECT_NE(props.at(0x0002).hnid, 0U);
  EXPECT_NE(props.at(0x0003).hnid, 0U);
}

TEST(NamedPropertyMap, GuidIndexesAndSharedGuidEntries) {
  NamedPropertyMap map;
  EXPECT_EQ(map.guidIndex(PS_MAPI), 1);
  EXPECT_EQ(map.guidIndex(PS_PUBLIC_STRINGS), 2);
  map.getOrAddId(PS_MAPI, 1);
  map.getOrAddId(PS_PUBLIC_STRINGS, 1);
  // The two fixed GUIDs have indexes of their own, so using them adds nothing to the list that
  // becomes the GUID stream. The stream is still present in the bag, with an empty value.
  EXPECT_TRUE(map.guids().empty());
  ASSERT_TRUE(map.buildPropertyBag().find(0x00020102).has_value());
  EXPECT_TRUE(map.buildPropertyBag().find(0x00020102)->empty()) << "neither GUID is written";
  // The first other GUID gets 3 and the second 4, whatever their bytes.
  map.getOrAddId(PSETID_Common, 5);
  map.getOrAddId(PSETID_Appointment, 5);
  map.getOrAddId(PSETID_Appointment, 6);
  ASSERT_EQ(map.entries().size(), 5U);
  EXPECT_EQ(map.entries()[0].wGuid, 1);
  EXPECT_EQ(map.entries()[1].wGuid, 2);
  EXPECT_EQ(map.entries()[2].wGuid, 3);
  EXPECT_EQ(map.entries()[3].wGuid, 4);
  EXPECT_EQ(map.entries()[4].wGuid, 4);
  EXPECT_EQ(map.guids().size(), 2U);
  // The index runs over all names whatever their GUID, so the fifth name has 4.
  EXPECT_EQ(map.entries()[4].wPropIdx, 4);
}

TEST(NamedPropertyMap, RecordsLandInTheirHashBuckets) {
  NamedPropertyMap map;
  map.getOrAddId(PSETID_Appointment, 0x820D);  // wGuid 3: (0x820D ^ 6) % 251
  map.getOrAddId(PSETID_Appointment, 0x820E);
  map.getOrAddId(PSETID_Common, 0x8503);  // wGuid 4: (0x8503 ^ 8) % 251
  map.getOrAddId(PS_MAPI, 0x0E05);        // wGuid 1: (0x0E05 ^ 2) % 251
  const auto bag = map.buildPropertyBag();
  std::size_t total = 0;
  for (std::uint32_t b = 0; b < 251; ++b) total += bucketOf(bag, b).size();
  EXPECT_EQ(total, 5U * 8) << "four numeric names and the string name";
  // 0x820D ^ 6 is 33291, and 33291 % 251 gives bucket 159. Comparing the whole bucket shows that
  // no other record shares it.
  EXPECT_EQ(bucketOf(bag, (0x820DU ^ 6U) % 251), (Bytes{0x0D, 0x82, 0, 0, 0x06, 0, 0, 0}));
  const Bytes common = bucketOf(bag, (0x8503U ^ 8U) % 251);
  ASSERT_EQ(common.size(), 8U);
  EXPECT_EQ(ltp_test::le16(common, 6), 2);
  const Bytes mapi = bucketOf(bag, (0x0E05U ^ 2U) % 251);
  ASSERT_EQ(mapi.size(), 8U);
  EXPECT_EQ(ltp_test::le16(mapi, 4), 2);  // N 0 + 2 x wGuid 1
  EXPECT_EQ(bag.find(0x10FB0102), std::nullopt) << "251 buckets, 0x1000 to 0x10FA";
}

TEST(NamedPropertyMap, BagRoundTripsThroughAPropertyContext) {
  NamedPropertyMap map;
  for (std::uint32_t lid = 0; lid < 2000; ++lid) map.getOrAddId(PSETID_Common, 0x8000 + lid);
  const auto bag = map.buildPropertyBag();
  const auto heap = pst_writer::buildPropertyContext(bag);
  ltp_test::Subnodes subnodes;
  for (const auto& s : heap.subnodes()) subnodes[s.nid] = s.data;
  const auto props = ltp_test::decodePc(ltp_test::decodeHeap(heap.serialize()), subnodes);
  // The four are the bucket count, the GUIDs, the entries and the strings; the rest are the
  // buckets.
  EXPECT_EQ(props.size(), 4U + 251U);
  const Bytes& entries = props.at(0x0003).value;
  ASSERT_EQ(entries.size(), 2001U * 8);
  EXPECT_FALSE(pst_writer::isHid(props.at(0x0003).hnid)) << "16,000 bytes live in a subnode";
  // The last numeric name is entry 1999; entry 2000, the last in the stream, is the string name.
  EXPECT_EQ(ltp_test::le32(entries, 8 * 1999), 0x8000U + 1999);
  EXPECT_EQ(ltp_test::le16(entries, 8 * 1999 + 6), 1999);
  // The empty buckets take no heap allocation; the string stream is never empty.
  EXPECT_EQ(props.at(0x0004).value.size(), 20U);
}

TEST(NamedPropertyMap, EmptyMapRecordsOnePlaceholderNameForReaders) {
  const NamedPropertyMap empty;
  const auto bag = empty.buildPropertyBag();
  EXPECT_EQ(empty.size(), 0U) << "building the bag changes nothing";
  EXPECT_EQ(*bag.find(0x00020102), Bytes(PSETID_Common.begin(), PSETID_Common.end()));
  EXPECT_EQ(*bag.find(0x00030102),
            (Bytes{0x03, 0x85, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0x01, 0}));
  EXPECT_EQ(bucketOf(bag, (0x8503U ^ 6U) % 251), (Bytes{0x03, 0x85, 0, 0, 0x06, 0, 0, 0}));
  // An unused bucket is present with an empty value; bucketOf would report a missing one.
  EXPECT_EQ(bucketOf(bag, 0), Bytes{});
}

TEST(NamedPropertyMap, RefusesThe32769thName) {
  NamedPropertyMap map;
  for (std::uint32_t lid = 0; lid < 0x8000; ++lid) {
    ASSERT_EQ(map.getOrAddId(PSETID_Common, lid), 0x8000U + lid);
  }
  // The last ID is 0xFFFF, after which a 16-bit ID has no room. A full map must still answer for
  // names it already holds; only a new name throws, and the map keeps its size.
  EXPECT_EQ(map.getOrAddId(PSETID_Common, 0x7FFF), 0xFFFFU);
  EXPECT_THROW(map.getOrAddId(PSETID_Common, 0x8000), std::length_error);
  EXPECT_EQ(map.size(), 0x8000U);
}

}  // namespace
