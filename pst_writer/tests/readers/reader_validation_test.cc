// Files written through the C interface, opened by two independent readers
// (pst-utils' readpst and lspst, pff-tools' pffinfo and pffexport) run as
// black boxes: every folder and item comes back, with its subject, bodies,
// recipients, attachment bytes and event times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "corpus.h"
#include "pst_checker.h"
#include "recovered.h"

namespace fs = std::filesystem;
using namespace reader_test;

namespace {

class ReaderValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers write tens of thousands of small files: in memory when the
    // machine has a memory file system, as it is far quicker there.
    const fs::path shm = "/dev/shm";
    const fs::path base =
        fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
    dir_ = base / ("folderwell-readers-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs every reader over the file; fills what pffexport and readpst give.
  // readpst writes one file per item (-S) or, much faster for large files,
  // one mbox file per folder. It runs as one process (-j 0): its parallel
  // jobs now and then drop a folder's output on a loaded machine.
  void readBack(const fs::path& pst, Recovered& pff, Recovered& pst2, bool separate = true) {
    const pst_checker::Report report = pst_checker::checkFile(pst.string());
    EXPECT_TRUE(report.ok()) << report.text();

    const fs::path log = dir_ / "log.txt";
    EXPECT_EQ(runCommand("pffinfo '" + pst.string() + "'", log), 0) << readFile(log);
    expectNoReaderError(log);
    EXPECT_EQ(runCommand("lspst '" + pst.string() + "'", log), 0) << readFile(log);
    lspst_ = readFile(log);

    const fs::path base = dir_ / "pff";
    EXPECT_EQ(
        runCommand("pffexport -q -f all -m all -t '" + base.string() + "' '" + pst.string() + "'",
                   log),
        0)
        << readFile(log);
    expectNoReaderError(log);
    for (const char* suffix : {".orphans", ".recovered"}) {
      const fs::path extra = base.string() + suffix;
      EXPECT_TRUE(!fs::exists(extra) || fs::is_empty(extra))
          << "pffexport left " << extra << " with items";
    }
    pff = readPffExport(base.string() + ".export");

    const fs::path out = dir_ / "readpst";
    fs::create_directories(out);
    EXPECT_EQ(runCommand(std::string("readpst -j 0 -q ") + (separate ? "-S " : "") + "-D -b -o '" +
                             out.string() + "' '" + pst.string() + "'",
                         log),
              0)
        << readFile(log);
    expectNoReaderError(log);
    pst2 = readReadpst(out);
  }

  // Writes the corpus through the C interface into dir_/name and reads it
  // back with every reader.
  void writeAndReadBack(const Corpus& corpus, const std::string& name, Recovered& pff,
                        Recovered& rp, bool separate = true) {
    const fs::path pst = dir_ / name;
    ASSERT_TRUE(writeCorpus(corpus, pst.string()));
    readBack(pst, pff, rp, separate);
  }

  static void expectNoReaderError(const fs::path& log) {
    const std::string text = readFile(log);
    for (const char* word : {"Unable", "unable", "rror", "corrupt", "mismatch"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << "reader reported: " << text;
    }
  }

  fs::path dir_;
  std::string lspst_;
};

std::string pffTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%b %d, %Y %H:%M:%S", &tm);
  return std::string(buf) + ".000000000 UTC";
}

std::string icalTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Items are told apart by the "[tag]" that opens every subject of a corpus.
std::string tagOf(const std::string& subject) { return subject.substr(0, subject.find(']') + 1); }

std::map<std::string, const RecoveredItem*> bySubject(const Recovered& r) {
  std::map<std::string, const RecoveredItem*> out;
  for (const RecoveredItem& item : r.items) out[tagOf(item.subject)] = &item;
  return out;
}

// Equality of possibly large texts, reported by the first differing offset.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "lengths " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << ": got \"" << actual.substr(at, 40) << "\", expected \""
         << expected.substr(at, 40) << "\"";
}

// pffexport (20180714) turns each character outside the basic plane into
// another one of the same UTF-8 length; those characters are compared by
// place only.
::testing::AssertionResult samePffText(const std::string& actual, const std::string& expected) {
  if (actual.size() == expected.size()) {
    bool same = true;
    for (size_t i = 0; i < expected.size() && same; ++i) {
      if (static_cast<unsigned char>(expected[i]) >= 0xF0 && i + 3 < expected.size() &&
          static_cast<unsigned char>(actual[i]) >= 0xF0) {
        i += 3;
        continue;
      }
      same = actual[i] == expected[i];
    }
    if (same) return ::testing::AssertionSuccess();
  }
  return sameText(actual, expected);
}

std::string pffRecipientType(int type) { return type == 2 ? "CC" : type == 3 ? "BCC" : "To"; }

