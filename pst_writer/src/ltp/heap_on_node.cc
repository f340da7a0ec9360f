#include "ltp/heap_on_node.h"

#include "spill_file.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace pst_writer {
namespace {

constexpr std::uint8_t kHeapSignature = 0xEC;
constexpr std::size_t kFirstHeaderSize = 12;   // HNHDR
constexpr std::size_t kPageHeaderSize = 2;     // HNPAGEHDR
constexpr std::size_t kBitmapHeaderSize = 66;  // HNBITMAPHDR
constexpr std::uint32_t kMaxSubnodeIndex = (1U << 27) - 1;

// Bytes of a block's page map for n allocations: cAlloc, cFree, rgibAlloc[n + 1].
constexpr std::size_t pageMapSize(std::size_t n) { return 4 + 2 * (n + 1); }

// The page map's offset (ibHnpm) after allocations that end at `end`: the next even offset, as
// in the heaps Outlook writes. An odd ibHnpm whose bytes read 01 01 makes some readers take the
// block for another structure and crash.
constexpr std::size_t pageMapOffset(std::size_t end) { return end + (end & 1); }

}  // namespace

HeapOnNode::HeapOnNode() : blocks_(1) {}

std::size_t HeapOnNode::headerSize(std::size_t blockIndex) {
  if (blockIndex == 0) return kFirstHeaderSize;
  if (blockIndex >= 8 && (blockIndex - 8) % 128 == 0) return kBitmapHeaderSize;
  return kPageHeaderSize;
}

std::uint32_t HeapOnNode::allocate(std::uint32_t& hnid, ByteView bytes) {
  if (bytes.empty()) {
    hnid = 0;
    return hnid;
  }
  if (bytes.size() > kMaxHeapAllocation) {
    hnid = addSubnode(Bytes(bytes.begin(), bytes.end()));
    return hnid;
  }
  return allocateHid(hnid, bytes);
}

std::uint32_t HeapOnNode::allocate(std::uint32_t& hnid, Bytes&& bytes) {
  if (bytes.empty()) {
    hnid = 0;
    return hnid;
  }
  if (bytes.size() > kMaxHeapAllocation) {
    hnid = addSubnode(std::move(bytes));
    return hnid;
  }
  return storeHid(hnid, bytes, &bytes);
}

std::uint32_t HeapOnNode::allocateView(std::uint32_t& hnid, ByteView bytes) {
  if (bytes.empty()) {
    hnid = 0;
    return hnid;
  }
  if (bytes.size() > kMaxHeapAllocation) {
    hnid = pushSubnode(HeapSubnode{0, Bytes(), bytes});
    return hnid;
  }
  return allocateHid(hnid, bytes);
}

std::uint32_t HeapOnNode::allocateHid(std::uint32_t& hid, ByteView bytes) {
  return storeHid(hid, bytes, nullptr);
}

std::uint32_t HeapOnNode::storeHid(std::uint32_t& hid, ByteView bytes, Bytes* owned) {
  const std::size_t size = bytes.size();
  if (size == 0) {
    throw std::invalid_argument("a heap allocation holds at least one byte");
  }
  if (size > kMaxHeapAllocation) {
    throw std::length_error("heap allocation of " + std::to_string(size) +
                            " bytes exceeds the limit of " + std::to_string(kMaxHeapAllocation));
  }
  std::size_t index = blocks_.size() - 1;
  const Block& last = blocks_.back();
  const std::size_t n = last.count;
  const bool fits =
      n < kMaxHeapBlockAllocations &&
      pageMapOffset(headerSize(index) + last.used + size) + pageMapSize(n + 1) <= kHeapBlockSize;
  if (!fits) {
    if (blocks_.size() >= kMaxHeapBlocks) {
      throw std::length_error("heap-on-node is full: it already spans " +
                              std::to_string(kMaxHeapBlocks) + " blocks");
    }
    blocks_.emplace_back();
    ++index;
    spillBlock(index - 1);
  }
  Block& block = blocks_.back();
  if (block.items.empty()) block.items.reserve(16);
  const auto itemIndex = static_cast<std::uint32_t>(block.items.size() + 1);
  const std::uint32_t newHid = (static_cast<std::uint32_t>(index) << 16) | (itemIndex << 5);
  block.items.push_back(
      HeapItem{newHid, owned != nullptr ? std::move(*owned) : Bytes(bytes.begin(), bytes.end())});
  block.used += size;
  block.count = block.items.size();
  hid = newHid;
  return hid;
}

std::uint32_t HeapOnNode::reserve(std::size_t size) {
  if (reserved_.size() == reserved_.capacity()) reserved_.reserve(reserved_.size() + 4);
  Bytes zeros(size, 0);
  std::uint32_t hid = 0;
  storeHid(hid, zeros, &zeros);
  reserved_.push_back(hid);  // within the capacity reserved above
  return hid;
}

bool HeapOnNode::isReserved(std::uint32_t hid) const {
  return std::find(reserved_.begin(), reserved_.end(), hid) != reserved_.end();
}

