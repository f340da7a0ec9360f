// Adding messages and events: each item's blocks are written during its add
// call; the writer keeps only what the folder tables need (the item's kind
// and node) and the item's row of its folder's row block.
#include "errors.h"
#include "messaging/event_serializer.h"
#include "messaging/message_serializer.h"
#include "messaging/writer_impl.h"

namespace pst_writer {

void PSTWriter::Impl::requireOpen() const {
  if (closeStarted_ || closed_ || closeFailed_ || !fileWriter.isOpen()) {
    throw FileIOException("block allocation", path, "file not open");
  }
}

uint64_t PSTWriter::Impl::addMessage(const MessageRecord& message, const std::string& folderName) {
  try {
    requireOpen();
    const Storage storage{*blockAllocator, fileWriter, nodeDatabase};
    contentTables.writePendingRows(*blockAllocator, fileWriter, nodeDatabase);
    const ItemRecord record = serializeMessage(message, storage, bodyBuffer, itemIds);
    const uint64_t folderId = folderForMessage(folderName);
    const Bytes row = buildMessageRow(record.itemId, message);
    contentTables.reserve(folderId, row.size());
    const uint32_t nid = registerItemNode(record, folderId);
    contentTables.add(folderId, record.itemId, kContentNote, nid, row);
    return record.itemId;
  } catch (const std::exception& e) {
    throw SerializationException("message", e.what());
  }
}

uint64_t PSTWriter::Impl::addEvent(const EventRecord& event,
                                   const std::vector<std::string>& components) {
  requireOpen();
  // Refused before anything changes: no folder, item id or block is used up.
  durationMinutes(event);
  const Storage storage{*blockAllocator, fileWriter, nodeDatabase};
  contentTables.writePendingRows(*blockAllocator, fileWriter, nodeDatabase);
  const uint64_t folderId = ensureFolderPath(components);
  const ItemRecord record = serializeEvent(event, storage, namedProperties, itemIds);
  const Bytes row = buildAppointmentRow(record.itemId, event, namedProperties);
  contentTables.reserve(folderId, row.size());
  const uint32_t nid = registerItemNode(record, folderId);
  contentTables.add(folderId, record.itemId, kContentAppointment, nid, row);
  return record.itemId;
}

}  // namespace pst_writer
