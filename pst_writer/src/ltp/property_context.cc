#include "ltp/property_context.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ltp/bth.h"
#include "ltp/property_type.h"
#include "ltp/utf16.h"

namespace pst_writer {
namespace {

constexpr std::uint8_t kPcKeySize = 2;
constexpr std::uint8_t kPcEntrySize = 6;

// The context of the bag's values in tag order. With a mutable bag the heap
// takes the large copies' buffers over instead of copying them again.
HeapOnNode build(const PropertyBag& bag, PropertyBag* takeFrom) {
  HeapOnNode heap;
  heap.clientSignature = kClientSigPropertyContext;

  // The bag is ordered by tag, so by property ID first.
  const std::size_t recordBytes = bag.size() * (kPcKeySize + kPcEntrySize);
  // The BTH header first and its records next, ahead of the values, as readers expect.
  const BthSlots slots = reserveBth(heap, recordBytes);
  Bytes records;
  records.reserve(recordBytes);
  for (std::size_t i = 0; i < bag.size(); ++i) {
    const PropertyBag::Value entry = bag.value(i);
    std::uint16_t type = propertyType(entry.tag);
    ByteView value = entry.bytes;
    Bytes converted;
    if (type == kPtypString8) {
      const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
      converted = utf8ToUtf16(text);
      value = converted;
      type = kPtypString;
    }
    std::uint32_t hnid = 0;
    if (isFixedSizeType(type) && value.size() <= 4) {
      for (std::size_t k = 0; k < value.size(); ++k) {
        hnid |= static_cast<std::uint32_t>(value[k]) << (8 * k);
      }
    } else if (!converted.empty()) {
      heap.allocate(hnid, std::move(converted));
    } else if (entry.viewed) {
      heap.allocateView(hnid, value);
    } else if (std::optional<Bytes> buffer =
                   takeFrom != nullptr ? takeFrom->takeBuffer(i) : std::nullopt) {
      heap.allocate(hnid, std::move(*buffer));
    } else {
      heap.allocate(hnid, value);
    }
    appendLe16(records, propertyId(entry.tag));
    appendLe16(records, type);
    appendLe32(records, hnid);
  }
  writeBth(heap, slots, kPcKeySize, kPcEntrySize, records);
  heap.userRoot = slots.header;
  return heap;
}

}  // namespace

HeapOnNode buildPropertyContext(const PropertyBag& bag) { return build(bag, nullptr); }

HeapOnNode buildPropertyContext(PropertyBag&& bag) { return build(bag, &bag); }

}  // namespace pst_writer