void compareMessage(const ExpectedMessage& m, const RecoveredItem* pff, const RecoveredItem* rp,
                    bool detailed) {
  SCOPED_TRACE(m.subject);
  ASSERT_NE(pff, nullptr) << "pffexport lost the message";
  ASSERT_NE(rp, nullptr) << "readpst lost the message";
  EXPECT_FALSE(pff->isEvent);
  if (m.folder.find('/') == std::string::npos) {
    EXPECT_TRUE(samePffText(pff->folder, m.folder));
    EXPECT_EQ(rp->folder, m.folder);
  }
  EXPECT_TRUE(samePffText(pff->subject, m.subject));
  EXPECT_TRUE(sameText(rp->subject, m.subject));
  EXPECT_TRUE(samePffText(pff->plain, m.plain));
  EXPECT_TRUE(sameText(rp->plain, m.plain));
  if (!m.html.empty()) {
    EXPECT_TRUE(samePffText(pff->html, m.html));
    EXPECT_TRUE(sameText(rp->html, m.html));
  }
  // pffexport leaves out a field whose value is empty.
  const auto field = [&](const char* name) {
    const auto it = pff->fields.find(name);
    return it == pff->fields.end() ? std::string() : it->second;
  };
  EXPECT_EQ(field("Sender name"), m.senderName);
  EXPECT_EQ(field("Sender email address"), m.senderAddress);
  EXPECT_EQ(pff->fields.at("Client submit time"), pffTime(m.time));
  EXPECT_EQ(pff->fields.at("Delivery time"), pffTime(m.time));
  ASSERT_EQ(pff->recipients.size(), m.recipients.size());
  for (size_t i = 0; i < m.recipients.size(); ++i) {
    EXPECT_EQ(pff->recipients[i].name, m.recipients[i].name);
    EXPECT_EQ(pff->recipients[i].address, m.recipients[i].address);
    EXPECT_EQ(pff->recipients[i].type, pffRecipientType(m.recipients[i].type));
  }
  if (detailed) {
    const char* headers[] = {"to", "cc", "x-libpst-forensic-bcc"};
    for (const ExpectedRecipient& r : m.recipients) {
      const auto it = rp->fields.find(headers[(r.type >= 1 && r.type <= 3) ? r.type - 1 : 0]);
      ASSERT_NE(it, rp->fields.end()) << "readpst lost recipient " << r.name;
      EXPECT_NE(it->second.find(r.name), std::string::npos) << it->second;
    }
  }
  ASSERT_EQ(pff->attachments.size(), m.attachments.size());
  ASSERT_EQ(rp->attachments.size(), m.attachments.size());
  for (const ExpectedAttachment& a : m.attachments) {
    ASSERT_EQ(pff->attachments.count(a.name), 1u) << "pffexport lost attachment " << a.name;
    EXPECT_TRUE(sameText(pff->attachments.at(a.name), a.data)) << a.name;
    ASSERT_EQ(rp->attachments.count(a.name), 1u) << "readpst lost attachment " << a.name;
    EXPECT_TRUE(sameText(rp->attachments.at(a.name), a.data)) << a.name;
  }
}

