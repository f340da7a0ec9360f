// The heap-on-node of a node's data, every block of it, and the property
// context or table context inside, held to the layout that Outlook writes
// and that readers rely on: the first allocation (HID 0x20) is a property
// context's BTH header, or a table context's row-index BTH header with the
// TCINFO (the user root) as the second allocation (0x40); no allocation is
// empty (readers take an empty one for a reference outside the heap); every
// HNID names an allocation or a subnode of the node; each block's page map
// starts at an even offset, right after the allocations or after one byte.
#include <functional>
#include <map>
#include <set>

#include "format.h"
#include "walker.h"

namespace pst_checker {
namespace {

constexpr uint32_t kFirstHid = 0x20;
constexpr uint32_t kSecondHid = 0x40;

struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

size_t blockHeaderSize(size_t block) {
  if (block == 0) return 12;
  if (block >= 8 && (block - 8) % 128 == 0) return 66;
  return 2;
}

// Types whose value a PC record or a TC cell of 4 bytes or less holds itself.
bool inlineType(uint16_t type) {
  switch (type) {
    case 0x0002:
    case 0x0003:
    case 0x0004:
    case 0x000A:
    case 0x000B:
      return true;
    default:
      return false;
  }
}

// Types whose TC cell of 8 bytes holds the value itself.
bool eightByteType(uint16_t type) {
  return type == 0x0005 || type == 0x0006 || type == 0x0007 || type == 0x0014 || type == 0x0040;
}

class HeapCheck {
 public:
  HeapCheck(const std::string& name, const std::set<uint32_t>& subnodes,
            const std::function<void(std::string)>& problem)
      : name_(name), subnodes_(subnodes), problem_(problem) {}

  // Reads every block's page map; false when the heap cannot be read further.
  bool read(const std::vector<std::vector<uint8_t>>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::vector<uint8_t>& d = blocks[i];
      const std::string where = name_ + (i == 0 ? "" : " block " + std::to_string(i));
      if (d.size() < blockHeaderSize(i)) {
        problem_(where + ": " + std::to_string(d.size()) + " bytes hold no heap header");
        return false;
      }
      const size_t ibHnpm = rd16(d.data());
      if (ibHnpm + 4 > d.size()) {
        problem_(where + ": page map at " + std::to_string(ibHnpm) + " lies outside the block");
        return false;
      }
      const size_t cAlloc = rd16(d.data() + ibHnpm);
      if (ibHnpm + 4 + 2 * (cAlloc + 1) > d.size()) {
        problem_(where + ": page map of " + std::to_string(cAlloc) +
                 " allocations overruns the block");
        return false;
      }
      if (ibHnpm % 2 != 0) {
        // Outlook aligns the page map; readers that meet an odd one whose
        // bytes read 01 01 take the block for another structure and crash.
        problem_(where + ": page map at odd offset " + std::to_string(ibHnpm));
      }
      const uint8_t* rg = d.data() + ibHnpm + 4;
      if (rd16(rg) != blockHeaderSize(i)) {
        problem_(where + ": first allocation at " + std::to_string(rd16(rg)));
        return false;
      }
      for (size_t k = 1; k <= cAlloc; ++k) {
        const size_t from = rd16(rg + 2 * (k - 1));
        const size_t to = rd16(rg + 2 * k);
        const uint32_t hid = static_cast<uint32_t>((i << 16) | (k << 5));
        if (to < from || to > ibHnpm) {
          problem_(where + ": allocation " + hex(hid) + " lies outside the allocations");
          return false;
        }
        if (to == from) {
          problem_(where + ": zero-length allocation " + hex(hid) +
                   " (readers take it for a reference outside the heap)");
        }
        allocations_[hid] = Span{d.data() + from, to - from};
      }
      const size_t end = rd16(rg + 2 * cAlloc);
      if (end + 1 < ibHnpm) {
        problem_(
            where + ": " + std::to_string(ibHnpm - end) +
            " bytes between the allocations and the page map (at most the one that aligns it)");
      }
    }
    return true;
  }

  const Span* find(uint32_t hid) const {
    auto it = allocations_.find(hid);
    return it == allocations_.end() ? nullptr : &it->second;
  }

  // An HNID that a record or cell holds: 0 (an empty value), an allocation
  // or a subnode of the node.
  void checkHnid(uint32_t hnid, const std::string& what) const {
    if (hnid == 0) return;
    if ((hnid & 0x1F) == 0) {
      if (find(hnid) == nullptr) problem_(what + ": HID " + hex(hnid) + " names no allocation");
    } else if (subnodes_.count(hnid) == 0) {
      problem_(what + ": NID " + hex(hnid) + " names no subnode of the node");
    }
  }

