// The header of a finished file.
#pragma once

#include <cstdint>
#include <vector>

#include "ndb/btree.h"
#include "ndb/node_database.h"

namespace pst_writer::ndb {

// The 564-byte header with the database's counters as they stand now
// (NodeDatabase::headerCounters), the roots of the two B-trees, the end of
// the file and the offset of its last AMap page, the allocation map marked
// valid and no free space counted.
std::vector<std::uint8_t> buildFinalHeader(const NodeDatabase& db, PageRef nbtRoot, PageRef bbtRoot,
                                           std::uint64_t fileEnd, std::uint64_t lastAMapOffset);

}  // namespace pst_writer::ndb
