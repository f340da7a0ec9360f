#include "messaging/message_serializer.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "errors.h"
#include "ltp/heap_writer.h"
#include "ltp/property_context.h"
#include "ltp/utf16.h"
#include "messaging/property_tags.h"
#include "messaging/row_encoding.h"
#include "messaging/subject.h"
#include "metrics.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"

namespace pst_writer {

namespace {

constexpr uint32_t kMsgFlagRead = 0x1;
constexpr uint32_t kMsgFlagHasAttach = 0x10;
constexpr uint32_t kUtf8Codepage = 65001;
// The most room the body buffer keeps from one message to the next.
constexpr size_t kKeptBodyBuffer = size_t{1} << 20;

ByteView bytesOf(const std::string& text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An attachment's bytes are one data tree, whose size field is 32 bits wide.
// Refused before anything of the mail is written, item id included; the
// cause comes before the file name, which is cut when long.
void requireAttachmentsFit(const std::vector<Attachment>& attachments) {
  for (size_t i = 0; i < attachments.size(); ++i) {
    const uint64_t size = attachments[i].data.size();
    if (size <= ndb::kMaxDataTreePayload) continue;
    throw PSTWriterException("attachment " + std::to_string(i) + " of " + std::to_string(size) +
                             " bytes is too large: an attachment holds at most " +
                             std::to_string(ndb::kMaxDataTreePayload) +
                             " bytes (4 GiB - 1); nothing of the mail is written (the "
                             "attachment's name: " +
                             quotedName(attachments[i].filename) + ")");
  }
}
}  // namespace

std::string recipientLine(const std::vector<Recipient>& recipients, uint32_t kind) {
  std::string line;
  for (const Recipient& recipient : recipients) {
    if (recipient.kind == kind) appendToDisplayLine(line, recipient.name, recipient.address);
  }
  return line;
}

std::vector<ndb::SubnodeEntry> serializeAttachments(const std::vector<Attachment>& attachments,
                                                    Storage storage) {
  static TimerSlot* const timerSlot = Metrics::instance().timerSlot("serialize_attachments");
  static MetricSummary* const totalSlot = Metrics::instance().valueSlot("total_attachment_size");
  static MetricSummary* const averageSlot =
      Metrics::instance().valueSlot("average_attachment_size");
  ScopedTimer timer(timerSlot);
  std::vector<ndb::SubnodeEntry> entries;
  entries.reserve(attachments.size() + 2);
  uint64_t total = 0;
  uint32_t number = 0;
  for (const Attachment& attachment : attachments) {
    const uint64_t size = attachment.data.size();
    total += size;
    PropertyBag bag;
    bag.setInt32(kTagAttachNumber, number);
    bag.setInt32(kTagAttachMethod, 1);  // by value
    bag.setInt32(kTagAttachSize, static_cast<uint32_t>(size));
    if (!attachment.filename.empty()) {
      bag.setString(kTagAttachFilename, attachment.filename);
      bag.setString(kTagAttachLongFilename, attachment.filename);
      bag.setString(kTagDisplayName, attachment.filename);
    }
    // The record outlives the bag and its heap: its bytes go to the blocks
    // without a copy.
    bag.setBytesView(kTagAttachDataBinary, attachment.data);
    const ObjectBlocks blocks = writePropertyObject(std::move(bag), storage);
    entries.push_back(ndb::SubnodeEntry{ndb::makeNid(number, ndb::kNidTypeAttachment),
                                        blocks.bidData, blocks.bidSub});
    ++number;
  }
  timer.recordWith(totalSlot, static_cast<double>(total));
  if (!attachments.empty()) {
    timer.recordWith(averageSlot,
                     static_cast<double>(total) / static_cast<double>(attachments.size()));
  }
  return entries;
}

namespace {
ndb::SubnodeEntry writeAttachmentTable(const std::vector<Attachment>& attachments,
                                       Storage storage) {
  static const TableLayout layout(std::array<uint32_t, 4>{kTagAttachNumber, kTagAttachFilename,
                                                          kTagAttachSize, kTagAttachMethod});
  TableContext table(layout);
  HeapOnNode heap = table.newHeap();
  uint32_t number = 0;
  for (const Attachment& attachment : attachments) {
    std::array<Cell, 4> cells;
    size_t n = 0;
    cells[n++] = Cell{kTagAttachNumber, number};
    if (!attachment.filename.empty()) {
      cells[n++] = Cell{kTagAttachFilename, heap.allocateText(attachment.filename)};
    }
    cells[n++] = Cell{kTagAttachSize, static_cast<uint32_t>(attachment.data.size())};
    cells[n++] = Cell{kTagAttachMethod, 1};
    table.addRowCells(ndb::makeNid(number, ndb::kNidTypeAttachment),
                      std::span<const Cell>(cells.data(), n));
    ++number;
  }
  table.serialize(heap);
  const ObjectBlocks blocks = writeObject(heap, storage);
  return ndb::SubnodeEntry{ndb::kNidAttachmentTable, blocks.bidData, blocks.bidSub};
}
}  // namespace

ItemRecord serializeMessage(const MessageRecord& message, Storage storage, Bytes& bodyBuffer,
                            ItemIdSequence& itemIds) {
  static TimerSlot* const timerSlot = Metrics::instance().timerSlot("serialize_message");
  static MetricSummary* const sizeSlot = Metrics::instance().valueSlot("message_serialized_size");
  ScopedTimer timer(timerSlot);
  requireAttachmentsFit(message.attachments);
  ItemRecord record;
  record.itemId = itemIds.take();

  PropertyBag bag;
  bag.setString(kTagMessageClass, "IPM.Note");
  if (!message.subject.empty()) {
    bag.setBytes(kTagSubject, encodeSubject(message.subject));
    bag.setString(kTagNormalizedSubject, message.subject);
  }
  if (!message.body_plain.empty()) {
    // The bag and its heap view the converted body until its blocks are
    // written below. The buffer only grows, so its room is filled in once.
    const size_t room = utf16Room(message.body_plain);
    if (bodyBuffer.size() < room) bodyBuffer.resize(room);
    const size_t size = writeUtf8AsUtf16(bodyBuffer.data(), message.body_plain);
    bag.setBytesView(kTagBody, ByteView(bodyBuffer.data(), size));
  }
  if (!message.body_html.empty()) {
    bag.setBytesView(kTagHtml, bytesOf(message.body_html));
  }
  // The HTML bytes are UTF-8, and readers that re-encode the texts of a
  // message for output take this as the message's character set.
  bag.setInt32(kTagInternetCodepage, kUtf8Codepage);
  if (!message.sender_name.empty()) {
    bag.setString(kTagSenderName, message.sender_name);
    bag.setString(kTagSentRepresentingName, message.sender_name);
  }
  if (!message.sender_address.empty()) {
    bag.setString(kTagSenderEmailAddress, message.sender_address);
    bag.setString(kTagSentRepresentingEmailAddress, message.sender_address);
    bag.setString(kTagSenderAddressType, "SMTP");
    bag.setString(kTagSentRepresentingAddressType, "SMTP");
  }
  const uint64_t fileTime = static_cast<uint64_t>(toFileTime(message.time));
  bag.setInt64(kTagClientSubmitTime, fileTime);
  bag.setInt64(kTagMessageDeliveryTime, fileTime);
  bag.setInt32(kTagMessageFlags,
               kMsgFlagRead | (message.attachments.empty() ? 0 : kMsgFlagHasAttach));
  const uint32_t lineTags[] = {kTagDisplayTo, kTagDisplayCc, kTagDisplayBcc};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    const std::string line = recipientLine(message.recipients, kind);
    if (!line.empty()) {
      bag.setString(lineTags[kind], line);
    }
  }
  const HeapOnNode heap = buildPropertyContext(std::move(bag));

  std::vector<ndb::SubnodeEntry> subnodes = serializeAttachments(message.attachments, storage);
  if (!message.attachments.empty()) {
    subnodes.push_back(writeAttachmentTable(message.attachments, storage));
  }
  if (!message.recipients.empty()) {
    std::vector<RecipientRow> rows;
    rows.reserve(message.recipients.size());
    for (const Recipient& recipient : message.recipients) {
      const uint32_t type = recipient.kind <= 2 ? recipient.kind + 1 : 1;
      rows.push_back(RecipientRow{&recipient.name, &recipient.address, type});
    }
    subnodes.push_back(writeRecipientTable(rows, storage));
  }
  const ObjectBlocks blocks = writeObject(heap, storage, std::move(subnodes));
  // The room of an unusually long body is given back rather than kept.
  if (bodyBuffer.capacity() > kKeptBodyBuffer) Bytes().swap(bodyBuffer);
  timer.recordWith(sizeSlot, static_cast<double>(blocks.dataSize));
  record.setBlocks(blocks);
  return record;
}

}  // namespace pst_writer
