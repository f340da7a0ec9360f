// An attachment too large for the file, through the exported interface:
// refused with its cause, and nothing of its mail written. It needs 4 GiB of
// memory for a moment, so it runs alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "../ndb/reserved_pages.h"
#include "api/record_handles.h"
#include "failure_text.h"
#include "folderwell/pstw.h"
#include "pst_checker.h"
#include "test_support.h"

using messaging_test::addMessage;
using messaging_test::failedWith;
using messaging_test::TempFolder;

namespace {

// An attachment of 4 GiB or more cannot be held by the data tree (its size
// field is 32 bits): the whole mail is refused with that cause before any of
// it is written, and the writer goes on. The caller's bytes are reserved
// pages that are never touched; the record's copy takes 4 GiB of memory for
// a moment, the file none of it.
TEST(LargeAttachment, AnAttachmentOf4GiBLosesTheMailWithItsCauseBeforeAnythingIsWritten) {
  const size_t fourGiB = size_t{1} << 32;
  const pst_writer::ndb::testing::ReservedPages pages(fourGiB);
  ASSERT_NE(pages.data(), nullptr);
  TempFolder folder;
  const std::string path = folder.file("huge.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  const uint64_t before = addMessage(writer, "Inbox", "before");
  ASSERT_NE(before, 0u);

  pstw_message message = pstw_create_message();
  pstw_message_set_subject(message, "a disc image");
  pstw_message_add_attachment(message, "notes.txt", "abc", 3);
  pstw_message_add_attachment(message, "disc.iso", pages.data(), fourGiB);
  pst_writer::MessageRecord* record = pst_writer::api::messageOf(message);
  if (record->attachments.size() != 2) {
    pstw_destroy_message(message);
    pstw_destroy_writer(writer);
    GTEST_SKIP() << "no memory for the record's 4 GiB copy";
  }
  EXPECT_EQ(pstw_writer_add_message(writer, "Inbox", message), 0u);
  EXPECT_TRUE(failedWith("Serialization failed for message: "));
  const std::string cause =
      "attachment 1 of 4294967296 bytes is too large: an attachment holds at most 4294967295 "
      "bytes (4 GiB - 1); nothing of the mail is written";
  EXPECT_TRUE(failedWith(cause + " (the attachment's name: \"disc.iso\")"));
  // The cause comes first whatever the name: a long one is cut after 256
  // bytes, at a character's start, and "..." says so.
  std::string wide = "x";
  for (int i = 1; i < 5000; ++i) wide += "\xC3\xA6";  // two bytes each
  const struct {
    std::string name;
    std::string shown;
  } names[] = {{"", "\"\")"},
               {std::string(4096, 'n'), "\"" + std::string(256, 'n') + "\"...)"},
               {wide, "\"" + wide.substr(0, 255) + "\"...)"}};
  for (const auto& c : names) {
    record->attachments[1].filename = c.name;
    EXPECT_EQ(pstw_writer_add_message(writer, "Inbox", message), 0u) << c.name.size();
    EXPECT_TRUE(failedWith(cause)) << c.name.size();
    EXPECT_TRUE(failedWith("(the attachment's name: " + c.shown)) << c.name.size();
  }
  pstw_destroy_message(message);

  // Nothing of the refused mail was taken: not even its item id.
  EXPECT_EQ(addMessage(writer, "Inbox", "after"), before + 1);
  EXPECT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  const pst_checker::Report report = pst_checker::checkFile(path);
  EXPECT_TRUE(report.ok()) << report.text();
  EXPECT_LT(std::filesystem::file_size(path), uint64_t{1} << 20);
}

}  // namespace
