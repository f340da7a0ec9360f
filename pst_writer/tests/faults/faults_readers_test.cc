// Faults that only the readers show: folders without a name (readpst stopped
// at the first and lost every folder after it), event paths without a folder
// name in them and empty attachments (dropped from their mail); heaps whose
// page map began at an odd offset (readpst and lspst crashed), subjects
// without Outlook's prefix header (pffexport lost their first letters), an
// empty string stream in the name-to-ID map, a mail folder that one event
// made a calendar, and the header's allocation map fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "every_reader.h"
#include "folderwell/pstw.h"
#include "ltp_decoder.h"
#include "pst_checker.h"
#include "recovered.h"
#include "test_support.h"

namespace fs = std::filesystem;
using messaging_test::addEvent;
using messaging_test::TempFolder;
using reader_test::Recovered;
using reader_test::RecoveredItem;

namespace {

class FaultReaders : public ::testing::Test {
 protected:
  // Checks the file and reads it back with every reader (readpst writing one
  // file per item); the checks below look at pffexport's and readpst's.
  void readBack(const std::string& pst) {
    reader_test::readWithEveryReader(pst, folder_.path(), readings_);
    pff_ = readings_.pff;
    readpst_ = readings_.readpst;
  }

  // The items of each reader that writes them out, by the reader's name.
  std::vector<std::pair<const char*, const Recovered*>> everyReading() const {
    return {{"pffexport", &pff_}, {"readpst", &readpst_}, {"pst-extractor", &readings_.js}};
  }

  static std::vector<const RecoveredItem*> inFolder(const Recovered& recovered,
                                                    const std::string& folder) {
    std::vector<const RecoveredItem*> items;
    for (const RecoveredItem& item : recovered.items) {
      if (item.folder == folder) items.push_back(&item);
    }
    return items;
  }

  static bool hasSubject(const std::vector<const RecoveredItem*>& items, const std::string& s) {
    return std::any_of(items.begin(), items.end(),
                       [&](const RecoveredItem* item) { return item->subject == s; });
  }

  TempFolder folder_;
  reader_test::Readings readings_;  // every reader's, pst-extractor's included
  Recovered pff_;
  Recovered readpst_;
};

TEST_F(FaultReaders, FoldersWithoutANameAreShownAndTheFoldersAfterThemKept) {
  const std::string pst = folder_.file("unnamed.pst");
  pstw_writer writer = pstw_create_writer(pst.c_str());
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(pstw_add_message_simple(writer, "Before", "before", "b"), 0u);
  // A null name is the empty name: the mail for "" lands in that folder.
  ASSERT_NE(pstw_create_folder(writer, nullptr), 0u);
  ASSERT_NE(pstw_add_message_simple(writer, "", "unnamed", "u"), 0u);
  ASSERT_NE(pstw_add_message_simple(writer, "After", "after", "a"), 0u);
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  readBack(pst);

  for (const Recovered* recovered : {&pff_, &readpst_}) {
    const char* reader = recovered == &pff_ ? "pffexport" : "readpst";
    EXPECT_TRUE(hasSubject(inFolder(*recovered, "Before"), "before")) << reader;
    EXPECT_TRUE(hasSubject(inFolder(*recovered, "After"), "after")) << reader;
    EXPECT_TRUE(hasSubject(inFolder(*recovered, "Unnamed Folder"), "unnamed")) << reader;
  }
}

TEST_F(FaultReaders, EventPathsWithoutAFolderNameGoToTheCalendar) {
  const std::string pst = folder_.file("paths.pst");
  pstw_writer writer = pstw_create_writer(pst.c_str());
  ASSERT_NE(writer, nullptr);
  const char* paths[] = {nullptr, "", "/", "///", "Calendar/"};
  for (const char* path : paths) {
    pstw_event event = pstw_create_event();
    const std::string subject = std::string("path [") + (path == nullptr ? "null" : path) + "]";
    pstw_event_set_subject(event, subject.c_str());
    pstw_event_set_start_time(event, 1700000000);
    pstw_event_set_end_time(event, 1700003600);
    EXPECT_NE(pstw_writer_add_event(writer, path, event), 0u) << subject;
    pstw_destroy_event(event);
  }
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  readBack(pst);

  for (const Recovered* recovered : {&pff_, &readpst_}) {
    const char* reader = recovered == &pff_ ? "pffexport" : "readpst";
    const auto calendar = inFolder(*recovered, "Calendar");
    EXPECT_EQ(calendar.size(), std::size(paths)) << reader;
    for (const char* path : paths) {
      const std::string subject = std::string("path [") + (path == nullptr ? "null" : path) + "]";
      EXPECT_TRUE(hasSubject(calendar, subject)) << reader << ": " << subject;
    }
  }
}

TEST_F(FaultReaders, AnEmptyAttachmentKeepsItsNameAndItsMail) {
  const std::string pst = folder_.file("empty-attachment.pst");
  pstw_writer writer = pstw_create_writer(pst.c_str());
  ASSERT_NE(writer, nullptr);
  pstw_message message = pstw_create_message();
  pstw_message_set_subject(message, "with an empty file");
  pstw_message_set_body_plain(message, "see the files");
  pstw_message_add_attachment(message, "empty.txt", nullptr, 0);
  pstw_message_add_attachment(message, "abc.txt", "abc", 3);
  ASSERT_NE(pstw_writer_add_message(writer, "Inbox", message), 0u);
  pstw_message only = pstw_create_message();
  pstw_message_set_subject(only, "only an empty file");
  pstw_message_add_attachment(only, "nothing.bin", "", 0);
  ASSERT_NE(pstw_writer_add_message(writer, "Inbox", only), 0u);
  pstw_destroy_message(message);
  pstw_destroy_message(only);
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  readBack(pst);

  // pffexport writes every attachment as a file of its own, the empty ones
  // included; readpst writes no file and no MIME part for an attachment
  // without bytes, whoever wrote it, so from it only the mails and their
  // other attachments come back.
  for (const Recovered* recovered : {&pff_, &readpst_}) {
    const bool pff = recovered == &pff_;
    const char* reader = pff ? "pffexport" : "readpst";
    const auto inbox = inFolder(*recovered, "Inbox");
    ASSERT_EQ(inbox.size(), 2u) << reader;
    for (const RecoveredItem* item : inbox) {
      if (item->subject == "with an empty file") {
        ASSERT_EQ(item->attachments.count("abc.txt"), 1u) << reader;
        EXPECT_EQ(item->attachments.at("abc.txt"), "abc") << reader;
        if (!pff) continue;
        ASSERT_EQ(item->attachments.count("empty.txt"), 1u) << reader;
        EXPECT_EQ(item->attachments.at("empty.txt"), "") << reader;
      } else {
        EXPECT_EQ(item->subject, "only an empty file") << reader;
        if (!pff) continue;
        ASSERT_EQ(item->attachments.count("nothing.bin"), 1u) << reader;
        EXPECT_EQ(item->attachments.at("nothing.bin"), "") << reader;
      }
    }
  }
}

}  // namespace

