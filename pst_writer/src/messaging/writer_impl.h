// The whole state of one writer and the methods that work on it: set-up,
// close, compaction and finalisation (writer_lifecycle.cc), folders
// (writer_folders.cc), items (writer_items.cc) and the store and folder
// objects (folder_objects.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "messaging/content_table_manager.h"
#include "messaging/folder_manager.h"
#include "messaging/named_property_map.h"
#include "messaging/object_writer.h"
#include "messaging/pst_writer.h"
#include "ndb/block_allocator.h"
#include "ndb/btree.h"
#include "ndb/file_writer.h"
#include "ndb/node_database.h"
#include "spill_file.h"

namespace pst_writer {

// What serialising an item wrote: the root of its data tree and its subnode
// tree (both 0 when absent), with their file offsets.
struct ItemRecord {
  uint64_t itemId = 0;
  uint64_t dataBid = 0;
  uint64_t dataIb = 0;
  uint64_t dataSize = 0;
  uint64_t subnodeBid = 0;
  uint64_t subnodeIb = 0;

  // Takes the blocks that writing the item's object gave.
  void setBlocks(const ObjectBlocks& blocks) {
    dataBid = blocks.bidData;
    dataIb = blocks.dataIb;
    dataSize = blocks.dataSize;
    subnodeBid = blocks.bidSub;
    subnodeIb = blocks.subIb;
  }
};

// A writer's item ids (1, 2, 3, ...), shared by its messages and events: the
// same calls give the same ids, and so the same file, whatever other writers
// the process runs before or beside it.
class ItemIdSequence {
 public:
  uint64_t take() noexcept { return next_++; }

 private:
  uint64_t next_ = 1;
};

// A default folder with its fixed node. claimedBy is the folder id of the
// top-level folder of the same name that took over this node (0: none).
struct DefaultFolder {
  std::string name;
  ndb::Node node;
  uint64_t claimedBy = 0;
};

// How far a close has come, so that a close that failed and is called again
// goes on from the failed step and writes nothing twice.
struct CloseProgress {
  bool listBlocks = false;
  bool contentLists = false;
  bool contentIndex = false;
  std::vector<ContentListRef> contentListRefs;
  bool store = false;
  bool root = false;
  std::unordered_set<uint32_t> folders;  // NIDs of folder objects written
  bool nameMap = false;
  std::optional<ndb::PageRef> nbtRoot;
  std::optional<ndb::PageRef> bbtRoot;
  bool mapPages = false;
  uint64_t lastAMapOffset = 0;
  bool padded = false;
  bool header = false;
};

class PSTWriter::Impl {
 public:
  explicit Impl(std::string outputPath);
  ~Impl();

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Lifecycle.
  void close();
  bool closed() const { return closed_; }
  void compact();

  // Folders.
  void createDefaultFolders();
  uint64_t createFolder(const std::string& name);
  uint64_t folderForMessage(const std::string& name);
  uint64_t ensureFolderPath(const std::vector<std::string>& components);
  static std::string folderPathKey(const std::string& name);
  void registerFolderNode(uint64_t folderId, uint64_t parentFolderId);
  // The item's node under its folder's node; returns its NID.
  uint32_t registerItemNode(const ItemRecord& record, uint64_t folderId);

  // Items.
  uint64_t addMessage(const MessageRecord& message, const std::string& folderName);
  uint64_t addEvent(const EventRecord& event, const std::vector<std::string>& components);

  // Finalisation.
  void finalize();
  void createMessageStore();
  // Writes the bag as the node's object and registers the node's blocks.
  void writeObjectOfNode(const PropertyBag& bag, ndb::Node& node);
  void createRootFolderData();
  void createProperFolderData(const std::string& name, ndb::Node& node);
  void createUserFolderData(const std::string& name, uint64_t folderId, ndb::Node& node);
  void createFolderSubnodes(uint64_t folderId, ndb::Node& node);
  void writeFinalHeader();

  std::string path;
  // What close needs of every item, beyond the latest, waits here; declared
  // before the registries that use it.
  SpillFile spillFile;
  ndb::FileWriter fileWriter;
  std::unique_ptr<ndb::BlockAllocator> blockAllocator;
  ndb::NodeDatabase nodeDatabase;
  ndb::Node storeNode;
  ndb::Node rootNode;
  std::vector<DefaultFolder> defaultFolders;
  FolderManager folderManager;
  uint64_t rootFolderId = 0;
  std::unordered_map<std::string, uint64_t> folderPaths;
  ContentTableManager contentTables;
  std::unordered_map<uint64_t, uint32_t> folderNodeIds;
  std::vector<uint64_t> folderOrder;
  bool finalized = false;
  NamedPropertyMap namedProperties;
  ItemIdSequence itemIds;
  // A mail's plain body as UTF-16, converted here from mail to mail
  // (serializeMessage).
  Bytes bodyBuffer;

 private:
  // Fails with the error an add after close gets, before anything changes.
  void requireOpen() const;
  // The NID a new top-level folder of this name takes: a default folder's
  // fixed NID the first time its name is used, else 0.
  DefaultFolder* claimableDefault(uint64_t parentFolderId, const std::string& name);

  CloseProgress progress_;
  bool closed_ = false;
  bool closeStarted_ = false;  // no folder or item is taken once a close began
  bool closeFailed_ = false;   // the file was closed without being finished
};

}  // namespace pst_writer
