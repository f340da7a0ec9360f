// A mailbox described as data, written through the exported C interface,
// and kept so that what the readers recover can be compared with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reader_test {

struct ExpectedRecipient {
  std::string name;
  std::string address;
  int type = 1;  // 1 To, 2 Cc, 3 Bcc
};

struct ExpectedAttachment {
  std::string name;
  std::string data;
};

struct ExpectedMessage {
  std::string folder;  // top-level folder name, not split
  std::string subject;
  std::string plain;
  std::string html;
  std::string senderName;
  std::string senderAddress;
  int64_t time = 0;  // seconds since 1970
  std::vector<ExpectedRecipient> recipients;
  std::vector<ExpectedAttachment> attachments;
};

struct ExpectedAttendee {
  std::string name;
  std::string address;
  int type = 1;
};

struct ExpectedEvent {
  std::string path;  // folder path, split at "/"
  std::string subject;
  std::string body;
  std::string location;
  int64_t start = 0;
  int64_t end = 0;
  bool allDay = false;
  int busyStatus = 2;
  int meetingStatus = 0;
  std::string organizerName;
  std::string organizerAddress;
  std::vector<ExpectedAttendee> attendees;
  int recurrence = 0;  // 0 none, 1 daily, 2 weekly
  int interval = 1;
  int weekdays = 0;
};

struct Corpus {
  std::vector<std::string> folders;  // created with pstw_create_folder first
  std::vector<ExpectedMessage> messages;
  std::vector<ExpectedEvent> events;
};

// Writes the corpus to path through the C interface; false on any failure.
bool writeCorpus(const Corpus& corpus, const std::string& path);

// The small corpus: nested folders, Unicode subjects and names, bodies from
// empty to several MB, To, Cc and Bcc, attachments from 1 byte to several MB,
// events with all their fields.
Corpus smallCorpus();
// Empty values wherever the interface takes them: an empty subject, empty
// bodies, an empty sender, recipients and attendees without a name or an
// address, an event without location or body; an empty folder.
Corpus emptyValuesCorpus();
// messages messages spread over folders top-level folders.
Corpus generatedCorpus(int messages, int folders);

// Deterministic filler bytes and text.
std::string fillerBytes(size_t size, uint32_t seed);
std::string fillerText(size_t size, uint32_t seed);

}  // namespace reader_test