namespace {

// A writer on a fresh file in the test's folder.
pstw_writer newWriter(const std::string& pst) {
  pstw_writer writer = pstw_create_writer(pst.c_str());
  EXPECT_NE(writer, nullptr);
  return writer;
}

void finish(pstw_writer writer) {
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
}

uint64_t addMail(pstw_writer writer, const char* folder, const std::string& subject,
                 const std::string& body, const char* attachmentName = nullptr,
                 const std::string& attachment = std::string(), bool withAttachment = false) {
  pstw_message message = pstw_create_message();
  pstw_message_set_subject(message, subject.c_str());
  pstw_message_set_body_plain(message, body.c_str());
  if (withAttachment) {
    pstw_message_add_attachment(message, attachmentName, attachment.data(), attachment.size());
  }
  const uint64_t id = pstw_writer_add_message(writer, folder, message);
  pstw_destroy_message(message);
  return id;
}

// The properties of a node's property context, by property ID.
std::map<uint16_t, ltp_test::PcProperty> nodeProperties(const pst_checker::PstImage& image,
                                                        uint32_t nid) {
  const auto data = image.nodeData(nid);
  if (!data) return {};
  ltp_test::Subnodes subnodes;
  for (const auto& s : image.subnodes(nid)) {
    if (auto bytes = image.subnodeData(nid, s.nid)) subnodes[s.nid] = *bytes;
  }
  return ltp_test::decodePc(ltp_test::decodeHeap(*data), subnodes);
}

std::string asciiOf(const ltp_test::Bytes& utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) out.push_back(static_cast<char>(utf16[i]));
  return out;
}

}  // namespace

