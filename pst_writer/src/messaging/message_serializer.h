// A message as it goes into the file: its property context, one attachment
// object per attachment (the bytes in PidTagAttachDataBinary), the
// attachment and recipient tables, and the subnode tree that lists them.
#pragma once

#include "messaging/object_writer.h"
#include "messaging/writer_impl.h"
#include "records.h"

namespace pst_writer {

// Takes the next of itemIds and writes every block of the message. The plain
// body is converted into bodyBuffer, which the caller keeps from message to
// message so that its room is reused; what it holds on return is undefined.
ItemRecord serializeMessage(const MessageRecord& message, Storage storage, Bytes& bodyBuffer,
                            ItemIdSequence& itemIds);

// Writes the attachment objects and returns their subnode entries (NIDs
// i x 32 + 5, in list order).
std::vector<ndb::SubnodeEntry> serializeAttachments(const std::vector<Attachment>& attachments,
                                                    Storage storage);

// Recipient display lines ("; " between entries, the name or else the
// address) of the recipients of one kind.
std::string recipientLine(const std::vector<Recipient>& recipients, uint32_t kind);

}  // namespace pst_writer
