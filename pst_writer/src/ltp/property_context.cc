#include "ltp/property_context.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "ltp/bth.h"
#include "ltp/property_type.h"
#include "ltp/utf16.h"

namespace pst_writer {
namespace {

constexpr std::uint8_t kPcKeySize = 2;
constexpr std::uint8_t kPcEntrySize = 6;

}  // namespace

HeapOnNode buildPropertyContext(const PropertyBag& bag) {
  HeapOnNode heap;
  heap.clientSignature = kClientSigPropertyContext;

  // The bag's maps are ordered by tag, so by property ID first; copies and
  // views are merged in that order.
  Bytes records;
  records.reserve(bag.size() * (kPcKeySize + kPcEntrySize));
  auto add = [&](std::uint32_t tag, ByteView value, bool viewed) {
    std::uint16_t type = propertyType(tag);
    Bytes converted;
    if (type == kPtypString8) {
      const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
      converted = utf8ToUtf16(text);
      value = converted;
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
    } else {
      heap.allocate(hnid, value);
    }
    appendLe16(records, propertyId(tag));
    appendLe16(records, type);
    appendLe32(records, hnid);
  };
  auto copy = bag.values().begin();
  auto view = bag.views().begin();
  while (copy != bag.values().end() || view != bag.views().end()) {
    if (view == bag.views().end() || (copy != bag.values().end() && copy->first < view->first)) {
      add(copy->first, copy->second, false);
      ++copy;
    } else {
      add(view->first, view->second, true);
      ++view;
    }
  }
  heap.userRoot = writeBth(heap, kPcKeySize, kPcEntrySize, records);
  return heap;
}

}  // namespace pst_writer
