#pragma once
// Named properties: property IDs from 0x8000 handed out per file for names {property set GUID,
// numeric LID}, and the name-to-ID map property bag that records them.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ltp/property_bag.h"
#include "messaging/property_tags.h"

namespace pst_writer {

/// A GUID in its standard little-endian byte layout.
using Guid = std::array<std::uint8_t, 16>;

// clang-format off
inline constexpr Guid PSETID_Appointment = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid PSETID_Common = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid PSETID_Task = {0x03, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid PSETID_Log = {0x0A, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid PS_MAPI = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid PS_PUBLIC_STRINGS = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// clang-format on

/// Tags of the name-to-ID map's property context.
/// Bucket b is the binary property with ID kNameidBucketBase + b.
inline constexpr std::uint16_t kNameidBucketBase = 0x1000;
/// Number of hash buckets of the map.
inline constexpr std::uint32_t kNameidBucketCount = 251;
/// Most names a file can hold: IDs 0x8000 to 0xFFFF.
inline constexpr std::size_t kMaxNamedProperties = 0x8000;

/// The name of one named property.
struct NamedPropertyKey {
  Guid guid{};
  std::uint32_t lid = 0;
  /// By GUID bytes (unsigned, byte by byte), then by LID.
  auto operator<=>(const NamedPropertyKey&) const = default;
};

/// One NAMEID record.
struct NameId {
  std::uint32_t dwPropertyID = 0;  // the LID
  bool n = false;                  // false: named by a LID
  std::uint16_t wGuid = 0;     // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3 + position in the GUID stream
  std::uint16_t wPropIdx = 0;  // the property ID is 0x8000 + wPropIdx

  /// The 8 bytes of the record: dwPropertyID, then N + 2 x wGuid, then wPropIdx.
  Bytes encode() const;
  /// The hash bucket of the record: (dwPropertyID XOR (wGuid << 1 | N)) mod the bucket count.
  std::uint32_t bucket() const;
};

/// The string name that every map records in PS_PUBLIC_STRINGS (PidNameKeywords), under the index
/// after the last numeric name; no object of the file carries its ID.
inline constexpr const char* kStringName = "Keywords";

/// The name recorded in the map of a file without named properties (PidLidReminderSet).
inline constexpr NamedPropertyKey kPlaceholderName{PSETID_Common, 0x8503};

class NamedPropertyMap {
 public:
  /// The property ID (0x8000 or above) of the name {guid, lid}, registering it when it is new.
  /// Throws std::length_error, changing nothing, when a new name would be the 32,769th.
  std::uint32_t getOrAddId(const Guid& guid, std::uint32_t lid);

  /// The GUID index of `guid`: 1 for PS_MAPI, 2 for PS_PUBLIC_STRINGS, otherwise 3 + its position
  /// in the GUID stream, to which a new GUID is appended.
  std::uint16_t guidIndex(const Guid& guid);

  /// The bag of the name-to-ID map: PidTagNameidBucketCount (251); the GUID stream; the entry
  /// stream; the string stream, which holds kStringName, recorded after the numeric names (none
  /// of the three streams is ever empty, as in Outlook's maps); and the hash buckets 0x10000102
  /// to 0x10FA0102, each holding the NAMEID records of its bucket in registration order (empty
  /// buckets are empty values; an empty value takes no heap allocation, HNID 0). A map without
  /// names is written as if it held kPlaceholderName alone, since readers refuse an empty entry
  /// stream. A full map (kMaxNamedProperties names) has no index left for kStringName: its
  /// string stream holds the name without a record. Changes nothing.
  PropertyBag buildPropertyBag() const;

  const std::vector<NameId>& entries() const { return entries_; }
  const std::vector<Guid>& guids() const { return guids_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<NamedPropertyKey, std::uint16_t> ids_;
  std::vector<NameId> entries_;
  std::vector<Guid> guids_;
  std::uint16_t nextPropIndex_ = 0;
};

}  // namespace pst_writer