void HeapOnNode::fill(std::uint32_t hid, ByteView bytes) {
  const auto it = std::find(reserved_.begin(), reserved_.end(), hid);
  if (it == reserved_.end()) {
    throw std::logic_error("heap allocation " + std::to_string(hid) + " is not reserved");
  }
  Bytes& data = blocks_[hidBlockIndex(hid)].items[hidIndex(hid) - 1].data;
  if (data.size() != bytes.size()) {
    throw std::logic_error("heap allocation " + std::to_string(hid) + " was reserved for " +
                           std::to_string(data.size()) + " bytes, not " +
                           std::to_string(bytes.size()));
  }
  std::copy(bytes.begin(), bytes.end(), data.begin());
  reserved_.erase(it);
}

void HeapOnNode::requireFilled() const {
  if (!reserved_.empty()) {
    throw std::logic_error("heap allocation " + std::to_string(reserved_.front()) +
                           " was reserved and never filled");
  }
}

std::uint32_t HeapOnNode::addSubnode(Bytes data) {
  return pushSubnode(HeapSubnode{0, std::move(data), ByteView()});
}

std::uint32_t HeapOnNode::addWrittenSubnode(std::uint64_t bid) {
  return pushSubnode(HeapSubnode{0, Bytes(), ByteView(), bid});
}

void HeapOnNode::spillBlock(std::size_t index) noexcept {
  if (spill_ == nullptr || index == 0) return;
  Block& block = blocks_[index];
  if (block.spilled) return;
  for (const std::uint32_t hid : reserved_) {
    if (hidBlockIndex(hid) == index) return;  // still to be filled
  }
  try {
    const Bytes image = serializeBlock(index);
    const auto record = spill_->store(image.data(), image.size());
    if (!record) return;
    block.spilledAt = *record;
    block.imageSize = image.size();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the block simply stays in memory
    return;
  }
  block.spilled = true;
  block.items = std::vector<HeapItem>();
}

std::uint32_t HeapOnNode::pushSubnode(HeapSubnode subnode) {
  const std::size_t next = subnodes_.size() + 1;
  if (next > kMaxSubnodeIndex) {
    throw std::length_error("heap-on-node holds too many values outside the heap");
  }
  const std::uint32_t nid = (static_cast<std::uint32_t>(next) << 5) | kLtpSubnodeType;
  subnode.nid = nid;
  subnodes_.push_back(std::move(subnode));
  return nid;
}

Bytes HeapOnNode::serializeBlock(std::size_t blockIndex) const {
  const Block& block = blocks_[blockIndex];
  if (block.spilled) {
    Bytes image(block.imageSize);
    spill_->load(block.spilledAt, image.data(), image.size());
    return image;
  }
  const std::size_t header = headerSize(blockIndex);
  const std::size_t n = block.count;
  const std::size_t ibHnpm = pageMapOffset(header + block.used);
  Bytes image(ibHnpm + pageMapSize(n), 0);
  putLe16(image, 0, static_cast<std::uint16_t>(ibHnpm));
  if (blockIndex == 0) {
    image[2] = kHeapSignature;
    image[3] = clientSignature;
    putLe32(image, 4, userRoot);
    // rgbFillLevel (bytes 8-11) stays 0.
  }
  std::size_t offset = header;
  putLe16(image, ibHnpm, static_cast<std::uint16_t>(n));
  putLe16(image, ibHnpm + 2, 0);
  putLe16(image, ibHnpm + 4, static_cast<std::uint16_t>(offset));
  for (std::size_t k = 0; k < n; ++k) {
    const Bytes& data = block.items[k].data;
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += data.size();
    putLe16(image, ibHnpm + 6 + 2 * k, static_cast<std::uint16_t>(offset));
  }
  return image;
}

std::vector<Bytes> HeapOnNode::serializeBlocks() const {
  requireFilled();
  std::vector<Bytes> images;
  images.reserve(blocks_.size());
  for (std::size_t i = 0; i < blocks_.size(); ++i) images.push_back(serializeBlock(i));
  return images;
}

Bytes HeapOnNode::serialize() const {
  requireFilled();
  if (blocks_.size() == 1) return serializeBlock(0);
  Bytes image;
  image.reserve(blocks_.size() * kHeapBlockSize);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    Bytes block = serializeBlock(i);
    image.insert(image.end(), block.begin(), block.end());
    if (i + 1 < blocks_.size()) image.resize((i + 1) * kHeapBlockSize, 0);
  }
  return image;
}

const Bytes* HeapOnNode::find(std::uint32_t hid) const {
  if (!isHid(hid)) return nullptr;
  const std::uint32_t block = hidBlockIndex(hid);
  const std::uint32_t index = hidIndex(hid);
  if (block >= blocks_.size() || index == 0) return nullptr;
  const auto& items = blocks_[block].items;
  if (index > items.size()) return nullptr;  // none, or in the spill file
  return &items[index - 1].data;
}

std::size_t HeapOnNode::allocationCount() const {
  std::size_t count = 0;
  for (const Block& block : blocks_) count += block.count;
  return count;
}

}  // namespace pst_writer
