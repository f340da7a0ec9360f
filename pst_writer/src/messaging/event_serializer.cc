/*
 * Turns an appointment into a bag of properties, adds a recipient table when there are attendees,
 * and writes both as blocks. serializeEvent drives the rest: it gets named property tags from the
 * shared name map, then the duration, state flags and recurrence blob from the helpers here. The
 * helpers that reject bad values run before the first block is written, so a refused event leaves
 * no blocks behind. Times arrive as ticks since 1970, while the recurrence blob counts minutes
 * since 1601.
 */
#include "messaging/event_serializer.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ltp/property_type.h"
#include "ltp/utf16.h"
#include "messaging/property_tags.h"
#include "messaging/row_encoding.h"
#include "messaging/subject.h"
#include "metrics.h"

namespace pst_writer {

namespace {
// A tick is 100 nanoseconds, so a minute is 60 times 10,000,000 ticks.
constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kMinutesPerWeek = 10080;
// Minutes from 1601-01-01 to 1970-01-01.
constexpr int64_t kMinutesFrom1601To1970 = 11644473600 / 60;
// The end date of a recurrence that never ends (31 December 4500, 23:59).
constexpr uint32_t kNoEndDate = 0x5AE980DF;
// In minutes since 1601 this is 1,525,252,320, one more than kNoEndDate: the midnight that closes
// that last day.
constexpr uint64_t kNoEndFileTime = 0x0CB34557A3DD4000ULL;

constexpr uint32_t kAppointmentStartWhole = 0x820D;
constexpr uint32_t kAppointmentEndWhole = 0x820E;
constexpr uint32_t kAppointmentDuration = 0x8213;
constexpr uint32_t kLocation = 0x8208;
constexpr uint32_t kBusyStatus = 0x8205;
constexpr uint32_t kAppointmentStateFlags = 0x8217;
constexpr uint32_t kReminderSet = 0x8503;
constexpr uint32_t kReminderDelta = 0x8501;
constexpr uint32_t kAppointmentSubType = 0x8215;  // all day
constexpr uint32_t kRecurring = 0x8223;
constexpr uint32_t kRecurrenceType = 0x8231;
constexpr uint32_t kAppointmentRecur = 0x8216;
constexpr uint32_t kClipStart = 0x8235;
constexpr uint32_t kClipEnd = 0x8236;
constexpr uint32_t kToAttendeesString = 0x823B;
constexpr uint32_t kCcAttendeesString = 0x823C;

// Rounds down where plain division rounds toward zero. A time one tick before 1970 must fall in
// minute -1, not minute 0, or times before 1970 would land in the wrong minute or day. The divisor
// must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Whole minutes since 1601 of a time in ticks since 1970.
int64_t minutesSince1601(int64_t ticks) {
  return floorDiv(ticks, kTicksPerMinute) + kMinutesFrom1601To1970;
}

// Types outside 1 to 3 count as 1, so an attendee with an unknown type is kept as a required one.
uint32_t attendeeRecipientType(uint32_t type) { return (type >= 1 && type <= 3) ? type : 1; }

// Splits the attendees in two by type: only type 2 goes on the optional line, everything else on
// the other. With types 1, 2, 3 and 9 the optional line has the second attendee and the required
// line the other three.
std::string attendeeLine(const std::vector<Attendee>& attendees, bool optional) {
  std::string line;
  for (const Attendee& attendee : attendees) {
    if ((attendeeRecipientType(attendee.type) == 2) == optional) {
      appendToDisplayLine(line, attendee.name, attendee.address);
    }
  }
  return line;
}
}  // namespace

int32_t durationMinutes(const EventRecord& event) {
  // Both times lie within what a FILETIME holds, so their difference fits in
  // 64 bits; the minutes must fit the 32-bit property, the same length
  // either way.
  const int64_t minutes = (event.end - event.start) / kTicksPerMinute;
  constexpr int64_t kLongest = std::numeric_limits<int32_t>::max();
  // The lower bound is -2,147,483,647, so the smallest 32-bit value is refused as well.
  if (minutes < -kLongest || minutes > kLongest) {
    throw std::out_of_range("event duration of " + std::to_string(minutes) +
                            " minutes is longer than " + std::to_string(kLongest) +
                            " minutes either way");
  }
  return static_cast<int32_t>(minutes);
}

uint32_t appointmentStateFlags(int32_t meetingStatus) {
  switch (meetingStatus) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 4;
    default:
      return 0;
  }
}

