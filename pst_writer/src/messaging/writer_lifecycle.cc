// A writer's set-up, close and destruction, and the compaction and
// finalisation that a close runs once.
#include "errors.h"
#include "messaging/object_writer.h"
#include "messaging/writer_impl.h"
#include "metrics.h"
#include "ndb/amap.h"
#include "ndb/final_header.h"
#include "ndb/ids.h"

namespace pst_writer {

namespace {
// The header, the first map pages and room up to here are reserved at set-up.
constexpr uint64_t kInitialExtent = 0x4400 + 0x2000;
// Files shorter than 262,144 bytes are padded up to this size during close.
constexpr uint64_t kMinimumFileSize = 0x40000;
}  // namespace

// fileWriter is built from the member path, not from outputPath, which has been moved from by
// then; this relies on path being declared first. If a later step throws, ~Impl does not run, so
// no close is attempted on a half-built writer.
PSTWriter::Impl::Impl(std::string outputPath) : path(std::move(outputPath)), fileWriter(path) {
  try {
    fileWriter.open();
    fileWriter.writeHeader();
  } catch (const std::exception& e) {
    throw FileIOException("file creation", path, e.what());
  }
  blockAllocator = std::make_unique<ndb::BlockAllocator>(fileWriter);
  blockAllocator->spillTo(&spillFile);
  nodeDatabase.spillTo(&spillFile);
  contentTables.spillTo(&spillFile);
  // Only the gap after the header is filled, so the file then reaches exactly 0x6400 (25,600)
  // bytes.
  if (fileWriter.end() < kInitialExtent) {
    fileWriter.appendZeros(kInitialExtent - fileWriter.end());
  }
  // Marks units 0 to 399 (25,600 / 64) as used, so that the map pages built at close show this
  // extent as taken.
  blockAllocator->bitmap().markAllocated(0, kInitialExtent);
  rootFolderId = folderManager.createRoot("Root");
  folderPaths["Root"] = rootFolderId;
  createDefaultFolders();
  folderNodeIds[rootFolderId] = rootNode.nid;
}

// After a successful close this returns at once. Otherwise it finishes the file here and drops any
// error, since an exception leaving a destructor would end the process; a caller who needs to know
// of a failure must call close itself.
PSTWriter::Impl::~Impl() {
  try {
    close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destruction never fails
  }
}

void PSTWriter::Impl::close() {
  if (closed_) {
    return;
  }
  if (closeFailed_) {
    throw FileIOException("closing", path, "file not open");
  }
  // Made after the two early exits, so repeated calls on a finished or failed writer record no
  // time.
  ScopedTimer timer("close");
  // A close that fails part way has already written folder tables: what came
  // after it would not reach them, so the writer takes nothing more.
  closeStarted_ = true;
  try {
    compact();
    // Padding comes before the header because the header is built from fileWriter.end().
    if (!progress_.padded) {
      fileWriter.padTo(kMinimumFileSize);
      progress_.padded = true;
    }
    if (!progress_.header) {
      writeFinalHeader();
      progress_.header = true;
    }
    fileWriter.close();
    // Set only once the file itself has closed, so a failure in any step above leaves the writer
    // open to a retry.
    closed_ = true;
  } catch (const std::exception& e) {
    // A file that could not be kept open cannot be finished by a retry.
    if (!fileWriter.isOpen()) {
      closeFailed_ = true;
    }
    throw FileIOException("closing", path, e.what());
  }
}

// Each step sets its flag only after it succeeds, so a retry resumes at the step that threw. All
// of them write through nodeDatabase and so must run before finalize, which writes the node and
// block trees from it.
void PSTWriter::Impl::compact() {
  if (finalized) {
    return;
  }
  ScopedTimer timer("compact");
  try {
    if (!progress_.listBlocks) {
      folderManager.writeFolderBlocks(*blockAllocator, fileWriter, nodeDatabase);
      progress_.listBlocks = true;
    }
    // The refs are kept in progress_ rather than in a local, so that a retry after a failed index
    // write still has them although the lists are not written again.
    if (!progress_.contentLists) {
      progress_.contentListRefs =
          contentTables.writeContentLists(*blockAllocator, fileWriter, nodeDatabase);
      progress_.contentLists = true;
    }
    if (!progress_.contentIndex) {
      if (!progress_.contentListRefs.empty()) {
        ContentTableManager::writeContentIndex(progress_.contentListRefs, *blockAllocator,
                                               fileWriter, nodeDatabase);
      }
      progress_.contentIndex = true;
      progress_.contentListRefs = {};
    }
    // This loop has no flag, so a retried close calls finish again for every folder, including
    // those already done.
    for (uint64_t folderId : contentTables.folderIds()) {
      contentTables.find(folderId)->rows.finish(*blockAllocator, fileWriter, nodeDatabase);
    }
    finalize();
    fileWriter.flush();
    finalized = true;
  } catch (const std::exception& e) {
    throw SerializationException("content table", e.what());
  }
}

void PSTWriter::Impl::finalize() {
  fileWriter.flush();
  createMessageStore();
  createRootFolderData();
  for (DefaultFolder& folder : defaultFolders) {
    // A claimed node now belongs to the user's folder of that name; writing the default object too
    // would give one node two objects.
    if (folder.claimedBy == 0) {
      createProperFolderData(folder.name, folder.node);
    }
  }
  for (uint64_t folderId : folderOrder) {
    const FolderRecord* record = folderManager.find(folderId);
    auto nid = folderNodeIds.find(folderId);
    if (record == nullptr || nid == folderNodeIds.end()) {
      continue;
    }
    // This is a local copy of the node, so new block ids reach the node tree only if they are
    // registered back in nodeDatabase.
    std::optional<ndb::Node> node = nodeDatabase.findNode(nid->second);
    if (!node) {
      continue;
    }
    createUserFolderData(record->name, folderId, *node);
  }
  if (!progress_.nameMap) {
    const ObjectBlocks blocks = writePropertyObject(
        namedProperties.buildPropertyBag(), Storage{*blockAllocator, fileWriter, nodeDatabase});
    // Has to precede writeNbt below, or the tree would lack this node's blocks.
    nodeDatabase.updateNode(ndb::Node{ndb::kNidNameToIdMap, blocks.bidData, blocks.bidSub, 0});
    progress_.nameMap = true;
  }
  // The optional serves both as the done mark and as the root that the header needs later.
  if (!progress_.nbtRoot) {
    progress_.nbtRoot = ndb::writeNbt(nodeDatabase, *blockAllocator, fileWriter).root;
  }
  if (!progress_.bbtRoot) {
    progress_.bbtRoot = ndb::writeBbt(nodeDatabase, *blockAllocator, fileWriter).root;
  }
  // The map pages come last because the two trees above still take space from the allocator, and
  // the bitmap has to include it.
  if (!progress_.mapPages) {
    progress_.lastAMapOffset = blockAllocator->bitmap().buildMapPages(
        [&](const ndb::MapPage& page) { fileWriter.writeAt(page.offset, page.bytes); });
    progress_.mapPages = true;
  }
}

// Replaces the header written at set-up. Both roots are dereferenced unchecked, so finalize must
// have completed first, as it has when close calls this after compact.
void PSTWriter::Impl::writeFinalHeader() {
  fileWriter.writeAt(0, ndb::buildFinalHeader(nodeDatabase, *progress_.nbtRoot, *progress_.bbtRoot,
                                              fileWriter.end(), progress_.lastAMapOffset));
}

// PSTWriter: the handle's object, a thin face over its Impl.

PSTWriter::PSTWriter(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}

// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
PSTWriter::~PSTWriter() = default;

void PSTWriter::close() { impl_->close(); }

bool PSTWriter::closed() const { return impl_->closed(); }

uint64_t PSTWriter::createFolder(const std::string& name) { return impl_->createFolder(name); }

uint64_t PSTWriter::addMessage(const MessageRecord& message, const std::string& folderName) {
  return impl_->addMessage(message, folderName);
}

uint64_t PSTWriter::addEvent(const EventRecord& event, const std::vector<std::string>& components) {
  return impl_->addEvent(event, components);
}

}  // namespace pst_writer