TEST_F(FaultReaders, AttachmentsWhoseHeapEndsAtAnOddOffsetAreReadWhole) {
  // The attachment object's heap ends at an odd offset, its first two bytes
  // reading 01 01, when 6 x (name length) + (data bytes) = 181: "a.txt"
  // with 151 bytes, an unnamed one ("attachment") with 121. The attachment
  // table of a mail whose only attachment has a 67-character name does too.
  // readpst lost such an item and every later one of its folder, and lspst
  // listed nothing of the whole file.
  struct Case {
    const char* subject;
    const char* name;
    size_t size;
  };
  const std::string longName = std::string(63, 'n') + ".txt";
  const std::vector<Case> cases = {
      {"named", "a.txt", 151}, {"unnamed", nullptr, 121}, {"long name", longName.c_str(), 10}};
  const std::string pst = folder_.file("odd-heaps.pst");
  pstw_writer writer = newWriter(pst);
  for (const Case& c : cases) {
    ASSERT_NE(
        addMail(writer, "Inbox", c.subject, "see the file", c.name, std::string(c.size, 'd'), true),
        0u);
  }
  ASSERT_NE(addMail(writer, "Inbox", "after", "the last mail"), 0u);
  finish(writer);
  readBack(pst);
  const std::string& listing = readings_.lspst;

  for (const auto& [reader, recovered] : everyReading()) {
    const auto inbox = inFolder(*recovered, "Inbox");
    EXPECT_EQ(inbox.size(), cases.size() + 1) << reader;
    EXPECT_TRUE(hasSubject(inbox, "after")) << reader;
    for (const Case& c : cases) {
      const auto it = std::find_if(inbox.begin(), inbox.end(),
                                   [&](const RecoveredItem* i) { return i->subject == c.subject; });
      ASSERT_NE(it, inbox.end()) << reader << ": " << c.subject;
      const std::string name = c.name == nullptr ? "attachment" : c.name;
      ASSERT_EQ((*it)->attachments.count(name), 1u) << reader << ": " << c.subject;
      EXPECT_EQ((*it)->attachments.at(name), std::string(c.size, 'd')) << reader;
    }
  }
  for (const char* subject : {"named", "unnamed", "long name", "after"}) {
    EXPECT_NE(listing.find(subject), std::string::npos) << "lspst: " << subject << "\n" << listing;
  }
}

TEST_F(FaultReaders, SubjectsComeBackExactlyFromEveryReader) {
  // pffexport dropped the first two UTF-8 bytes of a subject that began with
  // a character outside ASCII, for mails and events alike. A subject that
  // itself begins with U+0001 comes back as given.
  const std::vector<std::string> subjects = {"مرحبا", "会議のお知らせ", "Ünïcødé first",
                                             "plain ASCII", "\x01\x05RE: given"};
  const std::string pst = folder_.file("subjects.pst");
  pstw_writer writer = newWriter(pst);
  for (const std::string& subject : subjects) {
    ASSERT_NE(addMail(writer, "Inbox", subject, "body"), 0u) << subject;
    ASSERT_NE(addEvent(writer, "Calendar", subject), 0u) << subject;
  }
  finish(writer);
  readBack(pst);
  const std::string& listing = readings_.lspst;

  for (const auto& [reader, recovered] : everyReading()) {
    for (const char* folder : {"Inbox", "Calendar"}) {
      const auto items = inFolder(*recovered, folder);
      EXPECT_EQ(items.size(), subjects.size()) << reader << " " << folder;
      for (const std::string& subject : subjects) {
        EXPECT_TRUE(hasSubject(items, subject)) << reader << " " << folder << ": " << subject;
      }
    }
  }
  for (const std::string& subject : {subjects[0], subjects[1]}) {
    EXPECT_NE(listing.find(subject), std::string::npos) << "lspst: " << subject;
  }
}

TEST_F(FaultReaders, AFolderKeepsTheClassOfWhatItFirstHeld) {
  // One event filed into the Inbox made it a calendar (IPF.Appointment).
  const std::string pst = folder_.file("classes.pst");
  pstw_writer writer = newWriter(pst);
  ASSERT_NE(addMail(writer, "Inbox", "mail", "body"), 0u);
  ASSERT_NE(addEvent(writer, "Inbox", "event in the Inbox"), 0u);
  ASSERT_NE(addEvent(writer, "Drafts", "first in Drafts"), 0u);
  ASSERT_NE(addMail(writer, "Work", "work mail", "body"), 0u);
  ASSERT_NE(addEvent(writer, "Work", "work event"), 0u);
  ASSERT_NE(pstw_create_folder(writer, "Planned"), 0u);
  ASSERT_NE(addEvent(writer, "Planned", "first"), 0u);
  ASSERT_NE(addMail(writer, "Planned", "then a mail", "body"), 0u);
  ASSERT_NE(pstw_create_folder(writer, "Empty"), 0u);
  finish(writer);
  readBack(pst);

  const auto image = pst_checker::PstImage::load(pst);
  ASSERT_TRUE(image);
  std::map<std::string, std::string> classes;
  for (const pst_checker::NodeInfo& node : image->report().nodes) {
    if ((node.nid & 0x1F) != 0x02) continue;
    const auto props = nodeProperties(*image, node.nid);
    if (props.count(0x3001) == 0 || props.count(0x3613) == 0) continue;
    classes[asciiOf(props.at(0x3001).value)] = asciiOf(props.at(0x3613).value);
  }
  const std::map<std::string, std::string> expected = {
      {"Inbox", "IPF.Note"},          {"Drafts", "IPF.Note"}, {"Work", "IPF.Note"},
      {"Planned", "IPF.Appointment"}, {"Empty", "IPF.Note"},  {"Outbox", "IPF.Note"}};
  for (const auto& [name, cls] : expected) {
    ASSERT_EQ(classes.count(name), 1u) << name;
    EXPECT_EQ(classes.at(name), cls) << name;
  }
  // Mixed folders hold every item: the readers show both kinds.
  for (const auto& [reader, recovered] : everyReading()) {
    EXPECT_TRUE(hasSubject(inFolder(*recovered, "Inbox"), "event in the Inbox")) << reader;
    EXPECT_TRUE(hasSubject(inFolder(*recovered, "Planned"), "then a mail")) << reader;
  }
}

