#pragma once
// A reader's view of heap-on-node, BTH, property-context and table-context bytes, written from the
// file format alone (it shares no code with the encoders), for checking what the encoders make.
// Every check that fails throws DecodeError with what was wrong.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ltp_test {

using Bytes = std::vector<std::uint8_t>;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint16_t le16(const Bytes& b, std::size_t at);
std::uint32_t le32(const Bytes& b, std::size_t at);
std::uint64_t le64(const Bytes& b, std::size_t at);

/// Cuts a node's data payload into its data blocks of 8176 bytes (the last holds the rest).
std::vector<Bytes> splitBlocks(const Bytes& payload);

struct DecodedHeap {
  std::uint8_t clientSig = 0;
  std::uint32_t userRoot = 0;
  std::size_t blockCount = 0;
  std::map<std::uint32_t, Bytes> items;  // HID -> bytes
};

/// Decodes the heap whose block i is data block i of the node: the header of block 0, the page
/// header or bitmap header of the others, and every block's page map. A zero-length allocation
/// is an error: readers take one for an external reference.
DecodedHeap decodeHeap(const std::vector<Bytes>& blocks);
inline DecodedHeap decodeHeap(const Bytes& payload) { return decodeHeap(splitBlocks(payload)); }

/// Subnodes of the heap's node, NID -> data.
using Subnodes = std::map<std::uint32_t, Bytes>;

/// The bytes an HNID names: nothing for 0 (an empty value), a heap allocation (type 0) or a
/// subnode's data.
Bytes resolveHnid(const DecodedHeap& heap, const Subnodes& subnodes, std::uint32_t hnid);

struct DecodedBth {
  std::uint8_t cbKey = 0;
  std::uint8_t cbEnt = 0;
  std::uint8_t indexLevels = 0;
  std::vector<Bytes> records;  // key + data, in key order
};

/// Walks the BTH whose header is `headerHid` from the root through its index levels to the leaves;
/// checks that keys ascend and that each index key is its child's first key.
DecodedBth decodeBth(const DecodedHeap& heap, std::uint32_t headerHid);

struct PcProperty {
  std::uint16_t type = 0;
  std::uint32_t hnid = 0;  // dwValueHnid as stored
  Bytes value;             // the value, resolved
};

/// The properties of a property context by property ID; its BTH header must be the first
/// allocation, 0x20, as readers expect.
std::map<std::uint16_t, PcProperty> decodePc(const DecodedHeap& heap, const Subnodes& subnodes);

struct TcColumnDesc {
  std::uint32_t tag = 0;
  std::uint16_t ibData = 0;
  std::uint8_t cbData = 0;
  std::uint8_t iBit = 0;
};

struct DecodedTable {
  std::uint8_t cCols = 0;
  std::uint16_t rgib[4] = {0, 0, 0, 0};
  std::uint32_t hidRowIndex = 0;
  std::uint32_t hnidRows = 0;
  std::uint32_t hidIndex = 0;
  std::vector<TcColumnDesc> columns;                              // as stored
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rowIndex;  // {row ID, position}
  std::vector<Bytes> rawRows;                                     // by position
  std::vector<std::map<std::uint32_t, Bytes>> cells;  // by position: tag -> cell, existing only
};

/// Decodes a table context laid out as readers expect (the row index's BTH header at 0x20, the
/// TCINFO at 0x40 as the user root): TCINFO, row index and row matrix (from the heap or, rows never
/// straddling an 8176-byte block, from a subnode).
DecodedTable decodeTc(const DecodedHeap& heap, const Subnodes& subnodes);

/// The row whose row ID is `rowId`, found through the row index as a reader finds it.
const std::map<std::uint32_t, Bytes>& rowById(const DecodedTable& table, std::uint32_t rowId);

/// UTF-16LE bytes of an ASCII text, for expectations.
Bytes utf16(const std::string& ascii);

}  // namespace ltp_test
