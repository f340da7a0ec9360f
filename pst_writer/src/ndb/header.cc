#include "ndb/header.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ndb/crc32.h"

namespace pst_writer::ndb {

namespace {

void put8(std::vector<std::uint8_t>& image, std::size_t at, std::uint8_t value) {
  image[at] = value;
}

void put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::array<std::uint32_t, 32> creationRgnid() {
  return {0x21,  0x61,  0x122, 0x162, 0x1A2, 0x202, 0x242, 0x282, 0x2C2, 0x302, 0x342,
          0x382, 0x3C2, 0x402, 0x442, 0,     0,     0,     0,     0,     0,     0,
          0,     0,     0,     0,     0,     0,     0,     0,     0,     0};
}

void updateHeaderCrcs(std::vector<std::uint8_t>& image) {
  if (image.size() != kHeaderSize) {
    throw std::length_error("header image must be " + std::to_string(kHeaderSize) + " bytes");
  }
  put32(image, kHeaderCrcPartialOffset,
        computeCrc32(image.data() + kHeaderCrcStart, kHeaderCrcPartialLength, 0));
  put32(image, kHeaderCrcFullOffset,
        computeCrc32(image.data() + kHeaderCrcStart, kHeaderCrcFullLength, 0));
}

std::vector<std::uint8_t> buildHeader(const HeaderInputs& inputs) {
  for (std::size_t i = 0; i < inputs.rgnid.size(); ++i) {
    if (inputs.rgnid[i] > kHeaderMaxRgnid) {
      throw std::out_of_range("buildHeader: rgnid[" + std::to_string(i) +
                              "] = " + std::to_string(inputs.rgnid[i]) +
                              " does not fit the 27-bit node index");
    }
  }

  std::vector<std::uint8_t> image(kHeaderSize, 0);
  // dwMagic "!BDN", wMagicClient "SM".
  put8(image, 0x000, 0x21);
  put8(image, 0x001, 0x42);
  put8(image, 0x002, 0x44);
  put8(image, 0x003, 0x4E);
  put8(image, 0x008, 0x53);
  put8(image, 0x009, 0x4D);
  put16(image, 0x00A, 23);  // wVer: Unicode
  put16(image, 0x00C, 19);  // wVerClient
  put8(image, 0x00E, 1);    // bPlatformCreate
  put8(image, 0x00F, 1);    // bPlatformAccess
  put64(image, kHeaderBidNextPOffset, inputs.bidNextP);
  put32(image, kHeaderUniqueOffset, inputs.dwUnique);
  for (std::size_t i = 0; i < inputs.rgnid.size(); ++i) {
    put32(image, kHeaderRgnidOffset + 4 * i, inputs.rgnid[i]);
  }

  const HeaderRoot& root = inputs.root;
  put64(image, 0x0B8, root.ibFileEof);
  put64(image, 0x0C0, root.ibAMapLast);
  put64(image, 0x0C8, root.cbAMapFree);
  put64(image, 0x0D0, root.cbPMapFree);
  put64(image, 0x0D8, root.nbtBid);
  put64(image, 0x0E0, root.nbtIb);
  put64(image, 0x0E8, root.bbtBid);
  put64(image, 0x0F0, root.bbtIb);
  // VALID_AMAP2 once the map pages are written; 0 while they are not.
  put8(image, 0x0F8, root.fAMapValid ? 2 : 0);
  // rgbFM and rgbFP: no free map pages, filled with 0xFF.
  std::fill(image.begin() + 0x100, image.begin() + 0x200, std::uint8_t{0xFF});

  put8(image, 0x200, 0x80);  // bSentinel
  put8(image, 0x201, 0x01);  // bCryptMethod: permutation encoding
  put64(image, kHeaderBidNextBOffset, inputs.bidNextB);
  updateHeaderCrcs(image);
  return image;
}

}  // namespace pst_writer::ndb
