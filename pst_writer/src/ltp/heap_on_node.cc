#include "ltp/heap_on_node.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "ltp/utf16.h"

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

// Room for the allocations of a typical message's context, reserved at once.
constexpr std::size_t kTypicalItems = 16;
constexpr std::size_t kTypicalBytes = 512;

HeapOnNode::HeapOnNode()
    : items_(BufferShelf<Item>::take(kTypicalItems)),
      bytes_(BufferShelf<std::uint8_t>::take(kTypicalBytes)) {}

HeapOnNode::~HeapOnNode() {
  BufferShelf<Item>::give(items_);
  BufferShelf<std::uint8_t>::give(bytes_);
}

std::size_t HeapOnNode::headerSize(std::size_t blockIndex) {
  if (blockIndex == 0) return kFirstHeaderSize;
  if (blockIndex >= 8 && (blockIndex - 8) % 128 == 0) return kBitmapHeaderSize;
  return kPageHeaderSize;
}

std::size_t HeapOnNode::firstItem(std::size_t blockIndex) const {
  return blockIndex == 0 ? 0 : blocks_[blockIndex - 1].firstItem;
}

std::size_t HeapOnNode::itemEnd(std::size_t blockIndex) const {
  return blockIndex < blocks_.size() ? blocks_[blockIndex].firstItem : items_.size();
}