TEST_F(FaultReaders, TheNameMapsStreamsAndTheHeaderAreWrittenAsOutlookWritesThem) {
  // An empty string stream (HNID 0) made a reader refuse every file; the
  // header carried the deprecated fAMapValid 1 and zeros in rgbFM and rgbFP.
  const std::string pst = folder_.file("name-map.pst");
  pstw_writer writer = newWriter(pst);
  ASSERT_NE(addMail(writer, "Inbox", "mail", "body"), 0u);
  finish(writer);
  readBack(pst);

  const auto image = pst_checker::PstImage::load(pst);
  ASSERT_TRUE(image);
  const auto map = nodeProperties(*image, 0x61);
  for (uint16_t id : {0x0002, 0x0003, 0x0004}) {
    ASSERT_EQ(map.count(id), 1u) << id;
    EXPECT_NE(map.at(id).hnid, 0u) << "stream " << id << " is empty";
  }
  // One string name: its length in bytes, then the UTF-16 text.
  const ltp_test::Bytes& strings = map.at(0x0004).value;
  ASSERT_EQ(strings.size(), 20u);
  EXPECT_EQ(ltp_test::le32(strings, 0), 16u);
  EXPECT_EQ(asciiOf(ltp_test::Bytes(strings.begin() + 4, strings.end())), "Keywords");
  // Its record: offset 0 in the string stream, N 1, PS_PUBLIC_STRINGS (2).
  const ltp_test::Bytes& entries = map.at(0x0003).value;
  ASSERT_GE(entries.size(), 8u);
  const size_t last = entries.size() - 8;
  EXPECT_EQ(ltp_test::le32(entries, last), 0u);
  EXPECT_EQ(ltp_test::le16(entries, last + 4), 1 + 2 * 2);

  const std::string bytes = reader_test::readFile(pst);
  ASSERT_GE(bytes.size(), 0x200u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0xF8]), 2) << "fAMapValid";
  for (size_t at = 0x100; at < 0x200; ++at) {
    EXPECT_EQ(static_cast<uint8_t>(bytes[at]), 0xFF) << "rgbFM/rgbFP at " << at;
  }
  EXPECT_NE(readings_.lspst.find("mail"), std::string::npos);
}

TEST_F(FaultReaders, APlainBodyBesideTheHtmlIsWhatEveryReaderShows) {
  // readpst shows a mail's plain body only: a caller that gives HTML alone
  // gets a mail that it shows without a body. With both, every reader shows
  // the plain text (as pstw.h tells callers).
  const std::string pst = folder_.file("bodies.pst");
  pstw_writer writer = newWriter(pst);
  pstw_message both = pstw_create_message();
  pstw_message_set_subject(both, "both");
  pstw_message_set_body_plain(both, "the text");
  pstw_message_set_body_html(both, "<p>the text</p>");
  ASSERT_NE(pstw_writer_add_message(writer, "Inbox", both), 0u);
  pstw_destroy_message(both);
  pstw_message html = pstw_create_message();
  pstw_message_set_subject(html, "html only");
  pstw_message_set_body_html(html, "<p>the text</p>");
  ASSERT_NE(pstw_writer_add_message(writer, "Inbox", html), 0u);
  pstw_destroy_message(html);
  finish(writer);
  readBack(pst);

  for (const auto& [reader, recovered] : everyReading()) {
    const auto inbox = inFolder(*recovered, "Inbox");
    EXPECT_EQ(inbox.size(), 2u) << reader;
    for (const RecoveredItem* item : inbox) {
      if (item->subject == "both") {
        EXPECT_NE(item->plain.find("the text"), std::string::npos) << reader;
      } else {
        EXPECT_EQ(item->subject, "html only") << reader;
        EXPECT_EQ(item->plain.find("the text"), std::string::npos) << reader;
      }
    }
  }
}
