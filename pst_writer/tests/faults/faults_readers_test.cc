// Faults that only the readers show: folders without a name (readpst stopped
// at the first and lost every folder after it), event paths without a folder
// name in them and empty attachments (dropped from their mail). Every file
// is read by every reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "folderwell/pstw.h"
#include "every_reader.h"
#include "recovered.h"
#include "test_support.h"

namespace fs = std::filesystem;
using messaging_test::TempFolder;
using reader_test::Recovered;
using reader_test::RecoveredItem;

namespace {

class FaultReaders : public ::testing::Test {
 protected:
  // Checks the file and reads it back with every reader (readpst writing one
  // file per item).
  void readBack(const std::string& pst) {
    reader_test::readWithEveryReader(pst, folder_.path(), readings_);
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

  // Each reader's output with its name.
  std::vector<std::pair<const char*, const Recovered*>> readers() const {
    return {{"pffexport", &readings_.pff},
            {"readpst", &readings_.readpst},
            {"pst-extractor", &readings_.js}};
  }

  TempFolder folder_;
  reader_test::Readings readings_;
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

  for (const auto& [reader, recovered] : readers()) {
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

  for (const auto& [reader, recovered] : readers()) {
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
  // included, and so does pst-extractor; readpst writes no file and no
  // MIME part for an attachment without bytes, whoever wrote it, so from it
  // only the mails and their other attachments come back.
  for (const auto& [reader, recovered] : readers()) {
    const bool pff = recovered != &readings_.readpst;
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
