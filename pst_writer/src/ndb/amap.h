// Allocation map pages and the 512-byte page with its PAGETRAILER.
//
// Positions: AMap page k at 0x4400 + k * 253,952, each describing the 253,952
// bytes from its own offset, one bit per 64 bytes (most significant bit
// first). A PMap page follows every eighth AMap page (AMap 0, 8, 16, ...). The
// first group also holds an FMap page at 0x4800 and a DList page at 0x4A00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace pst_writer::ndb {

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kPageDataSize = 496;

// Trailer offsets within a page.
inline constexpr std::size_t kPageTrailerTypeOffset = 496;
inline constexpr std::size_t kPageTrailerSigOffset = 498;
inline constexpr std::size_t kPageTrailerCrcOffset = 500;
inline constexpr std::size_t kPageTrailerBidOffset = 504;

// Page types (ptype).
inline constexpr std::uint8_t kPageTypeBbt = 0x80;
inline constexpr std::uint8_t kPageTypeNbt = 0x81;
inline constexpr std::uint8_t kPageTypeFMap = 0x82;
inline constexpr std::uint8_t kPageTypePMap = 0x83;
inline constexpr std::uint8_t kPageTypeAMap = 0x84;
inline constexpr std::uint8_t kPageTypeDList = 0x86;

inline constexpr std::uint64_t kFirstAMapOffset = 0x4400;
inline constexpr std::uint64_t kAMapCoverage = 253'952;  // bytes per AMap page
inline constexpr std::uint64_t kAMapsPerPMap = 8;
// The first group: AMap 0x4400, PMap 0x4600, FMap 0x4800, DList 0x4A00.
inline constexpr std::uint64_t kFirstGroupEnd = 0x4C00;
inline constexpr std::uint64_t kPMapOffset = 0x4600;
inline constexpr std::uint64_t kFMapOffset = 0x4800;
inline constexpr std::uint64_t kDListOffset = 0x4A00;

// 0x4400: the offset of AMap page 0 and the end of the header area.
std::uint64_t firstAMapOffset();
// Offset of AMap page k.
std::uint64_t amapPageOffset(std::uint64_t k);
// Bytes reserved at AMap position k: 1,024 when a PMap page follows it
// (k a multiple of 8), else 512.
std::uint64_t amapReservedSpan(std::uint64_t k);

// One 512-byte page: the first min(length, 496) data bytes (all 0xFF for
// FMap and PMap pages), then ptype, ptype, wSig 0, the CRC of the 496 data
// bytes and bid. A length above 496 is refused with std::length_error.
std::vector<std::uint8_t> buildMapPage(std::uint8_t ptype, std::uint64_t bid,
                                       const std::uint8_t* data, std::size_t length);

// Fills the PAGETRAILER of a 512-byte page whose 496 data bytes are in place:
// ptype twice, wSig, dwCRC over the data bytes, bid.
void setPageTrailer(std::uint8_t* page, std::uint8_t ptype, std::uint16_t wSig, std::uint64_t bid);

struct MapPage {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;  // 512
};

struct MapPages {
  std::vector<MapPage> pages;  // ascending offset
  std::uint64_t lastAMapOffset = kFirstAMapOffset;
};

// Which 64-byte units of the file are in use (unit u covers the bytes from
// u * 64). Kept as the ordered, merged runs of used units: space is taken at
// the end of the file, so a whole file is a handful of runs however large it
// grows. Not locked: BlockAllocator changes it under its own mutex.
class AllocationBitmap {
 public:
  AllocationBitmap() = default;

  // Marks every unit that the byte range [offset, offset + size) touches.
  void markAllocated(std::uint64_t offset, std::uint64_t size);
  bool isAllocated(std::uint64_t offset) const;

  // The map pages for the units in use, in ascending order of offset, and
  // the offset of the last AMap page. The first form hands each page to
  // visit(const MapPage&) as it is built and returns the last AMap offset.
  MapPages buildMapPages() const;
  std::uint64_t buildMapPages(const std::function<void(const MapPage&)>& visit) const;

  // The bitmap bytes of count * 8 units from unit first: unit u is bit
  // 0x80 >> (u % 8) of its byte (most significant bit first).
  void bitsFrom(std::uint64_t first, std::uint8_t* out, std::size_t count) const;

 private:
  std::map<std::uint64_t, std::uint64_t> runs_;  // first unit -> one past the last
};

}  // namespace pst_writer::ndb
