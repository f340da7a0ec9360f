// The property tags the writer writes (property ID in the high 16 bits, type
// in the low 16), by the names under which the format lists them. The name
// map's own tags are here too; the row-ID columns of every table, which the
// table context itself adds, are in ltp/table_context.h.
#pragma once

#include <cstdint>

namespace pst_writer {

// Items.
inline constexpr std::uint32_t kTagMessageClass = 0x001A001F;
inline constexpr std::uint32_t kTagSubject = 0x0037001F;
inline constexpr std::uint32_t kTagClientSubmitTime = 0x00390040;
inline constexpr std::uint32_t kTagSentRepresentingName = 0x0042001F;
inline constexpr std::uint32_t kTagSentRepresentingAddressType = 0x0064001F;
inline constexpr std::uint32_t kTagSentRepresentingEmailAddress = 0x0065001F;
inline constexpr std::uint32_t kTagSenderName = 0x0C1A001F;
inline constexpr std::uint32_t kTagSenderAddressType = 0x0C1E001F;
inline constexpr std::uint32_t kTagSenderEmailAddress = 0x0C1F001F;
inline constexpr std::uint32_t kTagDisplayBcc = 0x0E02001F;
inline constexpr std::uint32_t kTagDisplayCc = 0x0E03001F;
inline constexpr std::uint32_t kTagDisplayTo = 0x0E04001F;
inline constexpr std::uint32_t kTagMessageDeliveryTime = 0x0E060040;
inline constexpr std::uint32_t kTagMessageFlags = 0x0E070003;
inline constexpr std::uint32_t kTagHasAttachments = 0x0E1B000B;
inline constexpr std::uint32_t kTagNormalizedSubject = 0x0E1D001F;
inline constexpr std::uint32_t kTagBody = 0x1000001F;
inline constexpr std::uint32_t kTagHtml = 0x10130102;
inline constexpr std::uint32_t kTagInternetCodepage = 0x3FDE0003;

// Recipients.
inline constexpr std::uint32_t kTagRecipientType = 0x0C150003;
inline constexpr std::uint32_t kTagObjectType = 0x0FFE0003;
inline constexpr std::uint32_t kTagDisplayName = 0x3001001F;
inline constexpr std::uint32_t kTagAddressType = 0x3002001F;
inline constexpr std::uint32_t kTagEmailAddress = 0x3003001F;
inline constexpr std::uint32_t kTagDisplayType = 0x39000003;
inline constexpr std::uint32_t kTagSmtpAddress = 0x39FE001F;

// Attachments.
inline constexpr std::uint32_t kTagAttachSize = 0x0E200003;
inline constexpr std::uint32_t kTagAttachNumber = 0x0E210003;
inline constexpr std::uint32_t kTagAttachDataBinary = 0x37010102;
inline constexpr std::uint32_t kTagAttachFilename = 0x3704001F;
inline constexpr std::uint32_t kTagAttachMethod = 0x37050003;
inline constexpr std::uint32_t kTagAttachLongFilename = 0x3707001F;

// Folders.
inline constexpr std::uint32_t kTagRecordKey = 0x0FF90102;
inline constexpr std::uint32_t kTagAttributeHidden = 0x10F4000B;
inline constexpr std::uint32_t kTagFolderType = 0x36010003;
inline constexpr std::uint32_t kTagContentCount = 0x36020003;
inline constexpr std::uint32_t kTagContentUnreadCount = 0x36030003;
inline constexpr std::uint32_t kTagSubfolders = 0x360A000B;
inline constexpr std::uint32_t kTagContainerClass = 0x3613001F;

// The message store.
inline constexpr std::uint32_t kTagStoreSupportMask = 0x340D0003;
inline constexpr std::uint32_t kTagStoreState = 0x340E0003;
inline constexpr std::uint32_t kTagValidFolderMask = 0x35DF0003;
inline constexpr std::uint32_t kTagIpmSubtreeEntryId = 0x35E00102;
inline constexpr std::uint32_t kTagIpmInboxEntryId = 0x35E10102;
inline constexpr std::uint32_t kTagIpmOutboxEntryId = 0x35E20102;
inline constexpr std::uint32_t kTagIpmWastebasketEntryId = 0x35E30102;
inline constexpr std::uint32_t kTagIpmSentMailEntryId = 0x35E40102;
inline constexpr std::uint32_t kTagCommonViewsEntryId = 0x35E60102;

// The name-to-ID map; its hash buckets are 0x10000102 up.
inline constexpr std::uint32_t kTagNameidBucketCount = 0x00010003;
inline constexpr std::uint32_t kTagNameidStreamGuid = 0x00020102;
inline constexpr std::uint32_t kTagNameidStreamEntry = 0x00030102;
inline constexpr std::uint32_t kTagNameidStreamString = 0x00040102;

}  // namespace pst_writer
