// Files written through the C interface, opened by three independent
// readers (pst-utils' readpst and lspst, pff-tools' pffinfo and pffexport,
// and pst-extractor) run as black boxes: every folder and item comes back,
// with its subject, bodies, recipients, attachment bytes and event times.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "compare.h"
#include "corpus.h"
#include "every_reader.h"

namespace fs = std::filesystem;
using namespace reader_test;

namespace {

class ReaderValidation : public ::testing::Test {
 protected:
  // Writes the corpus through the C interface into the test's folder and
  // reads it back with every reader.
  void writeAndReadBack(const Corpus& corpus, const std::string& name, bool separate = true) {
    const fs::path pst = folder_.path() / name;
    ASSERT_TRUE(writeCorpus(corpus, pst.string()));
    readWithEveryReader(pst, folder_.path(), readings_, separate);
  }

  ReaderFolder folder_;
  Readings readings_;
};

// How often a folder of that name (its last component) appears.
long foldersNamed(const std::vector<std::string>& folders, const std::string& name, bool pff) {
  return std::count_if(folders.begin(), folders.end(), [&](const std::string& f) {
    const std::string leaf = f.substr(f.rfind('/') + 1);
    return pff ? static_cast<bool>(samePffText(fs::path(f).filename().string(), name))
               : leaf == name;
  });
}

TEST_F(ReaderValidation, SmallCorpusComesBackFromEveryReader) {
  const Corpus corpus = smallCorpus();
  writeAndReadBack(corpus, "small.pst");
  // Written again by the same process, the mailbox is the same bytes.
  const fs::path again = folder_.path() / "small_again.pst";
  ASSERT_TRUE(writeCorpus(corpus, again.string()));
  EXPECT_TRUE(readFile(folder_.path() / "small.pst") == readFile(again))
      << "the second file differs";
  compareCorpus(corpus, readings_, true);
  const Recovered& pff = readings_.pff;

  // Every folder, nested ones included, once each; the folder literally
  // named A/B and the folder B inside A are two folders.
  for (const char* name : {"Inbox", "Projects", "Archiv Ünïcødé 📁", "Calendar", "Work", "Meetings",
                           "Sent Items", "Outbox", "Drafts", "Deleted Items"}) {
    EXPECT_EQ(foldersNamed(pff.folders, name, true), 1) << name;
  }
  EXPECT_NE(std::find(pff.folders.begin(), pff.folders.end(), "Work/Meetings"), pff.folders.end());
  // The folder of the item with that tag; "(lost)" when the reader lost it.
  const auto folderOf = [](const Recovered& r, const std::string& tag) -> std::string {
    const auto it = std::find_if(r.items.begin(), r.items.end(), [&](const RecoveredItem& item) {
      return tagIn(item.subject) == tag;
    });
    return it == r.items.end() ? "(lost)" : it->folder;
  };
  EXPECT_EQ(folderOf(pff, "[e5]"), "B");
  const std::string slash = folderOf(pff, "[m6]");
  EXPECT_NE(slash, "B");
  EXPECT_NE(slash, "(lost)");
  EXPECT_EQ(folderOf(readings_.js, "[m6]"), "A/B");
  EXPECT_NE(readings_.lspst.find("Folder \"A/B\""), std::string::npos) << readings_.lspst;
  // The all-day flag, as lspst reports it.
  for (const ExpectedEvent& e : corpus.events) {
    const size_t line = readings_.lspst.find("SUMMARY: " + e.subject);
    ASSERT_NE(line, std::string::npos) << e.subject;
    const std::string text = readings_.lspst.substr(line, readings_.lspst.find('\n', line) - line);
    EXPECT_NE(text.find(e.allDay ? "ALL DAY: Yes" : "ALL DAY: No"), std::string::npos) << text;
  }
}

TEST_F(ReaderValidation, EmptyWriterGivesAFileEveryReaderOpens) {
  const fs::path pst = folder_.path() / "empty.pst";
  ASSERT_TRUE(writeCorpus(Corpus{}, pst.string()));
  EXPECT_EQ(fs::file_size(pst), 262144u);
  readWithEveryReader(pst, folder_.path(), readings_);
  EXPECT_TRUE(readings_.pff.items.empty());
  EXPECT_TRUE(readings_.readpst.items.empty());
  EXPECT_TRUE(readings_.js.items.empty());
  for (const char* name : {"Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"}) {
    EXPECT_NE(std::find(readings_.pff.folders.begin(), readings_.pff.folders.end(), name),
              readings_.pff.folders.end())
        << name;
    EXPECT_EQ(foldersNamed(readings_.js.folders, name, false), 1) << name;
  }
}

// Empty values take no heap allocation (HNID 0): the checker's layout rules
// hold and every reader gives every item back with its empty fields empty.
TEST_F(ReaderValidation, EmptyValuesPassTheLayoutRulesAndComeBack) {
  const Corpus corpus = emptyValuesCorpus();
  writeAndReadBack(corpus, "empty_values.pst");
  compareCorpus(corpus, readings_, false);
  EXPECT_NE(std::find(readings_.pff.folders.begin(), readings_.pff.folders.end(), "Nothing Inside"),
            readings_.pff.folders.end());
  EXPECT_EQ(foldersNamed(readings_.js.folders, "Nothing Inside", false), 1);
}

TEST_F(ReaderValidation, GeneratedMailboxOfTwentyThousandMessagesComesBack) {
  const Corpus corpus = generatedCorpus(20000, 200);
  writeAndReadBack(corpus, "generated.pst", false);
  compareCorpus(corpus, readings_, false);
  std::set<std::string> folders;
  std::set<std::string> jsFolders;
  for (const std::string& f : readings_.pff.folders)
    folders.insert(fs::path(f).filename().string());
  for (const std::string& f : readings_.js.folders) jsFolders.insert(f.substr(f.rfind('/') + 1));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(folders.count("Folder " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(jsFolders.count("Folder " + std::to_string(i)), 1u) << i;
  }
}

// One folder of 3,000 mails: its contents table is past what the writer keeps
// in memory (its row matrix goes to the file block by block while the rows are
// made, its row index spans several heap blocks, most of them waiting in the
// spill file). Every mail comes back; pst-extractor, which walks the contents
// table, gives them in the order they were added.
TEST_F(ReaderValidation, FolderOfThousandsOfMessagesComesBackInOrder) {
  const Corpus corpus = generatedCorpus(3000, 1);
  writeAndReadBack(corpus, "one_folder.pst", false);
  compareCorpus(corpus, readings_, false);
  std::vector<std::string> order;
  for (const RecoveredItem& item : readings_.js.items) order.push_back(tagIn(item.subject));
  ASSERT_EQ(order.size(), corpus.messages.size());
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(order[i], "[g" + std::to_string(i) + "]") << "row " << i;
  }
}

}  // namespace
