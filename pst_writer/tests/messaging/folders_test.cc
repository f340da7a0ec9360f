// The folder bookkeeping of a writer: folder ids, path keys, default
// folders and the nodes of folders and items.
#include <gtest/gtest.h>

#include <stdexcept>

#include "messaging/writer_impl.h"
#include "ndb/ids.h"
#include "records.h"
#include "test_support.h"

using namespace pst_writer;
using messaging_test::TempFolder;

namespace {

class Folders : public ::testing::Test {
 protected:
  Folders() : writer_(folder_.file("f.pst")), impl_(writer_.impl()) {}
  TempFolder folder_;
  PSTWriter writer_;
  PSTWriter::Impl& impl_;
};

TEST_F(Folders, FreshWriterHasTheRootAndTheDefaultFolders) {
  EXPECT_EQ(impl_.rootFolderId, 1u);
  EXPECT_EQ(impl_.folderPaths.at("Root"), 1u);
  EXPECT_EQ(impl_.folderManager.nextId(), 2u);
  EXPECT_TRUE(impl_.folderManager.find(1)->children.empty());
  for (uint32_t nid : {0x202u, 0x242u, 0x282u, 0x2C2u, 0x302u}) {
    ASSERT_TRUE(impl_.nodeDatabase.findNode(nid)) << nid;
    EXPECT_EQ(impl_.nodeDatabase.findNode(nid)->nidParent, 0x122u);
  }
  EXPECT_FALSE(impl_.nodeDatabase.findNode(0x21));
  EXPECT_FALSE(impl_.nodeDatabase.findNode(0x122));
  EXPECT_EQ(impl_.folderNodeIds.at(1), 0x122u);
}

TEST_F(Folders, SameNameTwiceMakesTwoFoldersAndTheKeyNamesTheSecond) {
  const uint64_t first = impl_.createFolder("Projects");
  const uint64_t second = impl_.createFolder("Projects");
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(impl_.folderManager.find(1)->children, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(impl_.folderForMessage("Projects"), 3u);
  EXPECT_NE(impl_.folderNodeIds.at(2), impl_.folderNodeIds.at(3));
  EXPECT_EQ(impl_.folderOrder, (std::vector<uint64_t>{2, 3}));
  const auto node = impl_.nodeDatabase.findNode(impl_.folderNodeIds.at(2));
  ASSERT_TRUE(node);
  EXPECT_EQ(ndb::nidType(node->nid), 0x02u);
  EXPECT_EQ(node->nidParent, 0x122u);
}

TEST_F(Folders, ANameWithASlashAndANestedPathStayTwoFolders) {
  const uint64_t literal = impl_.folderForMessage("A/B");
  const uint64_t nested = impl_.ensureFolderPath({"A", "B"});
  EXPECT_NE(literal, nested);
  EXPECT_EQ(impl_.folderManager.find(literal)->parentId, 1u);
  EXPECT_EQ(impl_.folderManager.find(literal)->name, "A/B");
  const uint64_t a = impl_.folderManager.find(nested)->parentId;
  EXPECT_EQ(impl_.folderManager.find(a)->name, "A");
  EXPECT_EQ(impl_.folderForMessage("A/B"), literal);
  EXPECT_EQ(impl_.ensureFolderPath({"A", "B"}), nested);
  // A backslash is escaped too: "A\" then "B" is not the name "A\/B".
  EXPECT_NE(impl_.folderForMessage("A\\/B"), impl_.ensureFolderPath({"A\\", "B"}));
}

TEST_F(Folders, PathsFindAndCreateFolders) {
  EXPECT_EQ(impl_.ensureFolderPath({}), 1u);
  EXPECT_EQ(impl_.folderManager.size(), 1u);
  const uint64_t meetings = impl_.ensureFolderPath({"Work", "Meetings"});
  EXPECT_EQ(impl_.folderManager.size(), 3u);
  EXPECT_EQ(impl_.ensureFolderPath({"Work", "Meetings"}), meetings);
  EXPECT_EQ(impl_.folderManager.size(), 3u);
  const uint64_t work = impl_.folderManager.find(meetings)->parentId;
  EXPECT_EQ(impl_.nodeDatabase.findNode(impl_.folderNodeIds.at(meetings))->nidParent,
            impl_.folderNodeIds.at(work));
  // Messages and events share folders by name.
  const uint64_t calendar = impl_.ensureFolderPath({"Calendar"});
  EXPECT_EQ(impl_.folderForMessage("Calendar"), calendar);
  // The empty name is a folder of its own, shown under a default name.
  const uint64_t empty = impl_.folderForMessage("");
  EXPECT_EQ(impl_.folderForMessage(""), empty);
  EXPECT_EQ(impl_.folderManager.find(empty)->name, "Unnamed Folder");
}

TEST_F(Folders, FirstTopLevelFolderOfADefaultNameTakesItsNode) {
  const uint64_t inbox = impl_.folderForMessage("Inbox");
  EXPECT_EQ(impl_.folderNodeIds.at(inbox), 0x202u);
  // A second folder of that name is an ordinary folder.
  const uint64_t again = impl_.createFolder("Inbox");
  EXPECT_NE(impl_.folderNodeIds.at(again), 0x202u);
  // Below the root only: Work/Drafts does not take the Drafts node.
  const uint64_t drafts = impl_.ensureFolderPath({"Work", "Drafts"});
  EXPECT_NE(impl_.folderNodeIds.at(drafts), 0x302u);
}

TEST_F(Folders, ItemsAreFiledInOrderWithTheirNodes) {
  MessageRecord m;
  m.subject = "one";
  const uint64_t a = impl_.addMessage(m, "Inbox");
  const uint64_t b = impl_.addMessage(m, "Inbox");
  EventRecord e;
  const uint64_t c = impl_.addEvent(e, {"Calendar"});
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  const uint64_t inbox = impl_.folderForMessage("Inbox");
  const ContentList* list = impl_.contentTables.find(inbox);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->records.size(), 2u);
  EXPECT_EQ(list->records[0].itemId, a);
  EXPECT_EQ(list->records[1].itemId, b);
  const auto node = impl_.nodeDatabase.findNode(list->nids[0]);
  ASSERT_TRUE(node);
  EXPECT_EQ(ndb::nidType(node->nid), 0x04u);
  EXPECT_EQ(node->nidParent, 0x202u);
  EXPECT_NE(node->bidData, 0u);
  EXPECT_EQ(node->bidSub, 0u);  // neither recipients nor attachments
  const uint64_t calendar = impl_.folderForMessage("Calendar");
  EXPECT_EQ(impl_.contentTables.find(calendar)->records[0].kind, kContentAppointment);
}

TEST(FolderManager, RefusesAMissingParentAndASecondRoot) {
  FolderManager manager;
  EXPECT_EQ(manager.createRoot("Root"), 1u);
  EXPECT_THROW(manager.createRoot("Root"), std::logic_error);
  EXPECT_THROW(manager.createFolder(42, "x"), std::invalid_argument);
  EXPECT_EQ(manager.createFolder(1, "x"), 2u);
}

}  // namespace
