#include "records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pst_writer {
namespace {

TEST(Records, MessageCopiesAreDeepAndIndependent) {
  MessageRecord source;
  source.subject = "s";
  source.recipients = {{"A", "a@example.com", 0}, {"B", "b@example.com", 1}};
  source.attachments.push_back({"f.bin", std::vector<std::uint8_t>(1000, 0x5A)});
  source.time = 123;

  MessageRecord copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.attachments[0].data.data(), source.attachments[0].data.data());
  source.recipients[0].name = "changed";
  source.attachments[0].data[0] = 0;
  source.recipients.clear();
  EXPECT_EQ(copy.recipients.size(), 2U);
  EXPECT_EQ(copy.recipients[0].name, "A");
  EXPECT_EQ(copy.attachments[0].data, std::vector<std::uint8_t>(1000, 0x5A));

  MessageRecord assigned;
  assigned = copy;
  EXPECT_EQ(assigned, copy);
  MessageRecord& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned, copy);
}

TEST(Records, EventCopiesAreDeep) {
  EventRecord source;
  source.attendees = {{"A", "a@example.com", 1}, {"B", "b@example.com", 7}};
  source.all_day = true;
  source.recurrence_type = 2;
  EventRecord copy(source);
  source.attendees[1].type = 0;
  EXPECT_EQ(copy.attendees[1].type, 7U);
  EXPECT_TRUE(copy.all_day);
}

TEST(Records, SecondsToTicksBounds) {
  std::int64_t ticks = 5;
  EXPECT_TRUE(secondsToTicks(kMaxTimeSeconds, ticks));
  EXPECT_EQ(ticks, kMaxTimeSeconds * kTicksPerSecond);
  EXPECT_TRUE(secondsToTicks(kMinTimeSeconds, ticks));
  EXPECT_EQ(ticks, kMinTimeSeconds * kTicksPerSecond);
  ticks = 5;
  EXPECT_FALSE(secondsToTicks(kMaxTimeSeconds + 1, ticks));
  EXPECT_FALSE(secondsToTicks(kMinTimeSeconds - 1, ticks));
  EXPECT_EQ(ticks, 5);
}

}  // namespace
}  // namespace pst_writer
