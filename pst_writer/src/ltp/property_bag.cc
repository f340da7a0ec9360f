#include "ltp/property_bag.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "ltp/heap_on_node.h"
#include "ltp/property_type.h"
#include "ltp/utf16.h"
#include "reused_buffers.h"

namespace pst_writer {

namespace {

// Room for the values of a typical message or folder, reserved at once.
constexpr std::size_t kTypicalValues = 32;
constexpr std::size_t kTypicalBytes = 512;

// The first entry of a list sorted by tag whose tag is not below tag.
template <typename List>
auto firstAtOrAbove(List& list, std::uint32_t tag) {
  return std::lower_bound(list.begin(), list.end(), tag,
                          [](const auto& entry, std::uint32_t key) { return entry.tag < key; });
}

}  // namespace

PropertyBag::Entry& PropertyBag::put(std::uint32_t tag, Place place) {
  if (entries_.capacity() == 0) entries_ = BufferShelf<Entry>::take(kTypicalValues);
  const std::uint16_t id = propertyId(tag);
  auto first = firstAtOrAbove(entries_, makeTag(id, 0));
  auto last = first;
  while (last != entries_.end() && propertyId(last->tag) == id) ++last;
  if (first != last) {
    // The tags of one ID are adjacent: the new value takes the first one's
    // place, which keeps the order.
    *first = Entry{};
    first = entries_.erase(first + 1, last) - 1;
  } else {
    first = entries_.insert(first, Entry{});
  }
  first->tag = tag;
  first->place = place;
  return *first;
}

PropertyBag::~PropertyBag() {
  BufferShelf<Entry>::give(entries_);
  BufferShelf<std::uint8_t>::give(store_);
}

std::uint8_t* PropertyBag::store(std::uint32_t tag, std::size_t size) {
  if (store_.capacity() == 0) store_ = BufferShelf<std::uint8_t>::take(kTypicalBytes);
  Entry& entry = put(tag, Place::stored);
  entry.offset = store_.size();
  entry.size = size;
  store_.resize(store_.size() + size);
  return store_.data() + entry.offset;
}

void PropertyBag::setBuffer(std::uint32_t tag, Bytes&& bytes) {
  Entry& entry = put(tag, Place::buffer);
  entry.offset = buffers_.size();
  entry.size = bytes.size();
  buffers_.push_back(std::move(bytes));
}

void PropertyBag::setBytesView(std::uint32_t tag, ByteView bytes) {
  Entry& entry = put(tag, Place::viewed);
  entry.view = bytes.data();
  entry.size = bytes.size();
}

void PropertyBag::setInt32(std::uint32_t tag, std::uint32_t value) {
  std::uint8_t* at = store(tag, 4);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PropertyBag::setInt64(std::uint32_t tag, std::uint64_t value) {
  std::uint8_t* at = store(tag, 8);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PropertyBag::setBytes(std::uint32_t tag, ByteView bytes) {
  if (bytes.size() > kMaxHeapAllocation) {
    setBuffer(tag, Bytes(bytes.begin(), bytes.end()));
    return;
  }
  // The bytes may lie in store_ itself, which growing it can move.
  const std::uint8_t* const base = store_.data();
  const bool inside = !bytes.empty() && !std::less<>{}(bytes.data(), base) &&
                      std::less<>{}(bytes.data(), base + store_.size());
  const auto from = inside ? static_cast<std::size_t>(bytes.data() - base) : 0;
  std::uint8_t* const at = store(tag, bytes.size());
  if (inside) {
    std::copy_n(store_.data() + from, bytes.size(), at);
  } else {
    std::copy(bytes.begin(), bytes.end(), at);
  }
}

void PropertyBag::setBytes(std::uint32_t tag, Bytes&& bytes) {
  if (bytes.size() > kMaxHeapAllocation) {
    setBuffer(tag, std::move(bytes));
  } else {
    setBytes(tag, ByteView(bytes));
  }
}

void PropertyBag::setString(std::uint32_t tag, std::string_view utf8) {
  // The value is UTF-16 whatever type the tag names: an 8-bit string tag becomes its Unicode form.
  if (propertyType(tag) == kPtypString8) tag = makeTag(propertyId(tag), kPtypString);
  // A text that may not fit a heap allocation gets a buffer of its own, which a context then
  // takes over as a subnode's data.
  if (utf8.size() * 2 > kMaxHeapAllocation) {
    setBuffer(tag, utf8ToUtf16(utf8));
    return;
  }
  if (store_.capacity() == 0) store_ = BufferShelf<std::uint8_t>::take(kTypicalBytes);
  const std::size_t offset = store_.size();
  appendUtf8AsUtf16(store_, utf8);
  const std::size_t size = store_.size() - offset;
  Entry& entry = put(tag, Place::stored);
  entry.offset = offset;
  entry.size = size;
}

PropertyBag::Value PropertyBag::value(std::size_t i) const {
  const Entry& entry = entries_[i];
  switch (entry.place) {
    case Place::stored:
      return {entry.tag, ByteView(store_.data() + entry.offset, entry.size), false};
    case Place::buffer:
      return {entry.tag, ByteView(buffers_[entry.offset]), false};
    case Place::viewed:
      break;
  }
  return {entry.tag, ByteView(entry.view, entry.size), true};
}

std::optional<Bytes> PropertyBag::takeBuffer(std::size_t i) {
  Entry& entry = entries_[i];
  if (entry.place != Place::buffer) return std::nullopt;
  entry.size = 0;
  return std::exchange(buffers_[entry.offset], {});
}

std::optional<Bytes> PropertyBag::find(std::uint32_t tag) const {
  const auto it = firstAtOrAbove(entries_, tag);
  if (it == entries_.end() || it->tag != tag || it->place == Place::viewed) return std::nullopt;
  const ByteView bytes = value(static_cast<std::size_t>(it - entries_.begin())).bytes;
  return Bytes(bytes.begin(), bytes.end());
}

bool PropertyBag::contains(std::uint32_t tag) const {
  const auto it = firstAtOrAbove(entries_, tag);
  return it != entries_.end() && it->tag == tag;
}

}  // namespace pst_writer