  // Walks the BTH whose header is at headerHid down to its leaf records
  // (cbKey + cbEnt bytes each); false when it cannot be walked.
  bool walkBth(uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, const std::string& what,
               std::vector<const uint8_t*>& records) const {
    const Span* header = find(headerHid);
    if (header == nullptr || header->size != 8 || header->data[0] != 0xB5) {
      problem_(what + ": " + hex(headerHid) + " is not a BTH header");
      return false;
    }
    if (header->data[1] != cbKey || header->data[2] != cbEnt) {
      problem_(what + ": BTH of keys of " + std::to_string(header->data[1]) +
               " bytes and entries of " + std::to_string(header->data[2]) + ", expected " +
               std::to_string(cbKey) + " and " + std::to_string(cbEnt));
      return false;
    }
    const uint32_t root = rd32(header->data + 4);
    if (root == 0) return true;
    std::set<uint32_t> visited;
    if (!walkLevel(root, header->data[3], cbKey, cbEnt, what, visited, records)) return false;
    for (size_t i = 1; i < records.size(); ++i) {
      if (key(records[i], cbKey) <= key(records[i - 1], cbKey)) {
        problem_(what + ": BTH keys do not ascend at record " + std::to_string(i));
        return false;
      }
    }
    return true;
  }

 private:
  static uint32_t key(const uint8_t* record, uint8_t cbKey) {
    return cbKey == 2 ? rd16(record) : rd32(record);
  }

  bool walkLevel(uint32_t hid, unsigned level, uint8_t cbKey, uint8_t cbEnt,
                 const std::string& what, std::set<uint32_t>& visited,
                 std::vector<const uint8_t*>& records) const {
    if (!visited.insert(hid).second) {
      problem_(what + ": BTH reaches allocation " + hex(hid) + " twice");
      return false;
    }
    const Span* node = find(hid);
    const size_t size = level == 0 ? size_t{cbKey} + cbEnt : size_t{cbKey} + 4;
    if (node == nullptr || node->size == 0 || node->size % size != 0) {
      problem_(what + ": BTH allocation " + hex(hid) + " is not whole records");
      return false;
    }
    for (size_t at = 0; at < node->size; at += size) {
      const uint8_t* r = node->data + at;
      if (level == 0) {
        records.push_back(r);
      } else if (!walkLevel(rd32(r + cbKey), level - 1, cbKey, cbEnt, what, visited, records)) {
        return false;
      }
    }
    return true;
  }

  std::string name_;
  const std::set<uint32_t>& subnodes_;
  const std::function<void(std::string)>& problem_;
  std::map<uint32_t, Span> allocations_;
};

}  // namespace

