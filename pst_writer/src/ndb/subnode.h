// Subnode trees: an SLBLOCK of up to 340 entries, or an SIBLOCK over
// SLBLOCKs for more. Entries are sorted by NID; a NID may occur once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ndb/node_database.h"
#include "ndb/storage_fwd.h"

namespace pst_writer::ndb {

struct SubnodeEntry {
  uint32_t nid = 0;  // unique only within the parent node
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

// SIENTRY: the first NID of an SLBLOCK and that SLBLOCK's BID.
struct SubnodeIndexEntry {
  uint32_t nid = 0;
  uint64_t bid = 0;
};

// (8176 - 8) / 24 and (8176 - 8) / 16.
inline constexpr size_t kMaxSlEntries = 340;
inline constexpr size_t kMaxSiEntries = 510;
// An SIBLOCK has cLevel 1, so one tree holds at most 510 SLBLOCKs.
inline constexpr size_t kMaxSubnodeEntries = kMaxSlEntries * kMaxSiEntries;

// The SLBLOCK image (btype 0x02, cLevel 0, cEnt, dwPadding, SLENTRYs), the
// entries sorted by NID. Refuses more than 340 entries or a repeated NID
// with PSTWriterException. No entries: 02 00 00 00 00 00 00 00.
std::vector<uint8_t> buildSubnodeBlock(std::vector<SubnodeEntry> entries);

// The SIBLOCK image (btype 0x02, cLevel 1, cEnt, dwPadding, SIENTRYs), in
// the order given (ascending NIDs). Refuses more than 510 entries.
std::vector<uint8_t> buildSubnodeIndexBlock(std::span<const SubnodeIndexEntry> entries);

// Writes the subnode tree of the entries (any order) and returns the BID for
// the parent node's bidSub: 0 for no entries; one SLBLOCK for up to 340; for
// more, SLBLOCKs of 340 (the last holds the rest) under one SIBLOCK.
// Refused with PSTWriterException: a repeated NID, more than
// kMaxSubnodeEntries entries.
uint64_t writeSubnodeTree(std::vector<SubnodeEntry> entries, BlockAllocator& allocator,
                          FileWriter& file, NodeDatabase& db);

}  // namespace pst_writer::ndb