// Appends the fields strictly in the order of the binary format, which has no field names or
// offsets; moving a line would shift everything after it. A daily blob comes to 76 bytes and a
// weekly one to 80.
Bytes buildRecurrenceBlob(const EventRecord& event) {
  if (event.recurrence_type != 1 && event.recurrence_type != 2) {
    return {};
  }
  const bool weekly = event.recurrence_type == 2;
  const uint32_t interval = event.recurrence_interval == 0 ? 1 : event.recurrence_interval;
  // Checked before the interval is turned into minutes, which keeps the products below small: 999
  // days are 1,438,560 minutes.
  if (interval > (weekly ? kMaxWeeklyInterval : kMaxDailyInterval)) {
    throw std::out_of_range("recurrence interval " + std::to_string(interval) +
                            " exceeds what a recurrence pattern holds");
  }
  const int64_t startMinutes = minutesSince1601(event.start);
  // Midnight of the start day, in minutes since 1601; startOffset is then between 0 and 1439.
  const int64_t startDate = floorDiv(startMinutes, kMinutesPerDay) * kMinutesPerDay;
  const int64_t duration = durationMinutes(event);
  const uint32_t startOffset = static_cast<uint32_t>(startMinutes - startDate);
  // Counted from midnight of the start day, so it passes 1440 when the event runs into the next
  // day: 23:30 plus 60 minutes gives 1410 + 60 = 1470.
  const uint32_t endOffset = static_cast<uint32_t>(static_cast<int64_t>(startOffset) + duration);

  Bytes out;
  appendU16(out, 0x3004);                    // ReaderVersion
  appendU16(out, 0x3004);                    // WriterVersion
  appendU16(out, weekly ? 0x200B : 0x200A);  // RecurFrequency
  appendU16(out, weekly ? 1 : 0);            // PatternType: week or day
  appendU16(out, 0);                         // CalendarType: Gregorian
  uint32_t firstDateTime = 0;
  uint32_t period = 0;
  uint32_t weekdays = 0;
  if (weekly) {
    period = interval;
    const int64_t day = startDate / kMinutesPerDay;
    const int64_t weekday = (day + 1) % 7;  // 1601-01-01 was a Monday; 0 is Sunday
    const int64_t sunday = (day - weekday) * kMinutesPerDay;
    const int64_t span = static_cast<int64_t>(period) * kMinutesPerWeek;
    // The offset of the start week's Sunday within the repeating span. For Thursday 1970-01-01,
    // day 134774, the Sunday is day 134770; every two weeks the span is 14 days, and 134770 leaves
    // 6, so the result is 6 * 1440 = 8640. Rounding down keeps it from going negative when that
    // Sunday lies before 1601-01-01.
    firstDateTime = static_cast<uint32_t>(sunday - floorDiv(sunday, span) * span);
    weekdays = event.recurrence_weekdays & 0x7F;
    // Without any chosen day the event repeats on the weekday it starts on. Bit 0 is Sunday, so a
    // Thursday start gives 1 << 4, or 0x10.
    if (weekdays == 0) {
      weekdays = 1U << weekday;
    }
  } else {
    period = interval * kMinutesPerDay;
    // The daily counterpart: day 134774 with an interval of 3 leaves 2 days, so 2880 minutes.
    firstDateTime = static_cast<uint32_t>(startDate % period);
  }
  appendU32(out, firstDateTime);
  appendU32(out, period);
  appendU32(out, 0);  // SlidingFlag
  // Only the weekly pattern has this field; a daily one goes straight on to the end type.
  if (weekly) {
    appendU32(out, weekdays);
  }
  appendU32(out, 0x00002023);  // EndType: never ends
  appendU32(out, 10);          // OccurrenceCount
  appendU32(out, 0);           // FirstDOW: Sunday
  appendU32(out, 0);           // DeletedInstanceCount
  appendU32(out, 0);           // ModifiedInstanceCount
  appendU32(out, static_cast<uint32_t>(startDate));
  appendU32(out, kNoEndDate);
  appendU32(out, 0x00003006);  // ReaderVersion2
  appendU32(out, 0x00003009);  // WriterVersion2
  appendU32(out, startOffset);
  appendU32(out, endOffset);
  appendU16(out, 0);  // ExceptionCount
  appendU32(out, 0);  // ReservedBlock1Size
  appendU32(out, 0);  // ReservedBlock2Size
  return out;
}

