#include "corpus.h"

#include <folderwell/pstw.h>

namespace reader_test {

std::string fillerBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761U + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string fillerText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"lorem",  "ipsum",   "dolor",  "sit",   "amet",  "quarterly",
                                       "report", "meeting", "budget", "Grüße", "naïve", "ok"};
  std::string out;
  out.reserve(size + 16);
  uint32_t x = seed + 7;
  size_t column = 0;
  while (out.size() < size) {
    x = x * 1103515245U + 12345U;
    const char* word = kWords[(x >> 16) % 12];
    out += word;
    column += 6;
    if (column > 60) {
      out += "\n";
      column = 0;
    } else {
      out += " ";
    }
  }
  // Cut at a character boundary and never end in white space.
  while (out.size() > size && !out.empty()) {
    out.pop_back();
  }
  while (!out.empty() && ((static_cast<unsigned char>(out.back()) & 0xC0) == 0x80 ||
                          static_cast<unsigned char>(out.back()) >= 0xC0 || out.back() == ' ' ||
                          out.back() == '\n')) {
    out.pop_back();
  }
  return out + ".";
}

bool writeCorpus(const Corpus& corpus, const std::string& path) {
  pstw_writer writer = pstw_create_writer(path.c_str());
  if (writer == nullptr) {
    return false;
  }
  bool ok = true;
  for (const std::string& folder : corpus.folders) {
    ok = ok && pstw_create_folder(writer, folder.c_str()) != 0;
  }
  pstw_message message = pstw_create_message();
  for (const ExpectedMessage& m : corpus.messages) {
    pstw_destroy_message(message);
    message = pstw_create_message();
    pstw_message_set_subject(message, m.subject.c_str());
    pstw_message_set_body_plain(message, m.plain.c_str());
    pstw_message_set_body_html(message, m.html.c_str());
    pstw_message_set_sender(message, m.senderName.c_str(), m.senderAddress.c_str());
    pstw_message_set_time(message, m.time);
    for (const ExpectedRecipient& r : m.recipients) {
      pstw_message_add_recipient(message, r.name.c_str(), r.address.c_str(), r.type);
    }
    for (const ExpectedAttachment& a : m.attachments) {
      pstw_message_add_attachment(message, a.name.c_str(), a.data.data(), a.data.size());
    }
    ok = ok && pstw_writer_add_message(writer, m.folder.c_str(), message) != 0;
  }
  pstw_destroy_message(message);
  for (const ExpectedEvent& e : corpus.events) {
    pstw_event event = pstw_create_event();
    pstw_event_set_subject(event, e.subject.c_str());
    pstw_event_set_body_plain(event, e.body.c_str());
    pstw_event_set_location(event, e.location.c_str());
    pstw_event_set_start_time(event, e.start);
    pstw_event_set_end_time(event, e.end);
    pstw_event_set_all_day(event, e.allDay ? 1 : 0);
    pstw_event_set_busy_status(event, e.busyStatus);
    pstw_event_set_meeting_status(event, e.meetingStatus);
    pstw_event_set_organizer(event, e.organizerName.c_str(), e.organizerAddress.c_str());
    for (const ExpectedAttendee& a : e.attendees) {
      pstw_event_add_attendee(event, a.name.c_str(), a.address.c_str(), a.type);
    }
    if (e.recurrence == 1) {
      pstw_event_set_recurrence_daily(event, e.interval);
    } else if (e.recurrence == 2) {
      pstw_event_set_recurrence_weekly(event, e.interval, e.weekdays);
    }
    ok = ok && pstw_writer_add_event(writer, e.path.c_str(), event) != 0;
    pstw_destroy_event(event);
  }
  ok = pstw_close(writer) == 1 && ok;
  pstw_destroy_writer(writer);
  return ok;
}

