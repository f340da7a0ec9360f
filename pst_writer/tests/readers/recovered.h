// What the independent readers recover, read back from their output:
// pffexport's export tree, readpst's separate-file or mbox output and the
// JSON dump of pst-extractor (js/dump.js).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace reader_test {

struct RecoveredRecipient {
  std::string name;
  std::string address;
  std::string type;  // as the reader prints it
};

struct RecoveredItem {
  std::string folder;  // name of the folder (directory) the item lies in
  bool isEvent = false;
  std::string subject;
  std::string plain;
  std::string html;
  bool hasPlain = false;
  bool hasHtml = false;
  std::map<std::string, std::string> fields;  // reader's header lines
  std::vector<RecoveredRecipient> recipients;
  std::map<std::string, std::string> attachments;  // file name -> bytes
};

struct Recovered {
  std::vector<RecoveredItem> items;
  std::vector<std::string> folders;  // every folder directory, relative path
};

std::string readFile(const std::filesystem::path& path);

// pffexport -f all: <base>.export/<folders>/MessageNNNNN/ and AppointmentNNNNN/.
Recovered readPffExport(const std::filesystem::path& exportDir);

// readpst -S: one file per item named by its number, attachments beside it
// as "<number>-<name>"; appointments as iCalendar. Or readpst's default
// output: an "mbox" file per folder, attachments as MIME parts.
Recovered readReadpst(const std::filesystem::path& outDir);

// js/dump.js's JSON: folders as paths joined by "/", each item with its
// texts, recipients (type "1" To, "2" Cc, "3" Bcc), attachments and, in
// fields, "message class", "submit time", "delivery time" and for events
// "start", "end" (milliseconds since 1970), "location", "recurring" and
// "pattern". Unreadable JSON gives no items and a failed test.
Recovered readPstExtractor(const std::string& json);

// Runs a command line through the shell, output to logPath; the exit status.
int runCommand(const std::string& command, const std::filesystem::path& logPath);

}  // namespace reader_test