std::size_t HeapOnNode::used(std::size_t blockIndex) const {
  const std::size_t first = firstItem(blockIndex);
  const std::size_t end = itemEnd(blockIndex);
  if (first == end) return 0;
  const Item& last = items_[end - 1];
  return last.offset + last.size - items_[first].offset;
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
  if (bytes.size() > kMaxHeapAllocation) {
    hnid = addSubnode(std::move(bytes));
    return hnid;
  }
  return allocate(hnid, ByteView(bytes));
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

std::uint32_t HeapOnNode::allocateText(std::uint32_t& hnid, std::string_view utf8) {
  // Converted straight behind the allocations so far, where its allocation
  // places it when it fits one.
  const std::size_t start = bytes_.size();
  appendUtf8AsUtf16(bytes_, utf8);
  const std::size_t size = bytes_.size() - start;
  if (size == 0 || size > kMaxHeapAllocation) {
    Bytes text(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.end());
    bytes_.resize(start);
    return allocate(hnid, std::move(text));
  }
  try {
    hnid = place(size, start);
  } catch (...) {
    bytes_.resize(start);
    throw;
  }
  return hnid;
}

std::uint32_t HeapOnNode::allocateHid(std::uint32_t& hid, ByteView bytes) {
  hid = append(bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.end() - static_cast<std::ptrdiff_t>(bytes.size()));
  return hid;
}

std::uint32_t HeapOnNode::append(std::size_t size) {
  const std::uint32_t hid = place(size, bytes_.size());
  bytes_.resize(bytes_.size() + size);
  return hid;
}

std::uint32_t HeapOnNode::place(std::size_t size, std::size_t offset) {
  if (size == 0) {
    throw std::invalid_argument("a heap allocation holds at least one byte");
  }
  if (size > kMaxHeapAllocation) {
    throw std::length_error("heap allocation of " + std::to_string(size) +
                            " bytes exceeds the limit of " + std::to_string(kMaxHeapAllocation));
  }
  std::size_t index = blocks_.size();
  const std::size_t n = itemEnd(index) - firstItem(index);
  const bool fits =
      n < kMaxHeapBlockAllocations &&
      pageMapOffset(headerSize(index) + used(index) + size) + pageMapSize(n + 1) <= kHeapBlockSize;
  std::size_t itemIndex = n + 1;
  if (!fits) {
    if (blockCount() >= kMaxHeapBlocks) {
      throw std::length_error("heap-on-node is full: it already spans " +
                              std::to_string(kMaxHeapBlocks) + " blocks");
    }
    blocks_.emplace_back();
    blocks_.back().firstItem = items_.size();
    ++index;
    itemIndex = 1;
    // The allocation's bytes, if already there, follow the finished block's.
    offset -= spillBlock(index - 1);
  }
  items_.push_back(
      Item{static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(size), false});
  return (static_cast<std::uint32_t>(index) << 16) | (static_cast<std::uint32_t>(itemIndex) << 5);
}

const HeapOnNode::Item* HeapOnNode::item(std::uint32_t hid) const {
  if (!isHid(hid)) return nullptr;
  const std::uint32_t block = hidBlockIndex(hid);
  const std::uint32_t index = hidIndex(hid);
  if (block >= blockCount() || index == 0 || index > itemEnd(block) - firstItem(block) ||
      isSpilled(block)) {
    return nullptr;
  }
  return &items_[firstItem(block) + index - 1];
}

std::uint32_t HeapOnNode::reserve(std::size_t size) {
  const std::uint32_t hid = append(size);
  std::fill(bytes_.end() - static_cast<std::ptrdiff_t>(size), bytes_.end(), 0);
  items_.back().reserved = true;
  ++unfilled_;
  return hid;
}

bool HeapOnNode::isReserved(std::uint32_t hid) const {
  const Item* found = item(hid);
  return found != nullptr && found->reserved;
}

void HeapOnNode::fill(std::uint32_t hid, ByteView bytes) {
  const Item* found = item(hid);
  if (found == nullptr || !found->reserved) {
    throw std::logic_error("heap allocation " + std::to_string(hid) + " is not reserved");
  }
  if (found->size != bytes.size()) {
    throw std::logic_error("heap allocation " + std::to_string(hid) + " was reserved for " +
                           std::to_string(found->size) + " bytes, not " +
                           std::to_string(bytes.size()));
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + found->offset);
  items_[static_cast<std::size_t>(found - items_.data())].reserved = false;
  --unfilled_;
}

void HeapOnNode::requireFilled() const {
  if (unfilled_ == 0) return;
  for (std::size_t b = 0; b < blockCount(); ++b) {
    for (std::size_t k = 0; k < itemEnd(b) - firstItem(b); ++k) {
      if (!items_[firstItem(b) + k].reserved) continue;
      const auto hid = static_cast<std::uint32_t>((b << 16) | ((k + 1) << 5));
      throw std::logic_error("heap allocation " + std::to_string(hid) +
                             " was reserved and never filled");
    }
  }
}

std::uint32_t HeapOnNode::addSubnode(Bytes data) {
  return pushSubnode(HeapSubnode{0, std::move(data), ByteView()});
}

std::uint32_t HeapOnNode::addWrittenSubnode(std::uint64_t bid) {
  return pushSubnode(HeapSubnode{0, Bytes(), ByteView(), bid});
}

std::size_t HeapOnNode::spillBlock(std::size_t index) noexcept {
  if (spill_ == nullptr || index == 0 || isSpilled(index)) return 0;
  const std::size_t first = firstItem(index);
  const std::size_t end = itemEnd(index);
  for (std::size_t k = first; k < end; ++k) {
    if (items_[k].reserved) return 0;  // still to be filled
  }
  Block& block = blocks_[index - 1];
  try {
    const Bytes image = serializeBlock(index);
    const auto record = spill_->store(image.data(), image.size());
    if (!record) return 0;
    block.spilledAt = *record;
    block.imageSize = image.size();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the block simply stays in memory
    return 0;
  }
  // Its run is the last of bytes_ but for the bytes of an allocation being
  // placed: give it back.
  const std::size_t size = used(index);
  const auto from = bytes_.begin() + items_[first].offset;
  bytes_.erase(from, from + static_cast<std::ptrdiff_t>(size));
  block.spilled = true;
  return size;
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
  if (isSpilled(blockIndex)) {
    const Block& block = blocks_[blockIndex - 1];
    Bytes image(block.imageSize);
    spill_->load(block.spilledAt, image.data(), image.size());
    return image;
  }
  const std::size_t header = headerSize(blockIndex);
  const std::size_t first = firstItem(blockIndex);
  const std::size_t n = itemEnd(blockIndex) - first;
  const std::size_t bytes = used(blockIndex);
  const std::size_t ibHnpm = pageMapOffset(header + bytes);
  Bytes image = BufferShelf<std::uint8_t>::take(ibHnpm + pageMapSize(n));
  image.resize(ibHnpm + pageMapSize(n), 0);
  putLe16(image, 0, static_cast<std::uint16_t>(ibHnpm));
  if (blockIndex == 0) {
    image[2] = kHeapSignature;
    image[3] = clientSignature;
    putLe32(image, 4, userRoot);
    // rgbFillLevel (bytes 8-11) stays 0.
  }
  // The block's allocations are one run of bytes_.
  if (n > 0) {
    const auto from = bytes_.begin() + items_[first].offset;
    std::copy(from, from + static_cast<std::ptrdiff_t>(bytes),
              image.begin() + static_cast<std::ptrdiff_t>(header));
  }
  std::size_t offset = header;
  putLe16(image, ibHnpm, static_cast<std::uint16_t>(n));
  putLe16(image, ibHnpm + 2, 0);
  putLe16(image, ibHnpm + 4, static_cast<std::uint16_t>(offset));
  for (std::size_t k = 0; k < n; ++k) {
    offset += items_[first + k].size;
    putLe16(image, ibHnpm + 6 + 2 * k, static_cast<std::uint16_t>(offset));
  }
  return image;
}

std::vector<Bytes> HeapOnNode::serializeBlocks() const {
  requireFilled();
  std::vector<Bytes> images;
  images.reserve(blockCount());
  for (std::size_t i = 0; i < blockCount(); ++i) images.push_back(serializeBlock(i));
  return images;
}

Bytes HeapOnNode::serialize() const {
  requireFilled();
  if (blockCount() == 1) return serializeBlock(0);
  Bytes image;
  image.reserve(blockCount() * kHeapBlockSize);
  for (std::size_t i = 0; i < blockCount(); ++i) {
    Bytes block = serializeBlock(i);
    image.insert(image.end(), block.begin(), block.end());
    if (i + 1 < blockCount()) image.resize((i + 1) * kHeapBlockSize, 0);
  }
  return image;
}

std::optional<Bytes> HeapOnNode::find(std::uint32_t hid) const {
  const Item* found = item(hid);
  if (found == nullptr) return std::nullopt;
  const auto first = bytes_.begin() + found->offset;
  return Bytes(first, first + found->size);
}

}  // namespace pst_writer
