#pragma once
// Heap-on-node: small byte strings gathered under heap identifiers (HIDs) and laid out as the data
// of one node, one heap block per data block of the node's data tree.
//
// HID layout (32 bits): hidType (bits 0-4) 0, hidIndex (bits 5-15) the 1-based index of the
// allocation within its block, hidBlockIndex (bits 16-31) the heap block. The first allocation of
// a heap is 0x20, the second 0x40; an allocation that opens the second block is 0x10020.
//
// A block holds at most 2047 allocations and its image (header, allocations, page map) at most
// 8176 bytes; an allocation is at most 3580 bytes. Values above that size are kept outside the
// heap, each as a subnode of the heap's node: `allocate` then hands back the subnode's NID (an
// HNID whose type is 0x1F) instead of a HID, and `writeHeapNode` (heap_writer.h) writes them.
//
// A block's page map starts at an even offset: after allocations that end at an odd offset, one
// zero byte lies between the last allocation (rgibAlloc[cAlloc]) and the page map (ibHnpm).
//
// A heap holds no zero-length allocation: an empty value has the HNID 0. The structure that a
// reader opens first (a BTH header, a TCINFO) is reserved ahead of the values, so that it takes
// the first HIDs, and filled in once the values' HNIDs are known.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ltp/bytes.h"
#include "reused_buffers.h"
#include "spill_file.h"

namespace pst_writer {

/// Largest payload of one data block, and so of one heap block image.
inline constexpr std::size_t kHeapBlockSize = 8176;
/// Largest single heap allocation.
inline constexpr std::size_t kMaxHeapAllocation = 3580;
/// Most allocations in one heap block (hidIndex has 11 bits).
inline constexpr std::size_t kMaxHeapBlockAllocations = 2047;
/// Most blocks in one heap (hidBlockIndex has 16 bits).
inline constexpr std::size_t kMaxHeapBlocks = 65536;
/// NID type of subnodes that hold values kept outside the heap (NID_TYPE_LTP).
inline constexpr std::uint32_t kLtpSubnodeType = 0x1F;

/// Signatures of the heap's clients (bClientSig).
inline constexpr std::uint8_t kClientSigPropertyContext = 0xBC;
inline constexpr std::uint8_t kClientSigTableContext = 0x7C;

/// A value kept outside the heap: the NID of its subnode (unique within the heap's node) and the
/// bytes that become the subnode's data: a copy in `data`, or for a value added by view
/// (allocateView) the caller's bytes in `view`, with `data` empty; or for a value already written
/// (addWrittenSubnode) the BID of its data tree in `bid`, with no bytes.
struct HeapSubnode {
  std::uint32_t nid = 0;
  Bytes data;
  ByteView view;
  std::uint64_t bid = 0;
  ByteView bytes() const { return data.empty() ? view : ByteView(data); }
};

/// True when `hnid` names a heap allocation (type 0), false when it is a subnode NID.
constexpr bool isHid(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }
/// The block and 1-based index parts of a HID.
constexpr std::uint32_t hidBlockIndex(std::uint32_t hid) { return hid >> 16; }
constexpr std::uint32_t hidIndex(std::uint32_t hid) { return (hid >> 5) & 0x7FF; }

class HeapOnNode {
 public:
  /// An empty heap: one empty block, client signature 0, user root 0. Its storage comes from
  /// and goes back to this thread's shelves (reused_buffers.h).
  HeapOnNode();
  ~HeapOnNode();
  HeapOnNode(const HeapOnNode&) = default;
  HeapOnNode& operator=(const HeapOnNode&) = default;
  HeapOnNode(HeapOnNode&&) noexcept = default;
  HeapOnNode& operator=(HeapOnNode&&) noexcept = default;

  /// bClientSig of the heap header; set by the builder that fills the heap.
  std::uint8_t clientSignature = 0;
  /// hidUserRoot of the heap header; set by the builder that fills the heap.
  std::uint32_t userRoot = 0;

  /// Stores a copy of `bytes` and writes its HNID into `hnid`, which it also returns: 0 for an
  /// empty value, which takes no allocation; a HID when the value fits a heap allocation (at most
  /// kMaxHeapAllocation bytes); otherwise the NID of a new subnode that holds the value. A value
  /// that does not fit the current block opens the next one. Throws std::length_error when the
  /// heap is full (65536 blocks or 2^27 subnodes).
  std::uint32_t allocate(std::uint32_t& hnid, ByteView bytes);
  std::uint32_t allocate(ByteView bytes) {
    std::uint32_t hnid = 0;
    return allocate(hnid, bytes);
  }

  /// Like allocate, but takes the bytes over instead of copying them when they go into a subnode
  /// (a value in the heap is copied into the heap's storage either way).
  std::uint32_t allocate(std::uint32_t& hnid, Bytes&& bytes);
  std::uint32_t allocate(Bytes&& bytes) {
    std::uint32_t hnid = 0;
    return allocate(hnid, std::move(bytes));
  }

  /// Like allocate of utf8ToUtf16(utf8), converting the text straight into the heap's storage.
  std::uint32_t allocateText(std::uint32_t& hnid, std::string_view utf8);
  std::uint32_t allocateText(std::string_view utf8) {
    std::uint32_t hnid = 0;
    return allocateText(hnid, utf8);
  }

  /// Like allocate, but a value kept outside the heap is not copied: its subnode keeps a view of
  /// the caller's bytes, which must stay alive and unchanged while the heap is in use.
  std::uint32_t allocateView(std::uint32_t& hnid, ByteView bytes);

