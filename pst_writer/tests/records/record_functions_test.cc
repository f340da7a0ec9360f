// The exported record functions, used as a caller would, with the records
// behind the handles inspected directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/record_handles.h"
#include "folderwell/pstw.h"
#include "records.h"

namespace pst_writer {
namespace {

using api::eventOf;
using api::messageOf;

class MessageHandle {
 public:
  MessageHandle() : handle_(pstw_create_message()) {}
  ~MessageHandle() { pstw_destroy_message(handle_); }
  MessageHandle(const MessageHandle&) = delete;
  MessageHandle& operator=(const MessageHandle&) = delete;
  pstw_message get() const { return handle_; }
  const MessageRecord& record() const { return *messageOf(handle_); }

 private:
  pstw_message handle_;
};

class EventHandle {
 public:
  EventHandle() : handle_(pstw_create_event()) {}
  ~EventHandle() { pstw_destroy_event(handle_); }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  pstw_event get() const { return handle_; }
  const EventRecord& record() const { return *eventOf(handle_); }

 private:
  pstw_event handle_;
};

TEST(RecordFunctions, NullHandlesReturnAtOnce) {
  const char data[] = "x";
  pstw_destroy_message(nullptr);
  pstw_message_set_subject(nullptr, "s");
  pstw_message_set_body_plain(nullptr, "b");
  pstw_message_set_body_html(nullptr, "h");
  pstw_message_set_sender(nullptr, "n", "a");
  pstw_message_set_time(nullptr, 1);
  pstw_message_add_recipient(nullptr, "n", "a", 1);
  pstw_message_add_attachment(nullptr, "f", data, 1);
  pstw_destroy_event(nullptr);
  pstw_event_set_subject(nullptr, "s");
  pstw_event_set_body_plain(nullptr, "b");
  pstw_event_set_location(nullptr, "l");
  pstw_event_set_start_time(nullptr, 1);
  pstw_event_set_end_time(nullptr, 1);
  pstw_event_set_all_day(nullptr, 1);
  pstw_event_set_busy_status(nullptr, 1);
  pstw_event_set_meeting_status(nullptr, 1);
  pstw_event_set_organizer(nullptr, "n", "a");
  pstw_event_add_attendee(nullptr, "n", "a", 1);
  pstw_event_set_recurrence_daily(nullptr, 1);
  pstw_event_set_recurrence_weekly(nullptr, 1, 1);
  EXPECT_EQ(messageOf(nullptr), nullptr);
  EXPECT_EQ(eventOf(nullptr), nullptr);
}

TEST(RecordFunctions, NewRecordsHaveTheirDefaults) {
  MessageHandle message;
  ASSERT_NE(message.get(), nullptr);
  EXPECT_EQ(message.record(), MessageRecord{});
  EXPECT_TRUE(message.record().subject.empty());
  EXPECT_TRUE(message.record().recipients.empty());
  EXPECT_EQ(message.record().time, 0);

  EventHandle event;
  ASSERT_NE(event.get(), nullptr);
  const EventRecord& e = event.record();
  EXPECT_EQ(e.busy_status, 2);
  EXPECT_EQ(e.meeting_status, 0);
  EXPECT_EQ(e.reminder_minutes, 15);
  EXPECT_TRUE(e.reminder_set);
  EXPECT_EQ(e.recurrence_interval, 1U);
  EXPECT_EQ(e.recurrence_type, 0U);
  EXPECT_EQ(e.recurrence_weekdays, 0U);
  EXPECT_FALSE(e.all_day);
  EXPECT_EQ(e.start, 0);
  EXPECT_EQ(e.end, 0);
  EXPECT_TRUE(e.subject.empty() && e.body_plain.empty() && e.location.empty());
  EXPECT_TRUE(e.organizer_name.empty() && e.organizer_address.empty());
  EXPECT_TRUE(e.attendees.empty());
}

TEST(RecordFunctions, HandlesOfTheOtherKindAreNotTakenForRecords) {
  MessageHandle message;
  EventHandle event;
  EXPECT_EQ(eventOf(reinterpret_cast<pstw_event>(message.get())), nullptr);
  EXPECT_EQ(messageOf(reinterpret_cast<pstw_message>(event.get())), nullptr);
  // Setters of one kind given the other kind's handle change nothing.
  pstw_message_set_sender(reinterpret_cast<pstw_message>(event.get()), "n", "a");
  pstw_event_set_organizer(reinterpret_cast<pstw_event>(message.get()), "n", "a");
  pstw_event_set_start_time(reinterpret_cast<pstw_event>(message.get()), 5);
  EXPECT_EQ(message.record(), MessageRecord{});
  EXPECT_EQ(event.record(), EventRecord{});
}

TEST(RecordFunctions, TextSettersCopyReplaceAndTakeNullAsEmpty) {
  MessageHandle message;
  std::string subject = "first";
  pstw_message_set_subject(message.get(), subject.c_str());
  subject[0] = 'X';
  EXPECT_EQ(message.record().subject, "first");
  pstw_message_set_subject(message.get(), "second");
  EXPECT_EQ(message.record().subject, "second");
  pstw_message_set_subject(message.get(), nullptr);
  EXPECT_EQ(message.record().subject, "");
  pstw_message_set_body_plain(message.get(), "plain \xC3\xA9");
  pstw_message_set_body_html(message.get(), "<p>html</p>");
  pstw_message_set_sender(message.get(), "Ann", "ann@example.com");
  EXPECT_EQ(message.record().body_plain, "plain \xC3\xA9");
  EXPECT_EQ(message.record().body_html, "<p>html</p>");
  EXPECT_EQ(message.record().sender_name, "Ann");
  EXPECT_EQ(message.record().sender_address, "ann@example.com");
  pstw_message_set_sender(message.get(), nullptr, "b@example.com");
  EXPECT_EQ(message.record().sender_name, "");
  EXPECT_EQ(message.record().sender_address, "b@example.com");

  EventHandle event;
  pstw_event_set_subject(event.get(), "meet");
  pstw_event_set_body_plain(event.get(), "agenda");
  pstw_event_set_location(event.get(), "room");
  pstw_event_set_organizer(event.get(), "Org", nullptr);
  EXPECT_EQ(event.record().subject, "meet");
  EXPECT_EQ(event.record().body_plain, "agenda");
  EXPECT_EQ(event.record().location, "room");
  EXPECT_EQ(event.record().organizer_name, "Org");
  EXPECT_EQ(event.record().organizer_address, "");
  pstw_event_set_location(event.get(), nullptr);
  EXPECT_EQ(event.record().location, "");
}

// Each pair of names is one entry point that serves either kind of record.
TEST(RecordFunctions, SharedEntryPointsServeBothKinds) {
  MessageHandle message;
  EventHandle event;
  const auto asEvent = reinterpret_cast<pstw_event>(message.get());
  const auto asMessage = reinterpret_cast<pstw_message>(event.get());
  pstw_event_set_subject(asEvent, "m-subject");
  pstw_event_set_body_plain(asEvent, "m-body");
  pstw_event_set_location(asEvent, "m-html");
  pstw_message_set_subject(asMessage, "e-subject");
  pstw_message_set_body_plain(asMessage, "e-body");
  pstw_message_set_body_html(asMessage, "e-location");
  EXPECT_EQ(message.record().subject, "m-subject");
  EXPECT_EQ(message.record().body_plain, "m-body");
  EXPECT_EQ(message.record().body_html, "m-html");
  EXPECT_EQ(event.record().subject, "e-subject");
  EXPECT_EQ(event.record().body_plain, "e-body");
  EXPECT_EQ(event.record().location, "e-location");
}

TEST(RecordFunctions, RecipientTypesMapToKinds) {
  MessageHandle message;
  const std::vector<std::pair<std::int32_t, std::uint32_t>> cases = {
      {1, 0},
      {2, 1},
      {3, 2},
      {0, 0},
      {4, 0},
      {-1, 0},
      {std::numeric_limits<std::int32_t>::min(), 0}};
  for (const auto& [type, kind] : cases) {
    pstw_message_add_recipient(message.get(), "Name", nullptr, type);
  }
  ASSERT_EQ(message.record().recipients.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(message.record().recipients[i].kind, cases[i].second) << cases[i].first;
    EXPECT_EQ(message.record().recipients[i].name, "Name");
    EXPECT_EQ(message.record().recipients[i].address, "");
  }
}

TEST(RecordFunctions, AttachmentsCopyTheirBytes) {
  MessageHandle message;
  std::vector<std::uint8_t> data = {1, 2, 0, 4};
  pstw_message_add_attachment(message.get(), "a.bin", nullptr, 4);
  EXPECT_TRUE(message.record().attachments.empty());
  pstw_message_add_attachment(message.get(), "a.bin", data.data(), data.size());
  pstw_message_add_attachment(message.get(), nullptr, data.data(), 2);
  pstw_message_add_attachment(message.get(), "", data.data(), 1);
  // An empty file is an attachment too, with or without a data pointer.
  pstw_message_add_attachment(message.get(), "empty.txt", data.data(), 0);
  pstw_message_add_attachment(message.get(), "none.txt", nullptr, 0);
  data[0] = 99;
  const auto& attachments = message.record().attachments;
  ASSERT_EQ(attachments.size(), 5U);
  EXPECT_EQ(attachments[3], (Attachment{"empty.txt", {}}));
  EXPECT_EQ(attachments[4], (Attachment{"none.txt", {}}));
  EXPECT_EQ(attachments[0].filename, "a.bin");
  EXPECT_EQ(attachments[0].data, (std::vector<std::uint8_t>{1, 2, 0, 4}));
  EXPECT_EQ(attachments[1].filename, "attachment");
  EXPECT_EQ(attachments[1].data, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(attachments[2].filename, "");
  // A size that cannot be allocated fails quietly and adds nothing.
  pstw_message_add_attachment(message.get(), "huge", data.data(), ~std::uint64_t{0});
  EXPECT_EQ(message.record().attachments.size(), 5U);
}

// Times are refused, not overflowed, outside what a FILETIME holds; a refused
// time leaves the earlier value in place.
TEST(RecordFunctions, TimesWithinTheFileTimeRange) {
  struct Case {
    std::int64_t seconds;
    bool accepted;
  };
  const std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
  const std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {0, true},
      {-1, true},
      {1'700'000'000, true},
      {PSTW_TIME_MIN, true},
      {PSTW_TIME_MAX, true},
      {PSTW_TIME_MIN - 1, false},
      {PSTW_TIME_MAX + 1, false},
      {922'337'203'685, false},
      {922'337'203'686, false},
      {maximum, false},
      {minimum, false},
  };
  MessageHandle message;
  EventHandle event;
  for (const Case& c : cases) {
    pstw_message_set_time(message.get(), 42);
    pstw_event_set_start_time(event.get(), 43);
    pstw_event_set_end_time(event.get(), 44);
    pstw_message_set_time(message.get(), c.seconds);
    pstw_event_set_start_time(event.get(), c.seconds);
    pstw_event_set_end_time(event.get(), c.seconds);
    const std::int64_t ticks = c.seconds * (c.accepted ? 10'000'000 : 0);
    EXPECT_EQ(message.record().time, c.accepted ? ticks : 420'000'000) << c.seconds;
    EXPECT_EQ(event.record().start, c.accepted ? ticks : 430'000'000) << c.seconds;
    EXPECT_EQ(event.record().end, c.accepted ? ticks : 440'000'000) << c.seconds;
  }
  pstw_message_set_time(message.get(), -1);
  EXPECT_EQ(message.record().time, -10'000'000);
  // The largest accepted time still converts to a FILETIME in 64 bits.
  EXPECT_LE((PSTW_TIME_MAX + 11'644'473'600) * 10'000'000, maximum);
  pstw_event_set_start_time(event.get(), 100);
  pstw_event_set_end_time(event.get(), 50);  // the end may lie before the start
  EXPECT_EQ(event.record().start, 1'000'000'000);
  EXPECT_EQ(event.record().end, 500'000'000);
}

TEST(RecordFunctions, EventValuesAndRecurrence) {
  EventHandle event;
  pstw_event_set_all_day(event.get(), 2);
  EXPECT_TRUE(event.record().all_day);
  pstw_event_set_all_day(event.get(), 0);
  EXPECT_FALSE(event.record().all_day);
  pstw_event_set_busy_status(event.get(), 77);
  pstw_event_set_meeting_status(event.get(), -5);
  EXPECT_EQ(event.record().busy_status, 77);
  EXPECT_EQ(event.record().meeting_status, -5);

  pstw_event_add_attendee(event.get(), "A", "a@example.com", 1);
  pstw_event_add_attendee(event.get(), nullptr, nullptr, -1);
  ASSERT_EQ(event.record().attendees.size(), 2U);
  EXPECT_EQ(event.record().attendees[0], (Attendee{"A", "a@example.com", 1}));
  EXPECT_EQ(event.record().attendees[1], (Attendee{"", "", 0xFFFFFFFFU}));

  pstw_event_set_recurrence_weekly(event.get(), 2, 0x2A);
  EXPECT_EQ(event.record().recurrence_type, 2U);
  EXPECT_EQ(event.record().recurrence_interval, 2U);
  EXPECT_EQ(event.record().recurrence_weekdays, 0x2AU);
  pstw_event_set_recurrence_daily(event.get(), 3);
  EXPECT_EQ(event.record().recurrence_type, 1U);
  EXPECT_EQ(event.record().recurrence_interval, 3U);
  EXPECT_EQ(event.record().recurrence_weekdays, 0x2AU);  // kept from the weekly call
  pstw_event_set_recurrence_daily(event.get(), 0);       // refused: the record keeps its value
  EXPECT_EQ(event.record().recurrence_interval, 3U);
}

}  // namespace
}  // namespace pst_writer
