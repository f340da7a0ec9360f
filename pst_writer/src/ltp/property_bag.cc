#include "ltp/property_bag.h"

#include <utility>

#include "ltp/property_type.h"
#include "ltp/utf16.h"

namespace pst_writer {

namespace {

// Drops the values of tag's property ID, except one under tag itself when
// keepTag is set.
template <typename Map>
void eraseId(Map& map, std::uint32_t tag, bool keepTag) {
  const std::uint16_t id = propertyId(tag);
  auto it = map.lower_bound(makeTag(id, 0));
  while (it != map.end() && propertyId(it->first) == id) {
    if (keepTag && it->first == tag) {
      ++it;
    } else {
      it = map.erase(it);
    }
  }
}

}  // namespace

void PropertyBag::set(std::uint32_t tag, Bytes value) {
  // Drop a value of the same property ID under another type, and a view
  // under this tag, which the copy replaces.
  eraseId(values_, tag, true);
  eraseId(views_, tag, false);
  values_[tag] = std::move(value);
}

void PropertyBag::setBytesView(std::uint32_t tag, ByteView bytes) {
  eraseId(values_, tag, false);
  eraseId(views_, tag, true);
  views_[tag] = bytes;
}

void PropertyBag::setInt32(std::uint32_t tag, std::uint32_t value) {
  Bytes bytes;
  bytes.reserve(4);
  appendLe32(bytes, value);
  set(tag, std::move(bytes));
}

void PropertyBag::setInt64(std::uint32_t tag, std::uint64_t value) {
  Bytes bytes;
  bytes.reserve(8);
  appendLe64(bytes, value);
  set(tag, std::move(bytes));
}

void PropertyBag::setBytes(std::uint32_t tag, ByteView bytes) {
  set(tag, Bytes(bytes.begin(), bytes.end()));
}

void PropertyBag::setString(std::uint32_t tag, std::string_view utf8) {
  // The value is UTF-16 whatever type the tag names: an 8-bit string tag becomes its Unicode form.
  if (propertyType(tag) == kPtypString8) tag = makeTag(propertyId(tag), kPtypString);
  set(tag, utf8ToUtf16(utf8));
}

const Bytes* PropertyBag::find(std::uint32_t tag) const {
  const auto it = values_.find(tag);
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace pst_writer
