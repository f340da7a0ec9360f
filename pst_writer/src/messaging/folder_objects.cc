// The message store, the root folder, the default folders and every user
// folder, each a property context with its hierarchy, contents and
// associated contents tables.
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "ltp/property_context.h"
#include "ltp/table_context.h"
#include "ltp/utf16.h"
#include "messaging/object_writer.h"
#include "messaging/property_tags.h"
#include "messaging/writer_impl.h"
#include "ndb/ids.h"

namespace pst_writer {

namespace {
constexpr uint8_t kStoreUid[16] = {0x1B, 0x55, 0xFA, 0x20, 0xAA, 0x66, 0x11, 0xCD,
                                   0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A};

// Four flag bytes, the store's UID, the NID.
Bytes entryId(uint32_t nid) {
  Bytes out(4 + sizeof kStoreUid + 4, 0);
  std::copy(std::begin(kStoreUid), std::end(kStoreUid), out.begin() + 4);
  for (size_t k = 0; k < 4; ++k) out[20 + k] = static_cast<uint8_t>(nid >> (8 * k));
  return out;
}

constexpr const char* kFolderClassNote = "IPF.Note";
constexpr const char* kFolderClassAppointment = "IPF.Appointment";

// A folder is a calendar when the first item filed in it is an appointment, and a mail folder
// otherwise (also when it holds nothing): one event filed into a mail folder leaves it one.
const char* folderClass(const ContentList* list) {
  if (list != nullptr) {
    for (size_t i = 0; i < list->records.size(); ++i) {
      if (list->nids[i] == 0) continue;  // never reached the file
      return list->records[i].kind == kContentAppointment ? kFolderClassAppointment
                                                          : kFolderClassNote;
    }
  }
  return kFolderClassNote;
}

uint32_t countContent(const ContentList* list) {
  if (list == nullptr) {
    return 0;
  }
  uint32_t count = 0;
  for (size_t i = 0; i < list->records.size(); ++i) {
    if (messageClassOfKind(list->records[i].kind) != nullptr) {
      ++count;
    }
  }
  return count;
}

struct HierarchyRow {
  uint32_t nid = 0;
  const std::string* name = nullptr;
  uint32_t contentCount = 0;
  bool hasSubfolders = false;
};

HeapOnNode buildHierarchyTable(const std::vector<HierarchyRow>& rows) {
  static const TableLayout layout(std::array<uint32_t, 4>{kTagDisplayName, kTagContentCount,
                                                          kTagContentUnreadCount, kTagSubfolders});
  TableContext table(layout);
  HeapOnNode heap = table.newHeap();
  for (const HierarchyRow& row : rows) {
    CellValues cells;
    cells.reserve(4);
    if (!row.name->empty()) {
      cells.emplace_back(kTagDisplayName, cell32(heap.allocate(utf8ToUtf16(*row.name))));
    }
    cells.emplace_back(kTagContentCount, cell32(row.contentCount));
    cells.emplace_back(kTagContentUnreadCount, cell32(0));
    cells.emplace_back(kTagSubfolders, Bytes{static_cast<uint8_t>(row.hasSubfolders ? 1 : 0)});
    table.addRow(row.nid, cells);
  }
  table.serialize(heap);
  return heap;
}

// The columns of a folder's contents tables.
const TableLayout& contentsTableLayout() {
  static const TableLayout layout(std::array<uint32_t, 1>{kTagMessageClass});
  return layout;
}

// A folder of many items has a large table: its rows go to the file as they are made, its row
// IDs and finished heap blocks to the spill file.
HeapOnNode buildContentsTable(const ContentList* list, const Storage& storage, SpillFile* spill) {
  TableContext table(contentsTableLayout());
  table.writeRowsTo(storage.allocator, storage.file, storage.database, spill);
  HeapOnNode heap = table.newHeap();
  if (list != nullptr) {
    uint32_t classHids[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < list->records.size(); ++i) {
      const ContentRecord& record = list->records[i];
      const char* messageClass = messageClassOfKind(record.kind);
      if (messageClass == nullptr || list->nids[i] == 0) {
        continue;
      }
      // Rows of one class share the one allocation of its text.
      if (classHids[record.kind] == 0) {
        classHids[record.kind] = heap.allocate(utf8ToUtf16(messageClass));
      }
      const Cell cell{kTagMessageClass, classHids[record.kind]};
      table.addRowCells(list->nids[i], std::span<const Cell>(&cell, 1));
    }
  }
  table.serialize(heap);
  return heap;
}

HeapOnNode buildAssociatedContentsTable() {
  TableContext table(contentsTableLayout());
  HeapOnNode heap = table.newHeap();
  table.serialize(heap);
  return heap;
}
}  // namespace

void PSTWriter::Impl::writeObjectOfNode(const PropertyBag& bag, ndb::Node& node) {
  const ObjectBlocks blocks =
      writePropertyObject(bag, Storage{*blockAllocator, fileWriter, nodeDatabase});
  node.bidData = blocks.bidData;
  node.bidSub = blocks.bidSub;
  nodeDatabase.updateNode(node);
}

void PSTWriter::Impl::createMessageStore() {
  if (progress_.store) {
    return;
  }
  PropertyBag bag;
  bag.setBytes(kTagRecordKey, ByteView(kStoreUid, sizeof kStoreUid));
  bag.setString(kTagDisplayName, "Personal Folders");
  bag.setInt32(kTagStoreSupportMask, 0x00040003);
  bag.setInt32(kTagStoreState, 0);
  bag.setInt32(kTagValidFolderMask, 0x1F);
  bag.setBytes(kTagIpmSubtreeEntryId, entryId(rootNode.nid));
  bag.setBytes(kTagIpmInboxEntryId, entryId(ndb::kNidInbox));
  bag.setBytes(kTagIpmOutboxEntryId, entryId(ndb::kNidOutbox));
  bag.setBytes(kTagIpmWastebasketEntryId, entryId(ndb::kNidDeletedItems));
  bag.setBytes(kTagIpmSentMailEntryId, entryId(ndb::kNidSentItems));
  bag.setBytes(kTagCommonViewsEntryId, entryId(rootNode.nid));
  writeObjectOfNode(bag, storeNode);
  progress_.store = true;
}

void PSTWriter::Impl::createRootFolderData() {
  if (!progress_.root) {
    PropertyBag bag;
    bag.setString(kTagDisplayName, "Root");
    bag.setString(kTagContainerClass, kFolderClassNote);
    bag.setInt32(kTagContentCount, countContent(contentTables.find(rootFolderId)));
    bag.setInt32(kTagContentUnreadCount, 0);
    bag.setInt32(kTagSubfolders, 1);  // the default folders at least
    bag.setInt32(kTagFolderType, 1);
    writeObjectOfNode(bag, rootNode);
    progress_.root = true;
  }
  createFolderSubnodes(rootFolderId, rootNode);
}

void PSTWriter::Impl::createProperFolderData(const std::string& name, ndb::Node& node) {
  if (progress_.folders.count(node.nid) == 0) {
    PropertyBag bag;
    bag.setString(kTagDisplayName, name);
    bag.setString(kTagContainerClass, kFolderClassNote);
    bag.setInt32(kTagContentCount, 0);
    bag.setInt32(kTagContentUnreadCount, 0);
    bag.setInt32(kTagSubfolders, 0);
    bag.setInt32(kTagFolderType, 1);
    bag.setInt32(kTagAttributeHidden, 0);
    writeObjectOfNode(bag, node);
    progress_.folders.insert(node.nid);
  }
  // An unclaimed default folder holds nothing: empty tables.
  createFolderSubnodes(0, node);
}

void PSTWriter::Impl::createUserFolderData(const std::string& name, uint64_t folderId,
                                           ndb::Node& node) {
  if (progress_.folders.count(node.nid) == 0) {
    const FolderRecord* record = folderManager.find(folderId);
    // The default folders are mail folders, whatever they hold.
    const bool isDefault =
        std::any_of(defaultFolders.begin(), defaultFolders.end(),
                    [&](const DefaultFolder& d) { return d.claimedBy == folderId; });
    PropertyBag bag;
    bag.setString(kTagDisplayName, name);
    bag.setString(kTagContainerClass,
                  isDefault ? kFolderClassNote : folderClass(contentTables.find(folderId)));
    bag.setInt32(kTagContentCount, countContent(contentTables.find(folderId)));
    bag.setInt32(kTagContentUnreadCount, 0);
    bag.setInt32(kTagSubfolders, record != nullptr && !record->children.empty() ? 1 : 0);
    bag.setInt32(kTagFolderType, 1);
    writeObjectOfNode(bag, node);
    progress_.folders.insert(node.nid);
  }
  createFolderSubnodes(folderId, node);
}

void PSTWriter::Impl::createFolderSubnodes(uint64_t folderId, ndb::Node& node) {
  const Storage storage{*blockAllocator, fileWriter, nodeDatabase};
  const auto writeTable = [&](uint32_t type, const auto& build) {
    const uint32_t nid = ndb::withNidType(node.nid, type);
    if (nodeDatabase.findNode(nid)) {
      return;  // written by an earlier, failed close
    }
    const HeapOnNode heap = build();
    const ObjectBlocks blocks = writeObject(heap, storage);
    nodeDatabase.updateNode(ndb::Node{nid, blocks.bidData, blocks.bidSub, 0});
  };

  writeTable(ndb::kNidTypeHierarchyTable, [&] {
    std::vector<HierarchyRow> rows;
    if (folderId != 0 && folderId == rootFolderId) {
      for (const DefaultFolder& folder : defaultFolders) {
        if (folder.claimedBy == 0) {
          rows.push_back(HierarchyRow{folder.node.nid, &folder.name, 0, false});
        }
      }
    }
    const FolderRecord* record = folderId == 0 ? nullptr : folderManager.find(folderId);
    if (record != nullptr) {
      for (uint64_t childId : record->children) {
        const FolderRecord* child = folderManager.find(childId);
        auto nid = folderNodeIds.find(childId);
        if (child == nullptr || nid == folderNodeIds.end()) {
          continue;
        }
        rows.push_back(HierarchyRow{nid->second, &child->name,
                                    countContent(contentTables.find(childId)),
                                    !child->children.empty()});
      }
    }
    return buildHierarchyTable(rows);
  });
  writeTable(ndb::kNidTypeContentsTable, [&] {
    const ContentList* list = folderId == 0 ? nullptr : std::as_const(contentTables).find(folderId);
    return buildContentsTable(list, storage, &spillFile);
  });
  writeTable(ndb::kNidTypeAssocContentsTable, [&] { return buildAssociatedContentsTable(); });
}

}  // namespace pst_writer