void compareEvent(const ExpectedEvent& e, const RecoveredItem* pff, const RecoveredItem* rp) {
  SCOPED_TRACE(e.subject);
  ASSERT_NE(pff, nullptr) << "pffexport lost the event";
  ASSERT_NE(rp, nullptr) << "readpst lost the event";
  EXPECT_TRUE(pff->isEvent);
  EXPECT_TRUE(rp->isEvent);
  const std::string leaf = e.path.substr(e.path.rfind('/') + 1);
  EXPECT_EQ(pff->folder, leaf);
  EXPECT_EQ(rp->folder, leaf);
  EXPECT_TRUE(samePffText(pff->subject, e.subject));
  EXPECT_TRUE(sameText(rp->subject, e.subject));
  EXPECT_EQ(pff->fields.at("Start time"), pffTime(e.start));
  EXPECT_EQ(pff->fields.at("End time"), pffTime(e.end));
  const int64_t minutes = (e.end - e.start) / 60;
  EXPECT_EQ(pff->fields.at("Duration"),
            std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
  if (!e.location.empty()) {
    EXPECT_EQ(pff->fields.at("Location"), e.location);
    EXPECT_EQ(rp->fields.at("LOCATION"), e.location);
  }
  EXPECT_EQ(rp->fields.at("DTSTART;VALUE=DATE-TIME"), icalTime(e.start));
  EXPECT_EQ(rp->fields.at("DTEND;VALUE=DATE-TIME"), icalTime(e.end));
  if (e.recurrence != 0) {
    ASSERT_EQ(rp->fields.count("RRULE"), 1u) << "readpst found no recurrence";
    const std::string& rule = rp->fields.at("RRULE");
    EXPECT_NE(rule.find(e.recurrence == 1 ? "FREQ=DAILY" : "FREQ=WEEKLY"), std::string::npos)
        << rule;
    if (e.interval > 1) {
      EXPECT_NE(rule.find("INTERVAL=" + std::to_string(e.interval)), std::string::npos) << rule;
    }
  } else {
    EXPECT_EQ(rp->fields.count("RRULE"), 0u);
  }
  ASSERT_EQ(pff->recipients.size(), e.attendees.size());
  for (size_t i = 0; i < e.attendees.size(); ++i) {
    EXPECT_EQ(pff->recipients[i].name, e.attendees[i].name);
    EXPECT_EQ(pff->recipients[i].address, e.attendees[i].address);
  }
}

void compareCorpus(const Corpus& corpus, const Recovered& pff, const Recovered& rp, bool detailed) {
  EXPECT_EQ(pff.items.size(), corpus.messages.size() + corpus.events.size());
  EXPECT_EQ(rp.items.size(), corpus.messages.size() + corpus.events.size());
  const auto pffItems = bySubject(pff);
  const auto rpItems = bySubject(rp);
  auto find = [](const auto& map, const std::string& subject) -> const RecoveredItem* {
    auto it = map.find(subject);
    return it == map.end() ? nullptr : it->second;
  };
  for (const ExpectedMessage& m : corpus.messages) {
    compareMessage(m, find(pffItems, tagOf(m.subject)), find(rpItems, tagOf(m.subject)), detailed);
  }
  for (const ExpectedEvent& e : corpus.events) {
    compareEvent(e, find(pffItems, tagOf(e.subject)), find(rpItems, tagOf(e.subject)));
  }
}

TEST_F(ReaderValidation, SmallCorpusComesBackFromBothReaders) {
  const Corpus corpus = smallCorpus();
  Recovered pff;
  Recovered rp;
  writeAndReadBack(corpus, "small.pst", pff, rp);
  compareCorpus(corpus, pff, rp, true);

  // Every folder, nested ones included, once each; the folder literally
  // named A/B and the folder B inside A are two folders.
  for (const char* name : {"Inbox", "Projects", "Archiv Ünïcødé 📁", "Calendar", "Work", "Meetings",
                           "Sent Items", "Outbox", "Drafts", "Deleted Items"}) {
    EXPECT_EQ(std::count_if(pff.folders.begin(), pff.folders.end(),
                            [&](const std::string& f) {
                              return samePffText(fs::path(f).filename().string(), name);
                            }),
              1)
        << name;
  }
  EXPECT_NE(std::find(pff.folders.begin(), pff.folders.end(), "Work/Meetings"), pff.folders.end());
  const RecoveredItem* nested = bySubject(pff).at("[e5]");
  const RecoveredItem* slash = bySubject(pff).at("[m6]");
  EXPECT_EQ(nested->folder, "B");
  EXPECT_NE(slash->folder, "B");
  EXPECT_NE(lspst_.find("Folder \"A/B\""), std::string::npos) << lspst_;
  // The all-day flag, as lspst reports it.
  for (const ExpectedEvent& e : corpus.events) {
    const size_t line = lspst_.find("SUMMARY: " + e.subject);
    ASSERT_NE(line, std::string::npos) << e.subject;
    const std::string text = lspst_.substr(line, lspst_.find('\n', line) - line);
    EXPECT_NE(text.find(e.allDay ? "ALL DAY: Yes" : "ALL DAY: No"), std::string::npos) << text;
  }
}

TEST_F(ReaderValidation, EmptyWriterGivesAFileBothReadersOpen) {
  const fs::path pst = dir_ / "empty.pst";
  ASSERT_TRUE(writeCorpus(Corpus{}, pst.string()));
  EXPECT_EQ(fs::file_size(pst), 262144u);
  Recovered pff;
  Recovered rp;
  readBack(pst, pff, rp);
  EXPECT_TRUE(pff.items.empty());
  EXPECT_TRUE(rp.items.empty());
  for (const char* name : {"Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"}) {
    EXPECT_NE(std::find(pff.folders.begin(), pff.folders.end(), name), pff.folders.end()) << name;
  }
}

// Empty values take no heap allocation (HNID 0): the checker's layout rules
// hold and both readers give every item back with its empty fields empty.
TEST_F(ReaderValidation, EmptyValuesPassTheLayoutRulesAndComeBack) {
  const Corpus corpus = emptyValuesCorpus();
  Recovered pff;
  Recovered rp;
  writeAndReadBack(corpus, "empty_values.pst", pff, rp);
  compareCorpus(corpus, pff, rp, false);
  EXPECT_NE(std::find(pff.folders.begin(), pff.folders.end(), "Nothing Inside"), pff.folders.end());
}

TEST_F(ReaderValidation, GeneratedMailboxOfTwentyThousandMessagesComesBack) {
  const Corpus corpus = generatedCorpus(20000, 200);
  Recovered pff;
  Recovered rp;
  writeAndReadBack(corpus, "generated.pst", pff, rp, false);
  compareCorpus(corpus, pff, rp, false);
  std::set<std::string> folders;
  for (const std::string& f : pff.folders) folders.insert(fs::path(f).filename().string());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(folders.count("Folder " + std::to_string(i)), 1u) << i;
  }
}

}  // namespace
