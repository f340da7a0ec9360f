// The structure of finished files, read back with the structural checker:
// one node per folder and item, parents that exist, the tables of every
// folder, across thousands of folders and items.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "folderwell/pstw.h"
#include "messaging/row_stream.h"
#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "pst_checker.h"
#include "test_support.h"

using messaging_test::addEvent;
using messaging_test::addMessage;
using messaging_test::TempFolder;

namespace {

TEST(Structure, ThousandsOfFoldersAndItemsKeepTheirNodesApart) {
  TempFolder folder;
  const std::string path = folder.file("many.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  const int kFolders = 2500;
  for (int f = 0; f < kFolders; ++f) {
    ASSERT_NE(pstw_create_folder(writer, ("F" + std::to_string(f)).c_str()), 0u);
  }
  int items = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "F" + std::to_string(i % kFolders);
    ASSERT_NE(addMessage(writer, name.c_str(), "m" + std::to_string(i), i % 100 == 0 ? 9000 : 0),
              0u);
    ++items;
  }
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(addEvent(writer, ("Cal/Sub" + std::to_string(i % 30)).c_str(), "e"), 0u);
    ++items;
  }
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);

  const auto image = pst_checker::PstImage::load(path);
  ASSERT_TRUE(image);
  const pst_checker::Report& report = image->report();
  ASSERT_TRUE(report.ok()) << report.text();
  std::map<uint32_t, pst_checker::NodeInfo> nodes;
  for (const auto& node : report.nodes) {
    EXPECT_TRUE(nodes.emplace(node.nid, node).second) << "NID " << node.nid << " twice";
  }
  int folders = 0;
  int messages = 0;
  for (const auto& [nid, node] : nodes) {
    const uint32_t type = pst_writer::ndb::nidType(nid);
    if (type == pst_writer::ndb::kNidTypeNormalFolder) {
      ++folders;
      EXPECT_NE(node.bidData, 0u) << nid;
      for (uint32_t table : {0x0Du, 0x0Eu, 0x0Fu}) {
        EXPECT_EQ(nodes.count(pst_writer::ndb::withNidType(nid, table)), 1u)
            << "folder " << nid << " lacks table " << table;
      }
      EXPECT_EQ(nodes.count(node.nidParent), 1u) << "parent of folder " << nid;
    } else if (type == pst_writer::ndb::kNidTypeNormalMessage) {
      ++messages;
      EXPECT_NE(node.bidData, 0u);
      ASSERT_EQ(nodes.count(node.nidParent), 1u) << "parent of message " << nid;
      EXPECT_EQ(pst_writer::ndb::nidType(node.nidParent), pst_writer::ndb::kNidTypeNormalFolder);
    }
  }
  // Root, five default folders, the user folders, Cal and its 30 subfolders.
  EXPECT_EQ(folders, 1 + 5 + kFolders + 1 + 30);
  EXPECT_EQ(messages, items);
  EXPECT_EQ(nodes.at(0x122).nidParent, 0x122u) << "the root folder is its own parent";

  // The header's counters lie above every identifier in the file, so a
  // program that adds to it later takes fresh ones.
  const std::vector<uint8_t> file = messaging_test::readBytes(path);
  ASSERT_GE(file.size(), 0x20Cu);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                 static_cast<uint32_t>(file[at + 3]) << 24);
  };
  uint64_t bidNextB = 0;
  for (int k = 7; k >= 0; --k) bidNextB = bidNextB << 8 | file[0x204 + static_cast<size_t>(k)];
  for (const auto& block : report.blocks) {
    EXPECT_GT(bidNextB >> 2, block.bid >> 2) << "block " << block.bid;
  }
  for (const auto& [nid, node] : nodes) {
    EXPECT_GT(u32(0x2C + 4 * (nid & 0x1F)), nid >> 5) << "NID " << nid;
  }
  EXPECT_EQ(nodes.count(0x21), 1u);
  EXPECT_EQ(nodes.count(0x61), 1u);
}

// Each folder's row block ("LTPC", folder id, row count, rows of item id,
// property count and properties), found among the file's blocks: the longest
// payload that begins with its header (a row block of many blocks also
// begins its first data block); none when there is none. A row block of one
// block lies under an internal BID with its data encoded.
std::optional<std::vector<uint8_t>> rowBlock(const pst_checker::PstImage& image,
                                             const std::vector<uint8_t>& file, uint64_t folderId) {
  std::optional<std::vector<uint8_t>> best;
  for (const auto& block : image.report().blocks) {
    std::optional<std::vector<uint8_t>> data = image.treeData(block.bid);
    if (!data && (block.bid & 2) != 0 && block.ib + block.cb <= file.size()) {
      data.emplace(file.begin() + static_cast<std::ptrdiff_t>(block.ib),
                   file.begin() + static_cast<std::ptrdiff_t>(block.ib + block.cb));
      pst_writer::ndb::permuteDecode(*data);
    }
    if (!data || data->size() < 16) continue;
    uint64_t id = 0;
    for (int k = 7; k >= 0; --k) id = id << 8 | (*data)[4 + static_cast<size_t>(k)];
    const bool header = (*data)[0] == 0x4C && (*data)[1] == 0x54 && (*data)[2] == 0x50 &&
                        (*data)[3] == 0x43 && id == folderId;
    if (header && (!best || data->size() > best->size())) best = std::move(data);
  }
  return best;
}

