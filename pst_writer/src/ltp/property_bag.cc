#include "ltp/property_bag.h"

#include <algorithm>
#include <utility>

#include "ltp/property_type.h"
#include "ltp/utf16.h"

namespace pst_writer {

namespace {

// Room for the values of a typical message or folder, reserved at once.
constexpr std::size_t kTypicalValues = 32;

// The first entry of a sorted list whose tag is not below tag.
template <typename List>
auto lowerBound(List& list, std::uint32_t tag) {
  return std::lower_bound(list.begin(), list.end(), tag,
                          [](const auto& entry, std::uint32_t key) { return entry.first < key; });
}

// Drops the values of tag's property ID, except one under tag itself when
// keepTag is set.
template <typename List>
void eraseId(List& list, std::uint32_t tag, bool keepTag) {
  const std::uint16_t id = propertyId(tag);
  auto first = lowerBound(list, makeTag(id, 0));
  auto last = first;
  while (last != list.end() && propertyId(last->first) == id) ++last;
  const auto kept =
      keepTag ? std::remove_if(first, last, [tag](const auto& entry) { return entry.first != tag; })
              : first;
  list.erase(kept, last);
}

// Sets the value of tag in a sorted list, replacing one already there.
template <typename List, typename Value>
void put(List& list, std::uint32_t tag, Value value) {
  const auto at = lowerBound(list, tag);
  if (at != list.end() && at->first == tag) {
    at->second = std::move(value);
  } else {
    list.emplace(at, tag, std::move(value));
  }
}

}  // namespace

void PropertyBag::set(std::uint32_t tag, Bytes value) {
  // Drop a value of the same property ID under another type, and a view
  // under this tag, which the copy replaces.
  eraseId(values_, tag, true);
  eraseId(views_, tag, false);
  if (values_.empty()) values_.reserve(kTypicalValues);
  put(values_, tag, std::move(value));
}

void PropertyBag::setBytesView(std::uint32_t tag, ByteView bytes) {
  eraseId(values_, tag, false);
  eraseId(views_, tag, true);
  put(views_, tag, bytes);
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

void PropertyBag::setBytes(std::uint32_t tag, Bytes&& bytes) { set(tag, std::move(bytes)); }

void PropertyBag::setString(std::uint32_t tag, std::string_view utf8) {
  // The value is UTF-16 whatever type the tag names: an 8-bit string tag becomes its Unicode form.
  if (propertyType(tag) == kPtypString8) tag = makeTag(propertyId(tag), kPtypString);
  set(tag, utf8ToUtf16(utf8));
}

const Bytes* PropertyBag::find(std::uint32_t tag) const {
  const auto it = lowerBound(values_, tag);
  return it != values_.end() && it->first == tag ? &it->second : nullptr;
}

bool PropertyBag::contains(std::uint32_t tag) const {
  const auto it = lowerBound(views_, tag);
  return find(tag) != nullptr || (it != views_.end() && it->first == tag);
}

}  // namespace pst_writer
