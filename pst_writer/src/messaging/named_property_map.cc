#include "messaging/named_property_map.h"

#include <stdexcept>
#include <string>

#include "ltp/utf16.h"
#include "ndb/crc32.h"

namespace pst_writer {

Bytes NameId::encode() const {
  Bytes out;
  appendLe32(out, dwPropertyID);
  appendLe16(out, static_cast<std::uint16_t>((n ? 1 : 0) + 2 * wGuid));
  appendLe16(out, wPropIdx);
  return out;
}

std::uint32_t NameId::bucket() const {
  const std::uint32_t guidPart = (static_cast<std::uint32_t>(wGuid) << 1) | (n ? 1U : 0U);
  return (dwPropertyID ^ guidPart) % kNameidBucketCount;
}

std::uint16_t NamedPropertyMap::guidIndex(const Guid& guid) {
  if (guid == PS_MAPI) return 1;
  if (guid == PS_PUBLIC_STRINGS) return 2;
  for (std::size_t p = 0; p < guids_.size(); ++p) {
    if (guids_[p] == guid) return static_cast<std::uint16_t>(p + 3);
  }
  // wGuid has 15 bits.
  if (guids_.size() + 3 > 0x7FFF) {
    throw std::length_error("named property map holds the most property sets it can");
  }
  guids_.push_back(guid);
  return static_cast<std::uint16_t>(guids_.size() + 2);
}

std::uint32_t NamedPropertyMap::getOrAddId(const Guid& guid, std::uint32_t lid) {
  const NamedPropertyKey key{guid, lid};
  if (const auto it = ids_.find(key); it != ids_.end()) return 0x8000U + it->second;
  if (entries_.size() >= kMaxNamedProperties) {
    throw std::length_error("named property map is full: a file holds at most " +
                            std::to_string(kMaxNamedProperties) + " named properties");
  }
  const std::uint16_t index = nextPropIndex_;
  const std::uint16_t g = guidIndex(guid);
  // Registered in both or in neither: only the last step cannot fail.
  if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() * 2 + 16);
  ids_.emplace(key, index);
  entries_.push_back(NameId{lid, false, g, index});
  nextPropIndex_ = static_cast<std::uint16_t>(index + 1);
  return 0x8000U + index;
}

PropertyBag NamedPropertyMap::buildPropertyBag() const {
  if (entries_.empty()) {
    // Readers refuse a map whose entry stream is empty, so a file without named properties
    // still records one name; no object of the file carries its ID.
    NamedPropertyMap placeholder;
    placeholder.getOrAddId(kPlaceholderName.guid, kPlaceholderName.lid);
    return placeholder.buildPropertyBag();
  }
  PropertyBag bag;
  bag.setInt32(kTagNameidBucketCount, kNameidBucketCount);

  Bytes guidStream;
  guidStream.reserve(guids_.size() * 16);
  for (const Guid& guid : guids_) guidStream.insert(guidStream.end(), guid.begin(), guid.end());
  bag.setBytes(kTagNameidStreamGuid, guidStream);

  Bytes entryStream;
  entryStream.reserve(entries_.size() * 8 + 8);
  std::vector<Bytes> buckets(kNameidBucketCount);
  const auto record = [&](const NameId& entry, const NameId& hashed) {
    const Bytes bytes = entry.encode();
    entryStream.insert(entryStream.end(), bytes.begin(), bytes.end());
    const Bytes key = hashed.encode();
    Bytes& bucket = buckets[hashed.bucket()];
    bucket.insert(bucket.end(), key.begin(), key.end());
  };
  for (const NameId& entry : entries_) record(entry, entry);

  // The string stream: one entry {length in bytes, UTF-16LE name, padding to 4 bytes} per string
  // name. Outlook's maps always hold string names, and readers take an empty stream (HNID 0) for
  // a reference into a subnode; so every map records kStringName under the next index.
  const Bytes name = utf8ToUtf16(kStringName);
  Bytes stringStream;
  appendLe32(stringStream, static_cast<std::uint32_t>(name.size()));
  stringStream.insert(stringStream.end(), name.begin(), name.end());
  stringStream.resize((stringStream.size() + 3) / 4 * 4, 0);
  if (entries_.size() < kMaxNamedProperties) {
    const std::uint16_t g = 2;  // PS_PUBLIC_STRINGS
    // In the entry stream dwPropertyID is the name's offset in the string stream; in its hash
    // bucket, the CRC of the name.
    record(NameId{0, true, g, nextPropIndex_},
           NameId{ndb::computeCrc32(name), true, g, nextPropIndex_});
  }
  bag.setBytes(kTagNameidStreamEntry, entryStream);
  bag.setBytes(kTagNameidStreamString, stringStream);
  for (std::uint32_t b = 0; b < kNameidBucketCount; ++b) {
    bag.setBytes((static_cast<std::uint32_t>(kNameidBucketBase + b) << 16) | 0x0102, buckets[b]);
  }
  return bag;
}

}  // namespace pst_writer