Corpus smallCorpus() {
  Corpus c;
  c.folders = {"Projects", "Archiv Ünïcødé 📁"};
  const int64_t t0 = 1700000000;
  auto msg = [&](const std::string& folder, const std::string& tag, const std::string& subject) {
    ExpectedMessage m;
    m.folder = folder;
    m.subject = "[" + tag + "] " + subject;
    m.senderName = "Ann Sender";
    m.senderAddress = "ann@example.com";
    m.time = t0 + static_cast<int64_t>(c.messages.size()) * 3600;
    return m;
  };

  ExpectedMessage m = msg("Inbox", "m1", "Grüße aus Köln ✓ 日本語 😀");
  m.plain = "Hello,\nthis is the plain body. Grüße!";
  m.html = "<html><body><p>Grüße ✓</p></body></html>";
  m.recipients = {{"Bob To", "bob@example.com", 1},
                  {"Zoë Cc", "zoe@example.com", 2},
                  {"Dave Bcc", "dave@example.com", 3},
                  {"Eve Second", "eve@example.com", 1}};
  m.attachments = {
      {"one.bin", std::string("\x01", 1)},     {"résumé 日本.txt", fillerText(1000, 1)},
      {"edge3580.bin", fillerBytes(3580, 2)},  {"edge3581.bin", fillerBytes(3581, 3)},
      {"block8176.bin", fillerBytes(8176, 4)}, {"block8177.bin", fillerBytes(8177, 5)}};
  c.messages.push_back(m);

  m = msg("Inbox", "m2", "empty bodies");
  m.recipients = {{"Only Address", "only@example.com", 1}};
  c.messages.push_back(m);

  m = msg("Projects", "m3", "large plain body");
  m.plain = fillerText(3 * 1024 * 1024 + 123, 6);
  m.recipients = {{"Bob To", "bob@example.com", 1}};
  m.attachments = {{"big.dat", fillerBytes(3 * 1024 * 1024 + 7, 7)},
                   {"medium.dat", fillerBytes(100000, 8)}};
  c.messages.push_back(m);

  m = msg("Projects", "m4", "large html body");
  m.plain = "see html";
  m.html = "<html><body>" + fillerText(2 * 1024 * 1024, 9) + "</body></html>";
  c.messages.push_back(m);

  m = msg("Archiv Ünïcødé 📁", "m5", "Ünïcødé folder");
  m.plain = fillerText(100000, 10);
  m.recipients = {{"Cc Only", "cc@example.com", 2}, {"Bcc Only", "bcc@example.com", 3}};
  c.messages.push_back(m);

  // A top-level folder whose name holds a slash, and (below, through an
  // event path) a folder B inside a folder A: two different folders.
  m = msg("A/B", "m6", "in the folder named A/B");
  m.plain = "slash folder";
  c.messages.push_back(m);

  m = msg("Sent Items", "m7", "sent");
  m.plain = "sent body";
  m.recipients = {{"Bob To", "bob@example.com", 1}};
  c.messages.push_back(m);

  ExpectedEvent e;
  e.path = "Calendar";
  e.subject = "[e1] Planning ✓";
  e.body = "Agenda: everything.";
  e.location = "Room 4 – Köln";
  e.start = t0;
  e.end = t0 + 5400;
  e.busyStatus = 2;
  e.meetingStatus = 1;
  e.organizerName = "Olga Organizer";
  e.organizerAddress = "olga@example.com";
  e.attendees = {{"Req Uired", "req@example.com", 1}, {"Opt Ional", "opt@example.com", 2}};
  c.events.push_back(e);

  e = ExpectedEvent{};
  e.path = "Calendar";
  e.subject = "[e2] Holiday";
  e.start = 1700006400;  // 2023-11-15 00:00 UTC
  e.end = e.start + 86400;
  e.allDay = true;
  e.busyStatus = 3;
  c.events.push_back(e);

  e = ExpectedEvent{};
  e.path = "Work/Meetings";
  e.subject = "[e3] Weekly sync";
  e.location = "Online";
  e.start = t0 + 86400;
  e.end = t0 + 86400 + 1800;
  e.recurrence = 2;
  e.interval = 1;
  e.weekdays = 0x04;  // Tuesday
  c.events.push_back(e);

  e = ExpectedEvent{};
  e.path = "Work/Meetings";
  e.subject = "[e4] Daily standup";
  e.start = t0 + 2 * 86400;
  e.end = t0 + 2 * 86400 + 900;
  e.recurrence = 1;
  e.interval = 2;
  c.events.push_back(e);

  e = ExpectedEvent{};
  e.path = "A/B";
  e.subject = "[e5] nested B inside A";
  e.start = t0;
  e.end = t0 + 60;
  c.events.push_back(e);
  return c;
}

Corpus emptyValuesCorpus() {
  Corpus c;
  c.folders = {"Nothing Inside"};
  ExpectedMessage m;
  m.folder = "Inbox";
  m.time = 1700000000;
  c.messages.push_back(m);  // no subject, no body, no sender, no recipient

  m.subject = "[x1] empty sender and bodies";
  m.recipients = {{"", "noname@example.com", 1}, {"No Address", "", 2}};
  c.messages.push_back(m);

  m = ExpectedMessage{};
  m.folder = "Sent Items";
  m.subject = "[x2] only a subject";
  m.senderName = "Name Only";
  m.time = 1700003600;
  c.messages.push_back(m);

  ExpectedEvent e;
  e.path = "Calendar";
  e.subject = "[x3] bare event";
  e.start = 1700006400;
  e.end = 1700010000;
  e.attendees = {{"", "attendee@example.com", 1}};
  c.events.push_back(e);
  return c;
}

Corpus generatedCorpus(int messages, int folders) {
  Corpus c;
  c.messages.reserve(static_cast<size_t>(messages));
  for (int i = 0; i < messages; ++i) {
    ExpectedMessage m;
    m.folder = "Folder " + std::to_string(i % folders);
    m.subject = "[g" + std::to_string(i) + "] generated message";
    m.plain = "Body of message " + std::to_string(i) + ".";
    m.senderName = "Gen Sender";
    m.senderAddress = "gen@example.com";
    m.time = 1600000000 + i;
    m.recipients = {{"Rcpt " + std::to_string(i % 7), "r@example.com", 1}};
    if (i % 50 == 0) {
      m.attachments = {{"a" + std::to_string(i) + ".bin", fillerBytes(200 + i % 3000, i)}};
    }
    c.messages.push_back(std::move(m));
  }
  return c;
}

}  // namespace reader_test
