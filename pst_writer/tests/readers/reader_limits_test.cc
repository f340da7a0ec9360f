// What the independent readers give back where the file is written as the
// format requires but a reader reads less of it: the limits that pstw.h
// tells a caller. Each table holds what each reader gives today; a reader
// that comes to read more fails its case, and the table and pstw.h are then
// brought up to date together.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "corpus.h"
#include "every_reader.h"

namespace fs = std::filesystem;
using namespace reader_test;

namespace {

constexpr int64_t kTime = 1700000000;

ExpectedMessage limitMessage(const std::string& tag) {
  ExpectedMessage m;
  m.folder = "Limits";
  m.subject = "[" + tag + "] reader limits";
  m.plain = "a mail at a reader's limit";
  m.senderName = "Ann Sender";
  m.senderAddress = "ann@example.com";
  m.time = kTime;
  return m;
}

const RecoveredItem* itemTagged(const Recovered& recovered, const std::string& tag) {
  const auto it = std::find_if(
      recovered.items.begin(), recovered.items.end(),
      [&](const RecoveredItem& item) { return tagIn(item.subject) == "[" + tag + "]"; });
  return it == recovered.items.end() ? nullptr : &*it;
}

// A mail's subnodes are its attachments, its attachment table and its
// recipient table. One subnode block holds 340 entries; beyond that the tree
// has two levels, and readpst (which reads one level) gives no attachment.
struct SubnodeCase {
  const char* tag;
  int attachments;
  bool recipient;
  // Attachments each reader gives back.
  size_t pffexport;
  size_t readpst;
  size_t pstExtractor;
};

const SubnodeCase kSubnodeCases[] = {
    {"s338", 338, false, 338, 338, 338},  // 339 subnodes
    {"s338r", 338, true, 338, 338, 338},  // 340: one block, full
    {"s339", 339, false, 339, 339, 339},  // 340
    {"s339r", 339, true, 339, 0, 339},    // 341: two levels
    {"s340", 340, false, 340, 0, 340},    // 341
    {"s340r", 340, true, 340, 0, 340},    // 342
};

TEST(ReaderLimits, AttachmentsOfAMailBeyondOneSubnodeBlock) {
  Corpus corpus;
  corpus.folders = {"Limits"};
  for (const SubnodeCase& c : kSubnodeCases) {
    ExpectedMessage m = limitMessage(c.tag);
    if (c.recipient) m.recipients = {{"Bob To", "bob@example.com", 1}};
    for (int i = 0; i < c.attachments; ++i) {
      const std::string number = std::to_string(1000 + i).substr(1);
      m.attachments.push_back({"file" + number + ".bin", "data of attachment " + number});
    }
    corpus.messages.push_back(std::move(m));
  }
  ReaderFolder folder;
  const fs::path pst = folder.path() / "subnodes.pst";
  ASSERT_TRUE(writeCorpus(corpus, pst.string()));
  Readings readings;
  readWithEveryReader(pst, folder.path(), readings, false);
  EXPECT_EQ(lspstItems(readings.lspst), corpus.messages.size());

  const struct {
    const char* name;
    const Recovered* recovered;
    size_t SubnodeCase::*expected;
  } readers[] = {{"pffexport", &readings.pff, &SubnodeCase::pffexport},
                 {"readpst", &readings.readpst, &SubnodeCase::readpst},
                 {"pst-extractor", &readings.js, &SubnodeCase::pstExtractor}};
  for (const SubnodeCase& c : kSubnodeCases) {
    const ExpectedMessage& written = *std::find_if(
        corpus.messages.begin(), corpus.messages.end(), [&](const ExpectedMessage& m) {
          return tagIn(m.subject) == "[" + std::string(c.tag) + "]";
        });
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " " + c.tag);
      const RecoveredItem* item = itemTagged(*reader.recovered, c.tag);
      ASSERT_NE(item, nullptr) << "the mail itself is lost";
      EXPECT_EQ(item->attachments.size(), c.*reader.expected);
      // What a reader gives, it gives whole.
      for (const ExpectedAttachment& a : written.attachments) {
        const auto found = item->attachments.find(a.name);
        if (found != item->attachments.end()) EXPECT_EQ(found->second, a.data) << a.name;
      }
    }
    // Where the tree holds the recipient table, the readers of the table
    // find the recipient.
    for (const Recovered* r : {&readings.pff, &readings.js}) {
      const RecoveredItem* item = itemTagged(*r, c.tag);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->recipients.size(), c.recipient ? 1u : 0u) << c.tag;
    }
  }
}

