// The row encoders and the appointment values: FILETIME in whole seconds,
// UTF-16 with a terminator from bytes as given, recurrence blobs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "messaging/event_serializer.h"
#include "messaging/row_encoding.h"
#include "messaging/row_stream.h"
#include "records.h"

using namespace pst_writer;

TEST(RowEncoding, FileTimeKeepsWholeSecondsTowardZero) {
  const int64_t epoch = 116444736000000000;
  EXPECT_EQ(toFileTime(0), epoch);
  EXPECT_EQ(toFileTime(9999999), epoch);
  EXPECT_EQ(toFileTime(-9999999), epoch);
  EXPECT_EQ(toFileTime(15000000), epoch + 10000000);
  EXPECT_EQ(toFileTime(-15000000), epoch - 10000000);
  EXPECT_EQ(encodeInt64(static_cast<uint64_t>(toFileTime(0))),
            (Bytes{0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
}

TEST(RowEncoding, Utf16TakesBytesAsGivenAndSkipsBrokenSequences) {
  const struct {
    std::string in;
    Bytes out;
  } cases[] = {
      {"", {0, 0}},
      {"\xC3\xA9", {0xE9, 0x00, 0, 0}},
      {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
      {"a\xE2\x82", {0x61, 0x00, 0, 0}},
      {"\x80z", {0x7A, 0x00, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeUtf16(c.in), c.out) << c.in;
  }
  EXPECT_EQ(encodeBool(1), (Bytes{1, 0}));
}

TEST(RowEncoding, MessageRowMatchesItsLayout) {
  MessageRecord m;
  m.subject = "Hi";
  const Bytes row = buildMessageRow(1, m);
  const Bytes expected = {
      0x01, 0,    0,    0,    0,    0,    0,    0, 0x04, 0,    0,    0,  // id, count
      0x1F, 0x00, 0x1A, 0x00, 0x12, 0,    0,    0, 0x49, 0,    0x50, 0,    0x4D, 0,
      0x2E, 0,    0x4E, 0,    0x6F, 0,    0x74, 0, 0x65, 0,    0,    0,              // class
      0x1F, 0x00, 0x37, 0x00, 0x06, 0,    0,    0, 0x48, 0,    0x69, 0,    0,    0,  // subject
      0x40, 0x00, 0x39, 0x00, 0x08, 0,    0,    0, 0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1,
      0x9D, 0x01, 0x03, 0x00, 0x07, 0x0E, 0x04, 0, 0,    0,    0x01, 0,    0,    0};
  EXPECT_EQ(row, expected);
}

TEST(EventValues, StateFlagsFromMeetingStatus) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {3, 2}, {5, 4}, {7, 0}, {-1, 0}};
  for (const auto& [status, flags] : cases) {
    EXPECT_EQ(appointmentStateFlags(status), flags) << status;
  }
}

TEST(EventValues, RecurrenceBlobOfDailyAndWeeklyEvents) {
  EventRecord e;
  e.start = 1700000000LL * kTicksPerSecond;  // Tuesday 2023-11-14 22:13:20 UTC
  e.end = e.start + 3600LL * kTicksPerSecond;
  EXPECT_TRUE(buildRecurrenceBlob(e).empty());

  e.recurrence_type = 2;
  e.recurrence_interval = 1;
  e.recurrence_weekdays = 0;
  const Bytes weekly = buildRecurrenceBlob(e);
  ASSERT_GE(weekly.size(), 30u);
  auto u16 = [&](const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); };
  auto u32 = [&](const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
  };
  EXPECT_EQ(u16(weekly, 0), 0x3004);
  EXPECT_EQ(u16(weekly, 4), 0x200B);
  EXPECT_EQ(u16(weekly, 6), 1);
  EXPECT_EQ(u32(weekly, 14), 1u);           // every week
  EXPECT_EQ(u32(weekly, 22), 1u << 2);      // the start's weekday, Tuesday
  EXPECT_EQ(u32(weekly, 26), 0x00002023u);  // never ends
  // The start offset is the time of day in minutes: 22:13.
  const size_t tail = weekly.size() - 2 - 4 - 4 - 4 - 4;
  EXPECT_EQ(u32(weekly, tail), 22u * 60 + 13);
  EXPECT_EQ(u32(weekly, tail + 4), 22u * 60 + 13 + 60);

  e.recurrence_type = 1;
  e.recurrence_interval = 0;  // taken as every day, never a division by zero
  const Bytes daily = buildRecurrenceBlob(e);
  EXPECT_EQ(u16(daily, 4), 0x200A);
  EXPECT_EQ(u32(daily, 14), 1440u);
  EXPECT_EQ(daily.size(), weekly.size() - 4);

  // Periods that the pattern cannot hold are refused, never divided by.
  e.recurrence_interval = 1000;
  EXPECT_THROW(buildRecurrenceBlob(e), std::out_of_range);
  e.recurrence_type = 2;
  e.recurrence_interval = 100;
  EXPECT_THROW(buildRecurrenceBlob(e), std::out_of_range);

  // A weekly event in the first days of 1601 (a Monday): its week began on
  // the Sunday before, and the first occurrence still lies within one period.
  e.recurrence_interval = 3;
  e.start = kMinTimeSeconds * kTicksPerSecond;
  e.end = e.start;
  const Bytes first = buildRecurrenceBlob(e);
  EXPECT_LT(u32(first, 10), 3u * 10080) << "FirstDateTime";
}
