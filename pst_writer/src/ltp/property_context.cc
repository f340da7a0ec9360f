#include "ltp/property_context.h"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ltp/bth.h"
#include "ltp/property_type.h"
#include "ltp/utf16.h"

namespace pst_writer {
namespace {

constexpr std::uint8_t kPcKeySize = 2;
constexpr std::uint8_t kPcEntrySize = 6;

// The context of the copied values and the views, merged in tag order. With
// a mutable map of copies the heap takes the copies over instead of copying
// them again.
template <typename Copies>
HeapOnNode build(Copies& copies, const PropertyBag::Views& views) {
  HeapOnNode heap;
  heap.clientSignature = kClientSigPropertyContext;

  // The bag's maps are ordered by tag, so by property ID first.
  const std::size_t recordBytes = (copies.size() + views.size()) * (kPcKeySize + kPcEntrySize);
  // The BTH header first and its records next, ahead of the values, as readers expect.
  const BthSlots slots = reserveBth(heap, recordBytes);
  Bytes records;
  records.reserve(recordBytes);
  // owned: the value's buffer when the heap may take it over; viewed: a view to keep as one.
  auto add = [&](std::uint32_t tag, ByteView value, Bytes* owned, bool viewed) {
    std::uint16_t type = propertyType(tag);
    Bytes converted;
    if (type == kPtypString8) {
      const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
      converted = utf8ToUtf16(text);
      value = converted;
      owned = &converted;
      viewed = false;
      type = kPtypString;
    }
    std::uint32_t hnid = 0;
    if (isFixedSizeType(type) && value.size() <= 4) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        hnid |= static_cast<std::uint32_t>(value[i]) << (8 * i);
      }
    } else if (viewed) {
      heap.allocateView(hnid, value);
    } else if (owned != nullptr) {
      heap.allocate(hnid, std::move(*owned));
    } else {
      heap.allocate(hnid, value);
    }
    appendLe16(records, propertyId(tag));
    appendLe16(records, type);
    appendLe32(records, hnid);
  };
  auto copy = copies.begin();
  auto view = views.begin();
  while (copy != copies.end() || view != views.end()) {
    if (view == views.end() || (copy != copies.end() && copy->first < view->first)) {
      Bytes* owned = nullptr;
      if constexpr (!std::is_const_v<Copies>) owned = &copy->second;
      add(copy->first, copy->second, owned, false);
      ++copy;
    } else {
      add(view->first, view->second, nullptr, true);
      ++view;
    }
  }
  writeBth(heap, slots, kPcKeySize, kPcEntrySize, records);
  heap.userRoot = slots.header;
  return heap;
}

}  // namespace

HeapOnNode buildPropertyContext(const PropertyBag& bag) { return build(bag.values(), bag.views()); }

HeapOnNode buildPropertyContext(PropertyBag&& bag) {
  PropertyBag::Values copies = bag.releaseValues();
  return build(copies, bag.views());
}

}  // namespace pst_writer