  /// Like allocate, but always in the heap: throws std::length_error for a value of more than
  /// kMaxHeapAllocation bytes and std::invalid_argument for an empty one. For the heap's own
  /// structures, which readers expect behind HIDs.
  std::uint32_t allocateHid(std::uint32_t& hid, ByteView bytes);
  std::uint32_t allocateHid(ByteView bytes) {
    std::uint32_t hid = 0;
    return allocateHid(hid, bytes);
  }

  /// Makes an allocation of `size` zero bytes (1 to kMaxHeapAllocation) whose content `fill`
  /// gives later, and returns its HID. serialize throws std::logic_error while it is unfilled.
  std::uint32_t reserve(std::size_t size);
  /// The content of the reserved allocation `hid`, exactly as long as reserved. Throws
  /// std::logic_error when `hid` is no unfilled reservation or the size differs.
  void fill(std::uint32_t hid, ByteView bytes);
  /// True when `hid` is a reservation that has not been filled yet.
  bool isReserved(std::uint32_t hid) const;

  /// Keeps `data` outside the heap as a new subnode and returns its NID ((n << 5) | 0x1F, n
  /// counting from 1 in the order of the calls), whatever its size.
  std::uint32_t addSubnode(Bytes data);
  /// The same for a value that the caller has already written as the data tree `bid`.
  std::uint32_t addWrittenSubnode(std::uint64_t bid);

  /// Keeps finished blocks in `file` from now on (null: in memory): when a block is opened, the
  /// one before it moves there as its image, unless it is the first block (which holds the heap
  /// header) or holds an unfilled reservation; so a heap of many blocks keeps about two in memory.
  /// The allocations of a moved block are no longer found by `find`. A block that the file cannot
  /// take stays in memory. The file must outlive the heap.
  void spillTo(SpillFile* file) { spill_ = file; }

  /// The heap image: every block's bytes back to back, each block but the last padded with zeros
  /// to exactly kHeapBlockSize bytes, so that writing the image as a data tree puts heap block i
  /// in data block i. A heap of one block gives exactly that block's image (ibHnpm + 2 x (cAlloc
  /// + 3) bytes, ibHnpm even). The heap is not changed. Throws std::logic_error while a reservation
  /// is unfilled.
  Bytes serialize() const;

  /// The image of each block, unpadded: block 0 with the heap header (HNHDR), blocks 8, 136,
  /// 264, ... with HNBITMAPHDR, every other block with HNPAGEHDR; each ends in its page map.
  std::vector<Bytes> serializeBlocks() const;
  /// The same images handed to `visit` one at a time, in block order, so that a heap whose blocks
  /// were moved to a spill file is never held whole.
  template <class Visit>
  void forEachBlockImage(Visit visit) const {
    requireFilled();
    for (std::size_t i = 0; i < blockCount(); ++i) {
      Bytes image = serializeBlock(i);
      visit(ByteView(image));
      BufferShelf<std::uint8_t>::give(image);
    }
  }

  /// A copy of the bytes of the allocation `hid`, or nothing when there is none (or its block is
  /// in the spill file).
  std::optional<Bytes> find(std::uint32_t hid) const;

  /// Number of heap blocks (at least 1).
  std::size_t blockCount() const { return blocks_.size() + 1; }
  /// Number of allocations over all blocks.
  std::size_t allocationCount() const { return items_.size(); }
  /// The values kept outside the heap, in the order in which they were added.
  const std::vector<HeapSubnode>& subnodes() const { return subnodes_; }

 private:
  // The allocations' bytes lie back to back in bytes_, in HID order, so that
  // a block's allocations form one run of it; items_ gives each one's place.
  // A block moved to the spill file gives its run of bytes_ back (its items
  // stay, their offsets no longer used).
  struct Item {
    std::uint32_t offset = 0;  // in bytes_
    std::uint16_t size = 0;
    bool reserved = false;  // reserved and not filled yet
  };
  // A block after block 0: where its items start, and where the spill file
  // keeps its image once it is there.
  struct Block {
    std::size_t firstItem = 0;  // index in items_
    bool spilled = false;
    SpillFile::Record spilledAt;
    std::size_t imageSize = 0;
  };
  static std::size_t headerSize(std::size_t blockIndex);
  std::uint32_t pushSubnode(HeapSubnode subnode);
  // Makes room for an allocation of size bytes (1 to kMaxHeapAllocation),
  // opening the next block when it does not fit, and returns its HID; its
  // bytes are the last size bytes of bytes_, not yet written.
  std::uint32_t append(std::size_t size);
  // The bookkeeping of append for size bytes that lie at offset, the end of
  // bytes_ before them.
  std::uint32_t place(std::size_t size, std::size_t offset);
  // The item of hid, or null when there is none.
  const Item* item(std::uint32_t hid) const;
  Bytes serializeBlock(std::size_t blockIndex) const;
  // Moves block `index` into the spill file when it may go (see spillTo) and
  // returns the bytes it gave back from the end of bytes_ (0 when it stays).
  std::size_t spillBlock(std::size_t index) noexcept;
  bool isSpilled(std::size_t blockIndex) const {
    return blockIndex > 0 && blocks_[blockIndex - 1].spilled;
  }

  void requireFilled() const;

  // A block's allocations: from its first item to the next block's first.
  std::size_t firstItem(std::size_t blockIndex) const;
  std::size_t itemEnd(std::size_t blockIndex) const;
  // The bytes of a block's allocations.
  std::size_t used(std::size_t blockIndex) const;

  std::vector<Item> items_;
  std::vector<Block> blocks_;  // each block after block 0
  Bytes bytes_;
  std::vector<HeapSubnode> subnodes_;
  std::size_t unfilled_ = 0;  // reservations not filled yet
  SpillFile* spill_ = nullptr;
};

}  // namespace pst_writer
