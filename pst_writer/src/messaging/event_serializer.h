// An appointment as it goes into the file: its property context with the
// appointment's named properties (times, duration, location, status,
// reminder, all-day flag and recurrence) and the attendees' recipient table.
#pragma once

#include "messaging/named_property_map.h"
#include "messaging/object_writer.h"
#include "messaging/writer_impl.h"
#include "records.h"

namespace pst_writer {

// Takes the next of itemIds and writes every block of the event.
ItemRecord serializeEvent(const EventRecord& event, Storage storage, NamedPropertyMap& names,
                          ItemIdSequence& itemIds);

// The recurrence blob (PidLidAppointmentRecur) of a daily or weekly event
// that never ends; empty for recurrence type 0 or an unknown type. Throws
// std::out_of_range for an interval above 999 days or 99 weeks.
Bytes buildRecurrenceBlob(const EventRecord& event);

// The event's length in whole minutes (truncated toward zero; negative when
// the end lies before the start). Throws std::out_of_range when it does not
// fit in 32 bits.
int32_t durationMinutes(const EventRecord& event);

// PidLidAppointmentStateFlags from a meeting status.
uint32_t appointmentStateFlags(int32_t meetingStatus);

}  // namespace pst_writer
