// The item records that a caller fills through the exported functions and
// that a writer copies when an item is added. Plain values: they do no
// checking of their own and know nothing of the file. Copies are deep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pst_writer {

// Times are signed counts of 100-nanosecond ticks since 1970-01-01 UTC.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
// The range of seconds since 1970 that a FILETIME (ticks since 1601, signed
// 64-bit) holds: 1601-01-01 00:00:00 UTC up to the last whole second below
// 2^63 ticks.
inline constexpr std::int64_t kMinTimeSeconds = -11'644'473'600;
inline constexpr std::int64_t kMaxTimeSeconds = 910'692'730'085;

// Converts seconds to ticks; false (ticks untouched) when the time lies
// outside kMinTimeSeconds..kMaxTimeSeconds.
bool secondsToTicks(std::int64_t seconds, std::int64_t& ticks) noexcept;

struct Recipient {
  std::string name;
  std::string address;
  std::uint32_t kind = 0;  // 0 To, 1 Cc, 2 Bcc

  bool operator==(const Recipient&) const = default;
};

struct Attachment {
  std::string filename;
  std::vector<std::uint8_t> data;

  bool operator==(const Attachment&) const = default;
};

struct Attendee {
  std::string name;
  std::string address;
  std::uint32_t type = 0;  // as the caller gave it

  bool operator==(const Attendee&) const = default;
};

// The first three text fields (subject, body_plain, body_html) lie in the same
// places as those of EventRecord (subject, body_plain, location).
struct MessageRecord {
  std::string subject;
  std::string body_plain;
  std::string body_html;
  std::string sender_name;
  std::string sender_address;
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
  std::int64_t time = 0;  // ticks

  bool operator==(const MessageRecord&) const = default;
};

// The intervals that a calendar recurrence holds: every 1 to 999 days, or
// every 1 to 99 weeks.
inline constexpr std::uint32_t kMaxDailyInterval = 999;
inline constexpr std::uint32_t kMaxWeeklyInterval = 99;

struct EventRecord {
  std::string subject;
  std::string body_plain;
  std::string location;
  std::int64_t start = 0;  // ticks
  std::int64_t end = 0;    // ticks
  bool all_day = false;
  std::int32_t busy_status = 2;
  std::int32_t meeting_status = 0;
  std::int32_t reminder_minutes = 15;
  bool reminder_set = true;
  std::string organizer_name;
  std::string organizer_address;
  std::vector<Attendee> attendees;
  std::uint32_t recurrence_type = 0;  // 0 none, 1 daily, 2 weekly
  std::uint32_t recurrence_interval = 1;
  std::uint32_t recurrence_weekdays = 0;

  bool operator==(const EventRecord&) const = default;
};

}  // namespace pst_writer
