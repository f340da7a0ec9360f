#include "messaging/row_stream.h"
#include "messaging/property_tags.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "container_growth.h"
#include "ltp/property_type.h"
#include "messaging/named_property_map.h"
#include "messaging/private_block.h"
#include "messaging/row_encoding.h"
#include "ndb/block.h"
#include "ndb/data_tree.h"
#include "records.h"

namespace pst_writer {

namespace {
constexpr size_t kHeaderSize = 16;
constexpr size_t kRowCountOffset = 12;

// The payload's header: "LTPC", the folder id and a row count of 0 (set by
// finish).
std::array<uint8_t, kHeaderSize> payloadHeader(uint64_t folderId) {
  std::array<uint8_t, kHeaderSize> header{0x4C, 0x54, 0x50, 0x43};
  for (size_t k = 0; k < 8; ++k) header[4 + k] = static_cast<uint8_t>(folderId >> (8 * k));
  return header;
}

void appendProperty(Bytes& row, uint32_t& count, uint32_t tag, const Bytes& value) {
  appendU32(row, tag);
  appendU32(row, static_cast<uint32_t>(value.size()));
  row.insert(row.end(), value.begin(), value.end());
  ++count;
}

// The property's value written in place: its length is patched in once the
// value is appended.
template <class AppendValue>
void appendPropertyWith(Bytes& row, uint32_t& count, uint32_t tag, AppendValue appendValue) {
  appendU32(row, tag);
  const size_t lengthAt = row.size();
  appendU32(row, 0);
  appendValue(row);
  const auto length = static_cast<uint32_t>(row.size() - lengthAt - 4);
  for (int k = 0; k < 4; ++k) row[lengthAt + k] = static_cast<uint8_t>(length >> (8 * k));
  ++count;
}

void appendTextProperty(Bytes& row, uint32_t& count, uint32_t tag, std::string_view text) {
  appendPropertyWith(row, count, tag, [&](Bytes& out) { appendUtf16(out, text); });
}

Bytes startRow(uint64_t itemId) {
  Bytes row;
  row.reserve(256);
  appendU64(row, itemId);
  appendU32(row, 0);  // property count, filled in by finishRow
  return row;
}

void finishRow(Bytes& row, uint32_t count) {
  for (int k = 0; k < 4; ++k) {
    row[8 + k] = static_cast<uint8_t>((count >> (8 * k)) & 0xFF);
  }
}
}  // namespace

RowStream::RowStream(uint64_t folderId) : folderId_(folderId) {}

void RowStream::reserve(size_t rowSize) {
  // The block trees above the payload keep its size in 32 bits: a row that
  // would carry it past them is refused, before anything changes.
  const uint64_t written = head_.size() + bids_.size() * ndb::kMaxBlockData + tail_.size();
  const size_t header = head_.size() == 0 ? kHeaderSize : 0;
  if (rowSize > ndb::kMaxDataTreePayload - written - header) {
    throw std::length_error(
        "the folder's row block would pass " + std::to_string(ndb::kMaxDataTreePayload) +
        " bytes (4 GiB - 1) with this item's row of " + std::to_string(rowSize) + " bytes");
  }
  const size_t headRoom = ndb::kMaxBlockData - std::max(head_.size(), kHeaderSize);
  const size_t toHead = std::min(headRoom, rowSize);
  head_.reserve(header + toHead);
  tail_.reserve(rowSize - toHead);
}

void RowStream::append(const Bytes& row) noexcept {
  if (head_.size() == 0) {
    const auto header = payloadHeader(folderId_);
    head_.append(header.data(), header.size());
  }
  const size_t toHead = std::min(ndb::kMaxBlockData - head_.size(), row.size());
  head_.append(row.data(), toHead);
  tail_.append(row.data() + toHead, row.size() - toHead);
  ++rows_;
}

bool RowStream::hasFullBlocks(bool spillTail) const {
  return tail_.size() >= ndb::kMaxBlockData || head_.hasFullPiece() ||
         (spillTail && tail_.hasFullPiece());
}

void RowStream::writeFullBlocks(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                                ndb::NodeDatabase& database, bool spillTail) {
  writeTailBlocks(allocator, file, database);
  head_.spill();
  if (spillTail) tail_.spill();
}

void RowStream::writeTailBlocks(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                                ndb::NodeDatabase& database) {
  while (tail_.size() >= ndb::kMaxBlockData) {
    reserveFor(bids_, bids_.size() + 1);
    // Straight from memory where the block's bytes are all there.
    const std::span<const uint8_t> inMemory = tail_.frontInMemory(ndb::kMaxBlockData);
    const Bytes chunk = inMemory.empty() ? tail_.front(ndb::kMaxBlockData) : Bytes();
    bids_.push_back(
        ndb::writeDataTree(inMemory.empty() ? std::span<const uint8_t>(chunk) : inMemory, false,
                           allocator, file, database));
    tail_.dropFront(ndb::kMaxBlockData);
  }
}

uint64_t RowStream::finish(ndb::BlockAllocator& allocator, ndb::FileWriter& file,
                           ndb::NodeDatabase& database) {
  if (finished_) {
    return rootBid_;
  }
  writeTailBlocks(allocator, file, database);
  Bytes head = head_.front(head_.size());
  if (head.empty()) {
    const auto header = payloadHeader(folderId_);
    head.assign(header.begin(), header.end());
  }
  for (int k = 0; k < 4; ++k) {
    head[kRowCountOffset + k] = static_cast<uint8_t>((rows_ >> (8 * k)) & 0xFF);
  }
  const Bytes tail = tail_.front(tail_.size());
  if (bids_.empty() && tail.empty()) {
    rootBid_ = writePrivatePayload(head, allocator, file, database).bid;
    finished_ = true;
    head_.clear();
    return rootBid_;
  }
  if (headBid_ == 0) {
    headBid_ = ndb::writeDataTree(head, false, allocator, file, database);
  }
  if (!tail.empty() && tailBid_ == 0) {
    tailBid_ = ndb::writeDataTree(tail, false, allocator, file, database);
  }
  std::vector<uint64_t> all;
  all.reserve(bids_.size() + 2);
  all.push_back(headBid_);
  all.insert(all.end(), bids_.begin(), bids_.end());
  if (tailBid_ != 0) {
    all.push_back(tailBid_);
  }
  const uint64_t total = head.size() + bids_.size() * ndb::kMaxBlockData + tail.size();
  if (all.size() <= ndb::kMaxXBlockEntries) {
    rootBid_ = ndb::writeXBlock(all, 1, static_cast<uint32_t>(total), allocator, file, database);
  } else {
    const size_t groups = (all.size() + ndb::kMaxXBlockEntries - 1) / ndb::kMaxXBlockEntries;
    groupBids_.reserve(groups);
    for (size_t g = groupBids_.size(); g < groups; ++g) {
      const size_t first = g * ndb::kMaxXBlockEntries;
      const size_t count = std::min(ndb::kMaxXBlockEntries, all.size() - first);
      uint64_t bytes = 0;
      for (size_t k = first; k < first + count; ++k) {
        bytes += (k == 0)                                 ? head.size()
                 : (k == all.size() - 1 && tailBid_ != 0) ? tail.size()
                                                          : ndb::kMaxBlockData;
      }
      groupBids_.push_back(ndb::writeXBlock(std::span<const uint64_t>(all.data() + first, count), 1,
                                            static_cast<uint32_t>(bytes), allocator, file,
                                            database));
    }
    rootBid_ =
        ndb::writeXBlock(groupBids_, 2, static_cast<uint32_t>(total), allocator, file, database);
  }
  finished_ = true;
  head_.clear();
  tail_.clear();
  return rootBid_;
}

Bytes buildMessageRow(uint64_t itemId, const MessageRecord& message) {
  Bytes row = startRow(itemId);
  uint32_t count = 0;
  appendTextProperty(row, count, kTagMessageClass, "IPM.Note");
  if (!message.subject.empty()) {
    appendTextProperty(row, count, kTagSubject, message.subject);
  }
  if (!message.sender_name.empty()) {
    appendTextProperty(row, count, kTagSenderName, message.sender_name);
  }
  if (!message.sender_address.empty()) {
    appendTextProperty(row, count, kTagSenderEmailAddress, message.sender_address);
  }
  appendPropertyWith(row, count, kTagClientSubmitTime, [&](Bytes& out) {
    appendU64(out, static_cast<uint64_t>(toFileTime(message.time)));
  });
  appendPropertyWith(row, count, kTagMessageFlags, [](Bytes& out) { appendU32(out, 1); });
  if (!message.attachments.empty()) {
    appendPropertyWith(row, count, kTagHasAttachments, [](Bytes& out) {
      out.push_back(1);
      out.push_back(0);
    });
  }
  std::string toLine;
  for (const Recipient& recipient : message.recipients) {
    if (recipient.kind != 0) {
      continue;
    }
    if (!toLine.empty()) {
      toLine += "; ";
    }
    toLine += recipient.name.empty() ? recipient.address : recipient.name;
  }
  if (!toLine.empty()) {
    appendTextProperty(row, count, kTagDisplayTo, toLine);
  }
  finishRow(row, count);
  return row;
}

Bytes buildAppointmentRow(uint64_t itemId, const EventRecord& event, NamedPropertyMap& names) {
  Bytes row = startRow(itemId);
  uint32_t count = 0;
  const auto id = [&](uint32_t lid) {
    return static_cast<uint16_t>(names.getOrAddId(PSETID_Appointment, lid));
  };
  appendTextProperty(row, count, kTagMessageClass, "IPM.Appointment");
  appendTextProperty(row, count, kTagSubject, event.subject);
  appendProperty(row, count, makeTag(id(0x820D), kPtypTime),
                 encodeInt64(static_cast<uint64_t>(toFileTime(event.start))));
  appendProperty(row, count, makeTag(id(0x820E), kPtypTime),
                 encodeInt64(static_cast<uint64_t>(toFileTime(event.end))));
  appendTextProperty(row, count, makeTag(id(0x8208), kPtypString), event.location);
  finishRow(row, count);
  return row;
}

}  // namespace pst_writer
