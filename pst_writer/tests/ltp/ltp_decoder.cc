/*
 * Decodes heap images, and the B-trees, property contexts and table contexts stored in them, into
 * maps and vectors, and throws DecodeError at the first rule that is broken. decodeHeap comes
 * first and cuts the blocks into allocations keyed by HID. decodeBth walks a tree through those
 * allocations, and decodePc and decodeTc turn its records into properties and rows, fetching
 * values kept elsewhere through resolveHnid. Nothing is shared between calls except the decoded
 * heap and the subnode map that the caller passes in.
 */
#include "ltp_decoder.h"

#include <algorithm>

namespace ltp_test {
namespace {

constexpr std::size_t kBlockData = 8176;
constexpr std::size_t kMaxAlloc = 3580;

// The message is built even when ok is true, so it must not read data that the same check is meant
// to guard.
void check(bool ok, const std::string& what) {
  if (!ok) throw DecodeError(what);
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t size) {
  check(from + size <= b.size(), "slice out of range");
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// Header bytes of heap block i: HNHDR for block 0, HNBITMAPHDR for 8, 136, 264, ..., else
// HNPAGEHDR.
std::size_t blockHeaderSize(std::size_t i) {
  if (i == 0) return 12;
  if (i % 128 == 8) return 66;
  return 2;
}

Bytes item(const DecodedHeap& heap, std::uint32_t hid) {
  const auto it = heap.items.find(hid);
  check(it != heap.items.end(), "no heap allocation " + std::to_string(hid));
  return it->second;
}

}  // namespace

std::uint16_t le16(const Bytes& b, std::size_t at) {
  check(at + 2 <= b.size(), "read past end");
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  check(at + 4 <= b.size(), "read past end");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint64_t le64(const Bytes& b, std::size_t at) {
  return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

std::vector<Bytes> splitBlocks(const Bytes& payload) {
  if (payload.empty()) return {Bytes{}};
  std::vector<Bytes> blocks;
  // Blocks are cut at fixed offsets, so each block but the last must fill its 8176 bytes; a
  // payload of 8276 bytes gives blocks of 8176 and 100.
  for (std::size_t at = 0; at < payload.size(); at += kBlockData) {
    blocks.push_back(slice(payload, at, std::min(kBlockData, payload.size() - at)));
  }
  return blocks;
}

DecodedHeap decodeHeap(const std::vector<Bytes>& blocks) {
  check(!blocks.empty(), "heap without blocks");
  DecodedHeap heap;
  heap.blockCount = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Bytes& block = blocks[i];
    check(block.size() <= kBlockData, "heap block larger than a data block");
    const std::uint16_t ibHnpm = le16(block, 0);
    if (i == 0) {
      check(block.size() >= 12, "heap header truncated");
      check(block[2] == 0xEC, "bSig is not 0xEC");
      heap.clientSig = block[3];
      heap.userRoot = le32(block, 4);
    }
    const std::uint16_t cAlloc = le16(block, ibHnpm);
    const std::uint16_t cFree = le16(block, ibHnpm + 2);
    check(cFree == 0, "cFree is not 0");
    check(cAlloc <= 2047, "more than 2047 allocations in a block");
    // The page map is two counts, then one more offset than there are allocations. With ibHnpm 16
    // and cAlloc 2 it ends at 16 + 4 + 6 = 26, and only zero padding may follow.
    const std::size_t mapEnd = ibHnpm + 4 + 2 * (std::size_t{cAlloc} + 1);
    check(mapEnd <= block.size(), "page map runs past the block");
    for (std::size_t k = mapEnd; k < block.size(); ++k) check(block[k] == 0, "padding not zero");
    std::uint16_t previous = le16(block, ibHnpm + 4);
    check(previous == blockHeaderSize(i), "first allocation does not follow the block header");
    for (std::size_t k = 1; k <= cAlloc; ++k) {
      const std::uint16_t end = le16(block, ibHnpm + 4 + 2 * k);
      // The last end may lie below ibHnpm, because a zero byte can precede the page map to start
      // it at an even offset: allocations end at 13, the map starts at 14.
      check(end >= previous && end <= ibHnpm, "allocation bounds out of order");
      check(std::size_t{end} - previous <= kMaxAlloc, "allocation larger than 3580 bytes");
      check(end > previous, "zero-length allocation (readers take it for an external reference)");
      // The block index goes in the upper 16 bits and the allocation number in bits 5 to 15: i = 1
      // and k = 2 give 0x10040. Numbering from 1 keeps block 0 from producing HID 0, which stands
      // for an empty value.
      const auto hid = static_cast<std::uint32_t>((i << 16) | (k << 5));
      heap.items[hid] = slice(block, previous, end - previous);
      previous = end;
    }
  }
  return heap;
}

Bytes resolveHnid(const DecodedHeap& heap, const Subnodes& subnodes, std::uint32_t hnid) {
  if (hnid == 0) return {};  // an empty value
  // Low five bits of zero mark a heap allocation (0x40); anything else names a subnode (0x3F).
  // Zero would pass this test too, hence the earlier return.
  if ((hnid & 0x1F) == 0) return item(heap, hnid);
  const auto it = subnodes.find(hnid);
  check(it != subnodes.end(), "no subnode " + std::to_string(hnid));
  return it->second;
}

DecodedBth decodeBth(const DecodedHeap& heap, std::uint32_t headerHid) {
  const Bytes header = item(heap, headerHid);
  check(header.size() == 8 && header[0] == 0xB5, "not a BTH header");
  DecodedBth bth;
  bth.cbKey = header[1];
  bth.cbEnt = header[2];
  bth.indexLevels = header[3];
  const std::uint32_t root = le32(header, 4);
  if (root == 0) return bth;
  // Depth-first, carrying each child's expected first key.
  struct Frame {
    std::uint32_t hid;
    std::size_t level;
    Bytes firstKey;
  };
  std::vector<Frame> stack{{root, bth.indexLevels, {}}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const Bytes node = item(heap, frame.hid);
    // Index records pair a key with a 4-byte HID whatever cbEnt is: in a property context, leaf
    // records have 2 + 6 bytes and index records 2 + 4.
    const std::size_t size =
        frame.level == 0 ? std::size_t{bth.cbKey} + bth.cbEnt : std::size_t{bth.cbKey} + 4;
    check(!node.empty() && node.size() % size == 0, "BTH allocation is not whole records");
    if (!frame.firstKey.empty()) {
      check(slice(node, 0, bth.cbKey) == frame.firstKey, "index key is not the child's first key");
    }
    if (frame.level == 0) {
      for (std::size_t at = 0; at < node.size(); at += size) {
        bth.records.push_back(slice(node, at, size));
      }
      continue;
    }
    std::vector<Frame> children;
    for (std::size_t at = 0; at < node.size(); at += size) {
      children.push_back({le32(node, at + bth.cbKey), frame.level - 1, slice(node, at, bth.cbKey)});
    }
    // Children are pushed in reverse so that the first is popped first. Leaves are then visited
    // left to right, and the order check below also covers neighbouring records from different
    // leaves.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  auto keyLess = [&](const Bytes& a, const Bytes& b) {
    // The keys 0x00FF and 0x0100 are stored as FF 00 and 00 01; comparing from the front would put
    // them the wrong way round.
    for (std::size_t i = bth.cbKey; i-- > 0;) {  // little-endian keys compare from the top byte
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
  };
  for (std::size_t i = 1; i < bth.records.size(); ++i) {
    check(keyLess(bth.records[i - 1], bth.records[i]), "BTH keys do not ascend");
  }
  return bth;
}

std::map<std::uint16_t, PcProperty> decodePc(const DecodedHeap& heap, const Subnodes& subnodes) {
  check(heap.clientSig == 0xBC, "not a property context");
  check(heap.userRoot == 0x20, "the BTH header is not the first allocation");
  const DecodedBth bth = decodeBth(heap, heap.userRoot);
  check(bth.cbKey == 2 && bth.cbEnt == 6, "PC BTH sizes are not 2 and 6");
  std::map<std::uint16_t, PcProperty> props;
  for (const Bytes& record : bth.records) {
    PcProperty p;
    const std::uint16_t id = le16(record, 0);
    p.type = le16(record, 2);
    p.hnid = le32(record, 4);
    // Values that are stored in the record: fixed-size types of at most 4 bytes.
    switch (p.type) {
      case 0x0002:
        p.value = slice(record, 4, 2);
        break;
      case 0x000B:
        p.value = slice(record, 4, 1);
        break;
      case 0x0003:
      case 0x0004:
      case 0x000A:
        p.value = slice(record, 4, 4);
        break;
      // This also takes fixed-size types wider than 4 bytes, such as the 8-byte 0x0040, whose
      // record holds an HNID.
      default:
        p.value = resolveHnid(heap, subnodes, p.hnid);
    }
    props[id] = p;
  }
  return props;
}

DecodedTable decodeTc(const DecodedHeap& heap, const Subnodes& subnodes) {
  check(heap.clientSig == 0x7C, "not a table context");
  check(heap.userRoot == 0x40, "the TCINFO is not the second allocation");
  const Bytes info = item(heap, heap.userRoot);
  check(info.size() >= 22 && info[0] == 0x7C, "not a TCINFO");
  DecodedTable t;
  t.cCols = info[1];
  check(info.size() == 22 + 8 * std::size_t{t.cCols}, "TCINFO size does not match cCols");
  for (int i = 0; i < 4; ++i) t.rgib[i] = le16(info, 2 + 2 * static_cast<std::size_t>(i));
  t.hidRowIndex = le32(info, 10);
  t.hnidRows = le32(info, 14);
  t.hidIndex = le32(info, 18);
  check(t.hidRowIndex == 0x20, "the row index's BTH header is not the first allocation");
  for (std::size_t c = 0; c < t.cCols; ++c) {
    const std::size_t at = 22 + 8 * c;
    t.columns.push_back({le32(info, at), le16(info, at + 4), info[at + 6], info[at + 7]});
    if (c > 0) check(t.columns[c - 1].tag < t.columns[c].tag, "TCOLDESCs not sorted by tag");
    const TcColumnDesc& col = t.columns.back();
    check(col.ibData + col.cbData <= t.rgib[3], "cell outside the row");
    check(col.iBit < t.cCols, "iBit out of range");
  }
  const std::uint16_t rowSize = t.rgib[3];
  // The bitmap has one bit per column, rounded up to bytes: two columns with rgib[2] = 16 give
  // rows of 17 bytes, and nine columns would need two bitmap bytes.
  check(rowSize == t.rgib[2] + (t.cCols + 7) / 8, "bitmap size does not match cCols");

  if (t.hidRowIndex != 0) {
    const DecodedBth bth = decodeBth(heap, t.hidRowIndex);
    check(bth.cbKey == 4 && bth.cbEnt == 4, "row index BTH sizes are not 4 and 4");
    for (const Bytes& r : bth.records) t.rowIndex.emplace_back(le32(r, 0), le32(r, 4));
  }
  const std::size_t rows = t.rowIndex.size();
  if (rows == 0) {
    check(t.hnidRows == 0, "rows without a row index");
    return t;
  }
  const Bytes matrix = resolveHnid(heap, subnodes, t.hnidRows);
  const bool inSubnode = (t.hnidRows & 0x1F) != 0;
  // Rows in a subnode do not cross a block: 17-byte rows go 480 to a block and leave 16 bytes
  // over. In the heap they are contiguous, and perBlock = rows lets the offset formula below serve
  // both cases.
  const std::size_t perBlock = inSubnode ? kBlockData / rowSize : rows;
  if (inSubnode) {
    // Full blocks count whole, the last one only up to its final row: 481 rows of 17 bytes give
    // 8176 + 17 = 8193.
    const std::size_t expected =
        (rows - 1) / perBlock * kBlockData + ((rows - 1) % perBlock + 1) * rowSize;
    check(matrix.size() == expected, "row matrix subnode size does not fit the rows");
  } else {
    check(matrix.size() == rows * rowSize, "row matrix size does not fit the rows");
  }
  std::vector<bool> seen(rows, false);
  for (const auto& [id, position] : t.rowIndex) {
    check(position < rows && !seen[position], "row index positions are not a permutation");
    seen[position] = true;
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = r / perBlock * kBlockData + r % perBlock * rowSize;
    const Bytes row = slice(matrix, at, rowSize);
    std::map<std::uint32_t, Bytes> cells;
    for (const TcColumnDesc& col : t.columns) {
      // Bit 0 is the top bit of the first byte; iBit 9 is mask 0x40 in the second. A cell whose
      // bit is clear is left out, so looking it up with at() throws instead of giving leftover
      // bytes.
      const bool exists = (row[t.rgib[2] + col.iBit / 8] & (0x80 >> (col.iBit % 8))) != 0;
      if (exists) cells[col.tag] = slice(row, col.ibData, col.cbData);
    }
    t.rawRows.push_back(row);
    t.cells.push_back(std::move(cells));
  }
  return t;
}

// Row ids need not equal matrix positions, so the index is searched for the id first. The returned
// reference points into table, which must outlive it.
const std::map<std::uint32_t, Bytes>& rowById(const DecodedTable& table, std::uint32_t rowId) {
  for (const auto& [id, position] : table.rowIndex) {
    if (id == rowId) return table.cells.at(position);
  }
  throw DecodeError("no row with id " + std::to_string(rowId));
}

// Takes ASCII only: each byte is widened with a zero, so "Hi" becomes 48 00 69 00. It does not use
// the writer's converter, so a mistake there shows up in a comparison.
Bytes utf16(const std::string& ascii) {
  Bytes out;
  for (const char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace ltp_test
