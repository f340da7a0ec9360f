/*
 * Records which 64-byte units of the file are in use and turns that record into the map pages.
 * markAllocated keeps the runs sorted, disjoint and merged, and the lookups depend on this.
 * buildMapPages walks the AMap positions, gets each page's bits from bitsFrom and has buildMapPage
 * add the trailer. The pages are a snapshot, so space marked afterwards is missing from them.
 */
#include "ndb/amap.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "ndb/crc32.h"

namespace pst_writer::ndb {

std::uint64_t firstAMapOffset() { return kFirstAMapOffset; }

// One page has 496 data bytes of 8 bits, each bit for 64 bytes, which gives the step of 253,952;
// page 1 is at 17,408 + 253,952 = 271,360.
std::uint64_t amapPageOffset(std::uint64_t k) { return kFirstAMapOffset + k * kAMapCoverage; }

std::uint64_t amapReservedSpan(std::uint64_t k) {
  return k % kAMapsPerPMap == 0 ? 2 * kPageSize : kPageSize;
}

void setPageTrailer(std::uint8_t* page, std::uint8_t ptype, std::uint16_t wSig, std::uint64_t bid) {
  page[kPageTrailerTypeOffset] = ptype;
  page[kPageTrailerTypeOffset + 1] = ptype;
  page[kPageTrailerSigOffset] = static_cast<std::uint8_t>(wSig);
  page[kPageTrailerSigOffset + 1] = static_cast<std::uint8_t>(wSig >> 8);
  // The data bytes must be final by now: changing one afterwards would make the stored CRC wrong.
  const std::uint32_t crc = computeCrc32(page, kPageDataSize, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    page[kPageTrailerCrcOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  for (std::size_t i = 0; i < 8; ++i) {
    page[kPageTrailerBidOffset + i] = static_cast<std::uint8_t>(bid >> (8 * i));
  }
}

std::vector<std::uint8_t> buildMapPage(std::uint8_t ptype, std::uint64_t bid,
                                       const std::uint8_t* data, std::size_t length) {
  if (length > kPageDataSize) {
    throw std::length_error("buildMapPage: " + std::to_string(length) +
                            " data bytes do not fit the 496 of a page");
  }
  std::vector<std::uint8_t> page(kPageSize, 0);
  // FMap and PMap pages ignore data altogether; for other types, null or short data leaves the
  // rest zero.
  if (ptype == kPageTypeFMap || ptype == kPageTypePMap) {
    std::fill_n(page.begin(), kPageDataSize, 0xFF);
  } else if (data != nullptr && length > 0) {
    std::memcpy(page.data(), data, length);
  }
  setPageTrailer(page.data(), ptype, 0, bid);
  return page;
}

void AllocationBitmap::markAllocated(std::uint64_t offset, std::uint64_t size) {
  // Leaves room for the + 63 that rounds up below, and comparing size with kMax - offset keeps the
  // check itself from wrapping.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() - 63;
  if (offset > kMax || size > kMax - offset) {
    throw std::length_error("markAllocated: range beyond the largest file offset");
  }
  // Rounds outward to whole units: offset 100 with size 100 gives first 1 and last 4, so units 1
  // to 3.
  std::uint64_t first = offset / 64;
  std::uint64_t last = (offset + size + 63) / 64;
  if (last <= first) return;
  // Merge with every run that overlaps or touches [first, last).
  auto it = runs_.upper_bound(first);
  // Only the run just before can start at or below first and still reach it. Touching counts: [0,
  // 400) plus [400, 402) becomes [0, 402).
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    if (before->second >= first) {
      if (before->second >= last) return;  // already marked
      first = before->first;
      it = before;
    }
  }
  auto stop = it;
  while (stop != runs_.end() && stop->first <= last) {
    last = std::max(last, stop->second);
    ++stop;
  }
  // The run keeps its key, so extending it in place needs no allocation.
  if (it != runs_.end() && it->first == first) {
    it->second = last;
    runs_.erase(std::next(it), stop);
    return;
  }
  const auto placed = runs_.emplace_hint(it, first, last);  // may fail: nothing changed yet
  runs_.erase(std::next(placed), stop);
}

bool AllocationBitmap::isAllocated(std::uint64_t offset) const {
  const std::uint64_t unit = offset / 64;
  auto it = runs_.upper_bound(unit);
  if (it == runs_.begin()) return false;
  // The stored end is one past the run, so for [0, 400) unit 399 is in use and unit 400 is not.
  return std::prev(it)->second > unit;
}

void AllocationBitmap::bitsFrom(std::uint64_t first, std::uint8_t* out, std::size_t count) const {
  std::fill_n(out, count, 0);
  const std::uint64_t end = first + 8 * static_cast<std::uint64_t>(count);
  auto it = runs_.upper_bound(first);
  // An earlier run may reach into the window; if it ends before first, the inner loop simply does
  // nothing.
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max(it->first, first);
    const std::uint64_t to = std::min(it->second, end);
    for (std::uint64_t u = from; u < to; ++u) {
      const std::uint64_t bit = u - first;
      // Fills whole bytes at once. For bits 6 to 24, bits 6 and 7 are set singly, bytes 1 and 2
      // are filled, and bit 24 is set singly; the - 1 allows for the loop's own increment.
      if (bit % 8 == 0 && to - u >= 8) {
        const std::uint64_t bytes = (to - u) / 8;
        std::fill_n(out + bit / 8, bytes, 0xFF);
        u += 8 * bytes - 1;
        continue;
      }
      out[bit / 8] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
    }
  }
}

std::uint64_t AllocationBitmap::buildMapPages(
    const std::function<void(const MapPage&)>& visit) const {
  // One AMap page per position up to the one whose coverage holds the last
  // used unit (at least the first).
  const std::uint64_t lastUnit = runs_.empty() ? 0 : runs_.rbegin()->second - 1;
  const std::uint64_t lastByte = lastUnit / 8;
  const std::uint64_t firstByte = kFirstAMapOffset / kPageSize;  // 34
  // Each bitmap byte stands for 512 bytes of file. With 25,600 bytes in use the last byte is 49,
  // and (49 - 34) / 496 + 1 gives one page.
  const std::uint64_t count =
      !runs_.empty() && lastByte >= firstByte ? (lastByte - firstByte) / kPageDataSize + 1 : 1;

  std::uint64_t lastAMap = kFirstAMapOffset;
  std::vector<std::uint8_t> data(kPageDataSize);
  // Pages go to computed positions whatever runs_ says about them, so those spans must have been
  // kept free of other data.
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t offset = amapPageOffset(k);
    bitsFrom(offset / 64, data.data(), data.size());
    visit({offset, buildMapPage(kPageTypeAMap, offset, data.data(), data.size())});
    if (k == 0) {
      visit({kPMapOffset, buildMapPage(kPageTypePMap, kPMapOffset, nullptr, 0)});
      visit({kFMapOffset, buildMapPage(kPageTypeFMap, kFMapOffset, nullptr, 0)});
      std::vector<std::uint8_t> dlist(kPageDataSize, 0);
      dlist[1] = 1;
      // Stores 0x4400 low byte first, as 00 44 00 00.
      for (std::size_t i = 0; i < 4; ++i) {
        dlist[4 + i] = static_cast<std::uint8_t>(kFirstAMapOffset >> (8 * i));
      }
      visit({kDListOffset, buildMapPage(kPageTypeDList, kDListOffset, dlist.data(), dlist.size())});
    } else if (k % kAMapsPerPMap == 0) {
      const std::uint64_t pmap = offset + kPageSize;
      visit({pmap, buildMapPage(kPageTypePMap, pmap, nullptr, 0)});
    }
    lastAMap = offset;
  }
  return lastAMap;
}

// Holds all pages in memory, unlike the visitor form, which builds and hands over one at a time.
MapPages AllocationBitmap::buildMapPages() const {
  MapPages result;
  result.lastAMapOffset = buildMapPages([&](const MapPage& page) { result.pages.push_back(page); });
  return result;
}

}  // namespace pst_writer::ndb