ItemRecord serializeEvent(const EventRecord& event, Storage storage, NamedPropertyMap& names,
                          ItemIdSequence& itemIds) {
  // The slots are static, so they are looked up on the first call only.
  static TimerSlot* const timerSlot = Metrics::instance().timerSlot("serialize_event");
  static MetricSummary* const sizeSlot = Metrics::instance().valueSlot("event_serialized_size");
  ScopedTimer timer(timerSlot);
  ItemRecord record;
  record.itemId = itemIds.take();

  PropertyBag bag;
  bag.setString(kTagMessageClass, "IPM.Appointment");
  if (!event.subject.empty()) {
    // The two subject properties differ: this one takes the encoded form from encodeSubject, the
    // normalized one the plain text.
    bag.setBytes(kTagSubject, encodeSubject(event.subject));
    bag.setString(kTagNormalizedSubject, event.subject);
  }
  if (!event.body_plain.empty()) {
    bag.setString(kTagBody, event.body_plain);
  }
  if (!event.organizer_name.empty()) {
    bag.setString(kTagSenderName, event.organizer_name);
    bag.setString(kTagSentRepresentingName, event.organizer_name);
  }
  if (!event.organizer_address.empty()) {
    bag.setString(kTagSenderEmailAddress, event.organizer_address);
    bag.setString(kTagSentRepresentingEmailAddress, event.organizer_address);
  }

  // The 0x8xxx constants are not property ids themselves. The name map gives an id for the
  // property set and number, and the tag joins that id with the value type.
  const auto appointment = [&](uint32_t lid, uint16_t type) {
    return makeTag(static_cast<uint16_t>(names.getOrAddId(PSETID_Appointment, lid)), type);
  };
  const auto common = [&](uint32_t lid, uint16_t type) {
    return makeTag(static_cast<uint16_t>(names.getOrAddId(PSETID_Common, lid)), type);
  };
  // These eight names enter the map for every event, even the location of an event that has none;
  // the all-day, recurrence and attendee names are added only when used.
  const uint32_t startTag = appointment(kAppointmentStartWhole, kPtypTime);
  const uint32_t endTag = appointment(kAppointmentEndWhole, kPtypTime);
  const uint32_t durationTag = appointment(kAppointmentDuration, kPtypInteger32);
  const uint32_t locationTag = appointment(kLocation, kPtypString);
  const uint32_t busyTag = appointment(kBusyStatus, kPtypInteger32);
  const uint32_t stateTag = appointment(kAppointmentStateFlags, kPtypInteger32);
  const uint32_t reminderSetTag = common(kReminderSet, kPtypBoolean);
  const uint32_t reminderDeltaTag = common(kReminderDelta, kPtypInteger32);

  bag.setInt64(startTag, static_cast<uint64_t>(toFileTime(event.start)));
  bag.setInt64(endTag, static_cast<uint64_t>(toFileTime(event.end)));
  bag.setInt32(durationTag, static_cast<uint32_t>(durationMinutes(event)));
  if (!event.location.empty()) {
    bag.setString(locationTag, event.location);
  }
  bag.setInt32(busyTag, static_cast<uint32_t>(event.busy_status));
  bag.setInt32(stateTag, appointmentStateFlags(event.meeting_status));
  bag.setBytes(reminderSetTag, encodeBool(event.reminder_set ? 1 : 0));
  bag.setInt32(reminderDeltaTag, static_cast<uint32_t>(event.reminder_minutes));

  if (event.all_day) {
    bag.setBytes(appointment(kAppointmentSubType, kPtypBoolean), encodeBool(1));
  }
  // An empty blob means no recurrence, and then none of the five recurrence properties is set.
  const Bytes recurrence = buildRecurrenceBlob(event);
  if (!recurrence.empty()) {
    bag.setBytes(appointment(kRecurring, kPtypBoolean), encodeBool(1));
    bag.setInt32(appointment(kRecurrenceType, kPtypInteger32), event.recurrence_type);
    bag.setBytes(appointment(kAppointmentRecur, kPtypBinary), recurrence);
    // Rounds down to the same midnight that the blob holds as its start date, so the two agree.
    const int64_t startDay = floorDiv(event.start, kTicksPerMinute * 1440) * kTicksPerMinute * 1440;
    bag.setInt64(appointment(kClipStart, kPtypTime), static_cast<uint64_t>(toFileTime(startDay)));
    bag.setInt64(appointment(kClipEnd, kPtypTime), kNoEndFileTime);
  }

  std::vector<ndb::SubnodeEntry> subnodes;
  if (!event.attendees.empty()) {
    const std::string required = attendeeLine(event.attendees, false);
    const std::string optional = attendeeLine(event.attendees, true);
    if (!required.empty()) {
      bag.setString(appointment(kToAttendeesString, kPtypString), required);
      bag.setString(kTagDisplayTo, required);
    }
    if (!optional.empty()) {
      bag.setString(appointment(kCcAttendeesString, kPtypString), optional);
      bag.setString(kTagDisplayCc, optional);
    }
    std::vector<RecipientRow> rows;
    rows.reserve(event.attendees.size());
    for (const Attendee& attendee : event.attendees) {
      // The rows point at the strings inside event.attendees instead of copying them, so the event
      // must stay unchanged until the table is written. Here type 3 keeps its own value, though
      // the display lines count it as required.
      rows.push_back(
          RecipientRow{&attendee.name, &attendee.address, attendeeRecipientType(attendee.type)});
    }
    subnodes.push_back(writeRecipientTable(rows, storage));
  }

  // Comes last because the property object takes over the bag and the recipient table's subnode
  // entry, which must exist by then.
  const ObjectBlocks blocks = writePropertyObject(std::move(bag), storage, std::move(subnodes));
  timer.recordWith(sizeSlot, static_cast<double>(blocks.dataSize));
  record.setBlocks(blocks);
  return record;
}

}  // namespace pst_writer