void Walker::checkHeap(const std::vector<std::vector<uint8_t>>& blocks, const std::string& ctx,
                       uint32_t nid, uint64_t bidSub) {
  const std::string name = ctx + ": heap";
  const std::vector<uint8_t>& d = blocks.front();
  if (d.size() < 12) {
    problem(name + ": first block of " + std::to_string(d.size()) + " bytes has no heap header");
    return;
  }
  if (d[2] != 0xEC) {
    problem(name + ": bSig " + hex(d[2]) + ", expected 0xEC");
    return;
  }
  const uint8_t want = expectedClientSig(nid);
  if (d[3] != want) {
    problem(name + ": bClientSig " + hex(d[3]) + ", expected " + hex(want));
    return;
  }
  std::set<uint32_t> subnodes;
  std::vector<NodeInfo> subnodeList;
  if (bidSub != 0) {
    subnodeList = readSubnodes(image_, blocks_, bidSub).value_or(std::vector<NodeInfo>{});
    for (const NodeInfo& s : subnodeList) subnodes.insert(s.nid);
  }
  const std::function<void(std::string)> report = [this](std::string text) {
    problem(std::move(text));
  };
  HeapCheck heap(name, subnodes, report);
  if (!heap.read(blocks)) return;
  const uint32_t root = rd32(d.data() + 4);
  if (heap.find(root) == nullptr) {
    problem(name + ": hidUserRoot " + hex(root) + " names no allocation");
    return;
  }

  if (want == 0xBC) {
    if (root != kFirstHid) {
      problem(name + ": hidUserRoot " + hex(root) +
              ": the BTH header is not the first allocation (0x20)");
    }
    std::vector<const uint8_t*> records;
    if (!heap.walkBth(root, 2, 6, name + " property context", records)) return;
    std::vector<PcValue> values;
    values.reserve(records.size());
    for (const uint8_t* r : records) {
      PcValue value{rd16(r), rd16(r + 2), rd32(r + 4)};
      if (!inlineType(value.type)) {
        heap.checkHnid(value.hnid, name + " property " + hex(value.id));
        if (const Span* span = (value.hnid & 0x1F) == 0 ? heap.find(value.hnid) : nullptr) {
          value.data = span->data;
          value.size = span->size;
        }
      }
      values.push_back(value);
    }
    checkObject(nid, ctx, values);
    return;
  }

  // A table context.
  if (root != kSecondHid) {
    problem(name + ": hidUserRoot " + hex(root) +
            ": the TCINFO is not the second allocation (0x40)");
  }
  const Span* info = heap.find(root);
  if (info->size < 22 || info->data[0] != 0x7C || info->size != 22 + 8 * size_t{info->data[1]}) {
    problem(name + ": user root " + hex(root) + " is not a TCINFO");
    return;
  }
  const uint8_t* t = info->data;
  const size_t cCols = t[1];
  const size_t rgib1b = rd16(t + 6);
  const size_t rowSize = rd16(t + 8);
  const uint32_t hidRowIndex = rd32(t + 10);
  const uint32_t hnidRows = rd32(t + 14);
  if (hidRowIndex != kFirstHid) {
    problem(name + ": hidRowIndex " + hex(hidRowIndex) +
            ": the row index's BTH header is not the first allocation (0x20)");
  }
  std::vector<const uint8_t*> index;
  if (!heap.walkBth(hidRowIndex, 4, 4, name + " row index", index)) return;
  const size_t rows = index.size();
  for (const uint8_t* r : index) {
    if (rd32(r + 4) >= rows) {
      problem(name + ": row " + hex(rd32(r)) + " at position " + std::to_string(rd32(r + 4)) +
              " of " + std::to_string(rows) + " rows");
      return;
    }
  }
  if (rows == 0) return;
  if (hnidRows == 0 || rowSize == 0 || rgib1b + (cCols + 7) / 8 > rowSize) {
    problem(name + ": " + std::to_string(rows) + " rows without a row matrix");
    return;
  }
  heap.checkHnid(hnidRows, name + " row matrix");

  // The rows: in the heap, or in a subnode with whole rows in each block.
  std::vector<uint8_t> matrix;
  size_t perBlock = rows;
  if ((hnidRows & 0x1F) == 0) {
    const Span* m = heap.find(hnidRows);
    if (m == nullptr) return;
    if (m->size != rows * rowSize) {
      problem(name + ": row matrix of " + std::to_string(m->size) + " bytes for " +
              std::to_string(rows) + " rows of " + std::to_string(rowSize));
      return;
    }
    matrix.assign(m->data, m->data + m->size);
  } else {
    for (const NodeInfo& s : subnodeList) {
      if (s.nid == hnidRows) {
        matrix = readTree(image_, blocks_, header_.bCryptMethod, s.bidData)
                     .value_or(std::vector<uint8_t>{});
      }
    }
    perBlock = kMaxBlockData / rowSize;
    const size_t need =
        (rows - 1) / perBlock * kMaxBlockData + ((rows - 1) % perBlock + 1) * rowSize;
    if (matrix.size() < need) {
      problem(name + ": row matrix subnode of " + std::to_string(matrix.size()) +
              " bytes is short of " + std::to_string(rows) + " rows");
      return;
    }
  }
  for (size_t c = 0; c < cCols; ++c) {
    const uint8_t* col = t + 22 + 8 * c;
    const uint32_t tag = rd32(col);
    const size_t ibData = rd16(col + 4);
    const size_t cbData = col[6];
    const size_t iBit = col[7];
    if (ibData + cbData > rgib1b || iBit >= cCols) {
      problem(name + ": column " + hex(tag) + " lies outside the row's cells");
      return;
    }
    const uint16_t type = static_cast<uint16_t>(tag);
    if (cbData != 4 || inlineType(type) || eightByteType(type)) continue;
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* row = matrix.data() + r / perBlock * kMaxBlockData + r % perBlock * rowSize;
      if ((row[rgib1b + iBit / 8] & (0x80 >> (iBit % 8))) == 0) continue;
      heap.checkHnid(rd32(row + ibData),
                     name + " row " + std::to_string(r) + " column " + hex(tag));
    }
  }
}

}  // namespace pst_checker
