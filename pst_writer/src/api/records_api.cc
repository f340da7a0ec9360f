// The record functions of the exported interface. Each runs in the failure
// guard and ends quietly (or returns NULL) on a failure; a failed call leaves
// the record as it was, since every new value is built completely before it
// replaces the old.
#include <string>
#include <utility>

#include "api/failure_guard.h"
#include "api/record_box.h"
#include "api/record_handles.h"
#include "folderwell/pstw.h"
#include "records.h"

namespace {

using pst_writer::Attachment;
using pst_writer::Attendee;
using pst_writer::Recipient;
using pst_writer::api::boxOf;
using pst_writer::api::EventBox;
using pst_writer::api::eventOf;
using pst_writer::api::guarded;
using pst_writer::api::MessageBox;
using pst_writer::api::messageOf;
using pst_writer::api::RecordBox;
using pst_writer::api::TextPlace;

std::string textOf(const char* text) { return text == nullptr ? std::string() : text; }

// One entry point for each text field that messages and events share.
void setSharedText(const void* handle, TextPlace place, const char* text) noexcept {
  if (handle == nullptr) return;
  guarded([&] {
    std::string value = textOf(text);
    boxOf(handle)->text(place) = std::move(value);
  });
}

template <typename Handle>
Handle makeHandle(RecordBox* box) noexcept {
  return reinterpret_cast<Handle>(box);
}

void setTicks(std::int64_t& field, std::int64_t seconds) noexcept {
  std::int64_t ticks = 0;
  if (pst_writer::secondsToTicks(seconds, ticks)) field = ticks;
}

}  // namespace

extern "C" {

// ---- Messages ---------------------------------------------------------------

pstw_message pstw_create_message(void) {
  return guarded<pstw_message>(nullptr, [] { return makeHandle<pstw_message>(new MessageBox()); });
}

void pstw_destroy_message(pstw_message message) {
  if (message == nullptr) return;
  delete boxOf(message);
}

void pstw_message_set_subject(pstw_message message, const char* subject) {
  setSharedText(message, TextPlace::kSubject, subject);
}

void pstw_message_set_body_plain(pstw_message message, const char* body) {
  setSharedText(message, TextPlace::kBodyPlain, body);
}

void pstw_message_set_body_html(pstw_message message, const char* html) {
  setSharedText(message, TextPlace::kThird, html);
}

void pstw_message_set_sender(pstw_message message, const char* name, const char* address) {
  pst_writer::MessageRecord* record = messageOf(message);
  if (record == nullptr) return;
  guarded([&] {
    std::string newName = textOf(name);
    std::string newAddress = textOf(address);
    record->sender_name = std::move(newName);
    record->sender_address = std::move(newAddress);
  });
}

void pstw_message_set_time(pstw_message message, int64_t seconds) {
  pst_writer::MessageRecord* record = messageOf(message);
  if (record == nullptr) return;
  setTicks(record->time, seconds);
}

void pstw_message_add_recipient(pstw_message message, const char* name, const char* address,
                                int32_t type) {
  pst_writer::MessageRecord* record = messageOf(message);
  if (record == nullptr) return;
  guarded([&] {
    Recipient recipient{textOf(name), textOf(address), 0};
    if (type == 2) {
      recipient.kind = 1;
    } else if (type == 3) {
      recipient.kind = 2;
    }
    record->recipients.push_back(std::move(recipient));
  });
}

void pstw_message_add_attachment(pstw_message message, const char* filename, const void* data,
                                 uint64_t size) {
  pst_writer::MessageRecord* record = messageOf(message);
  // An empty file is kept (with its name and size 0); bytes that are not
  // there cannot be copied.
  if (record == nullptr || (data == nullptr && size != 0)) return;
  guarded([&] {
    Attachment attachment;
    attachment.filename = filename == nullptr ? std::string("attachment") : std::string(filename);
    if (size > attachment.data.max_size()) return;
    if (size != 0) {
      const auto* first = static_cast<const std::uint8_t*>(data);
      attachment.data.assign(first, first + static_cast<std::size_t>(size));
    }
    record->attachments.push_back(std::move(attachment));
  });
}

// ---- Events -----------------------------------------------------------------

pstw_event pstw_create_event(void) {
  return guarded<pstw_event>(nullptr, [] { return makeHandle<pstw_event>(new EventBox()); });
}

void pstw_destroy_event(pstw_event event) {
  if (event == nullptr) return;
  delete boxOf(event);
}

void pstw_event_set_subject(pstw_event event, const char* subject) {
  setSharedText(event, TextPlace::kSubject, subject);
}

void pstw_event_set_body_plain(pstw_event event, const char* body) {
  setSharedText(event, TextPlace::kBodyPlain, body);
}

void pstw_event_set_location(pstw_event event, const char* location) {
  setSharedText(event, TextPlace::kThird, location);
}

void pstw_event_set_start_time(pstw_event event, int64_t seconds) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  setTicks(record->start, seconds);
}

void pstw_event_set_end_time(pstw_event event, int64_t seconds) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  setTicks(record->end, seconds);
}

void pstw_event_set_all_day(pstw_event event, int32_t flag) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  record->all_day = flag != 0;
}

void pstw_event_set_busy_status(pstw_event event, int32_t value) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  record->busy_status = value;
}

void pstw_event_set_meeting_status(pstw_event event, int32_t value) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  record->meeting_status = value;
}

void pstw_event_set_organizer(pstw_event event, const char* name, const char* address) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  guarded([&] {
    std::string newName = textOf(name);
    std::string newAddress = textOf(address);
    record->organizer_name = std::move(newName);
    record->organizer_address = std::move(newAddress);
  });
}

void pstw_event_add_attendee(pstw_event event, const char* name, const char* address,
                             int32_t type) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr) return;
  guarded([&] {
    Attendee attendee{textOf(name), textOf(address), static_cast<std::uint32_t>(type)};
    record->attendees.push_back(std::move(attendee));
  });
}

void pstw_event_set_recurrence_daily(pstw_event event, int32_t interval) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr || interval < 1 ||
      interval > static_cast<int32_t>(pst_writer::kMaxDailyInterval))
    return;
  record->recurrence_type = 1;
  record->recurrence_interval = static_cast<std::uint32_t>(interval);
}

void pstw_event_set_recurrence_weekly(pstw_event event, int32_t interval, int32_t weekday_mask) {
  pst_writer::EventRecord* record = eventOf(event);
  if (record == nullptr || interval < 1 ||
      interval > static_cast<int32_t>(pst_writer::kMaxWeeklyInterval))
    return;
  record->recurrence_type = 2;
  record->recurrence_interval = static_cast<std::uint32_t>(interval);
  record->recurrence_weekdays = static_cast<std::uint32_t>(weekday_mask);
}

}  // extern "C"