// Texts over 1,790 UTF-16 units (3,580 bytes, the largest heap allocation)
// are kept in a subnode of the recipient table or the attachment object.
enum class Field { kRecipientName, kRecipientAddress, kAttachmentName };
enum class Outcome {
  kWhole,      // the reader gives the text exactly
  kEmpty,      // the reader gives the item without the text
  kUnchecked,  // the reader's output does not show the text (readpst's To
               // line is the mail's own display line, not the table)
};

struct NameCase {
  const char* tag;
  Field field;
  int units;
  Outcome pffexport;
  Outcome readpst;
  Outcome pstExtractor;
};

// pffexport writes each attachment as a file named after it, so a name that
// long is refused by the file system and its attachment is not in the
// export tree: kEmpty there says nothing about the reader.
const NameCase kNameCases[] = {
    {"rn1790", Field::kRecipientName, 1790, Outcome::kWhole, Outcome::kUnchecked, Outcome::kWhole},
    {"rn1791", Field::kRecipientName, 1791, Outcome::kWhole, Outcome::kUnchecked, Outcome::kEmpty},
    {"ra1790", Field::kRecipientAddress, 1790, Outcome::kWhole, Outcome::kUnchecked,
     Outcome::kWhole},
    {"ra1791", Field::kRecipientAddress, 1791, Outcome::kWhole, Outcome::kUnchecked,
     Outcome::kEmpty},
    {"an1790", Field::kAttachmentName, 1790, Outcome::kEmpty, Outcome::kWhole, Outcome::kWhole},
    {"an1791", Field::kAttachmentName, 1791, Outcome::kEmpty, Outcome::kEmpty, Outcome::kWhole},
};

void expectName(const NameCase& c, Outcome outcome, const RecoveredItem& item,
                const std::string& text) {
  if (outcome == Outcome::kUnchecked) return;
  if (c.field == Field::kAttachmentName) {
    const bool named = item.attachments.count(text) == 1;
    EXPECT_EQ(named, outcome == Outcome::kWhole);
    if (named) EXPECT_EQ(item.attachments.at(text), "attachment bytes");
    return;
  }
  ASSERT_EQ(item.recipients.size(), 1u);
  const RecoveredRecipient& r = item.recipients[0];
  const std::string& got = c.field == Field::kRecipientName ? r.name : r.address;
  EXPECT_EQ(got, outcome == Outcome::kWhole ? text : std::string()) << "length " << got.size();
  // The other half of the recipient stays whole.
  EXPECT_EQ(c.field == Field::kRecipientName ? r.address : r.name,
            c.field == Field::kRecipientName ? "bob@example.com" : "Bob To");
}

TEST(ReaderLimits, NamesAroundTheLargestHeapAllocation) {
  Corpus corpus;
  corpus.folders = {"Limits"};
  std::vector<std::string> texts;
  for (const NameCase& c : kNameCases) {
    ExpectedMessage m = limitMessage(c.tag);
    std::string text;
    if (c.field == Field::kRecipientAddress) {
      text = std::string(c.units - 12, 'a') + "@example.com";
    } else if (c.field == Field::kAttachmentName) {
      text = std::string(c.units - 4, 'f') + ".bin";
    } else {
      text = std::string(c.units, 'n');
    }
    m.recipients = {{c.field == Field::kRecipientName ? text : "Bob To",
                     c.field == Field::kRecipientAddress ? text : "bob@example.com", 1}};
    m.attachments = {{c.field == Field::kAttachmentName ? text : "short.bin", "attachment bytes"}};
    texts.push_back(text);
    corpus.messages.push_back(std::move(m));
  }
  ReaderFolder folder;
  const fs::path pst = folder.path() / "names.pst";
  ASSERT_TRUE(writeCorpus(corpus, pst.string()));
  Readings readings;
  // readpst's mbox output carries attachment names as MIME parameters.
  readWithEveryReader(pst, folder.path(), readings, false, true);
  EXPECT_EQ(lspstItems(readings.lspst), corpus.messages.size());
  for (size_t i = 0; i < std::size(kNameCases); ++i) {
    const NameCase& c = kNameCases[i];
    const struct {
      const char* name;
      const Recovered* recovered;
      Outcome outcome;
    } readers[] = {{"pffexport", &readings.pff, c.pffexport},
                   {"readpst", &readings.readpst, c.readpst},
                   {"pst-extractor", &readings.js, c.pstExtractor}};
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " " + c.tag);
      const RecoveredItem* item = itemTagged(*reader.recovered, c.tag);
      ASSERT_NE(item, nullptr) << "the mail itself is lost";
      expectName(c, reader.outcome, *item, texts[i]);
    }
  }
}

}  // namespace