// Row blocks of folders whose first block stays in memory, fills exactly, or
// waits in the spill file while dozens of blocks follow: each holds its row
// count and every row, whole, in the order the mails were added.
TEST(Structure, RowBlocksHoldEveryRowOfTheirFolderInOrder) {
  TempFolder folder;
  const std::string path = folder.file("rows.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  const std::map<std::string, int> counts{{"One", 1}, {"Mid", 70}, {"Big", 600}};
  std::map<std::string, uint64_t> folderIds;
  std::map<std::string, std::vector<uint64_t>> itemIds;
  for (const auto& [name, count] : counts) {
    folderIds[name] = pstw_create_folder(writer, name.c_str());
  }
  for (int i = 0; i < 600; ++i) {
    for (const auto& [name, count] : counts) {
      if (i >= count) continue;
      itemIds[name].push_back(addMessage(writer, name.c_str(), name + std::to_string(i)));
      ASSERT_NE(itemIds[name].back(), 0u);
    }
  }
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);

  const auto image = pst_checker::PstImage::load(path);
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->report().ok()) << image->report().text();
  const std::vector<uint8_t> file = messaging_test::readBytes(path);
  for (const auto& [name, count] : counts) {
    SCOPED_TRACE(name);
    const auto payload = rowBlock(*image, file, folderIds[name]);
    ASSERT_TRUE(payload);
    const std::vector<uint8_t>& p = *payload;
    size_t at = 12;
    const auto take = [&](int bytes) {
      uint64_t v = 0;
      for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p.at(at + static_cast<size_t>(k));
      at += static_cast<size_t>(bytes);
      return v;
    };
    ASSERT_EQ(take(4), static_cast<uint64_t>(count));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(take(8), itemIds[name][static_cast<size_t>(i)]) << "row " << i;
      const uint64_t properties = take(4);
      std::string subject;
      for (uint64_t k = 0; k < properties; ++k) {
        const uint64_t tag = take(4);
        const uint64_t length = take(4);
        ASSERT_LE(at + length, p.size()) << "row " << i;
        if (tag == 0x0037001F) {
          for (uint64_t c = 0; c + 3 < length; c += 2) subject += static_cast<char>(p[at + c]);
        }
        at += length;
      }
      ASSERT_EQ(subject, name + std::to_string(i)) << "row " << i;
    }
    EXPECT_EQ(at, p.size()) << "nothing after the last row";
  }
}

TEST(Structure, MessageSubnodesHoldAttachmentsAndTables) {
  TempFolder folder;
  const std::string path = folder.file("sub.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  pstw_message m = pstw_create_message();
  pstw_message_set_subject(m, "with attachments");
  std::vector<uint8_t> small(10, 0x11);
  std::vector<uint8_t> large(10000, 0x22);
  pstw_message_add_attachment(m, "s.bin", small.data(), small.size());
  pstw_message_add_attachment(m, "l.bin", large.data(), large.size());
  pstw_message_add_recipient(m, "Bob", "bob@example.com", 1);
  pstw_message_add_recipient(m, "Cat", "cat@example.com", 3);
  ASSERT_NE(pstw_writer_add_message(writer, "Inbox", m), 0u);
  pstw_destroy_message(m);
  ASSERT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);

  const auto image = pst_checker::PstImage::load(path);
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->report().ok()) << image->report().text();
  uint32_t message = 0;
  for (const auto& node : image->report().nodes) {
    if (pst_writer::ndb::nidType(node.nid) == pst_writer::ndb::kNidTypeNormalMessage) {
      message = node.nid;
    }
  }
  ASSERT_NE(message, 0u);
  std::set<uint32_t> subnodes;
  for (const auto& sub : image->subnodes(message)) subnodes.insert(sub.nid);
  EXPECT_EQ(subnodes, (std::set<uint32_t>{0x05, 0x25, 0x671, 0x692}));
  // The large attachment's bytes lie in a subnode of its attachment object.
  bool found = false;
  for (const auto& sub : image->subnodes(message)) {
    if (sub.nid == 0x25) {
      EXPECT_NE(sub.bidSub, 0u) << "10,000 bytes do not fit the object's heap";
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// A folder's row block keeps its size in 32 bits, as every data tree does:
// a row that would carry it past 4 GiB - 1 is refused before anything
// changes (the item is then not added), never written with a wrapped size.
TEST(Structure, ARowBlockNeverPassesWhatItsSizeFieldHolds) {
  pst_writer::RowStream stream(0x8022);
  // With its 16-byte header, one byte too many.
  EXPECT_THROW(stream.reserve(pst_writer::ndb::kMaxDataTreePayload - 15), std::length_error);
  EXPECT_EQ(stream.rowCount(), 0u) << "a refused row changes nothing";
  EXPECT_NO_THROW(stream.reserve(100));
}

}  // namespace
