// The three objects through which everything reaches the file, for headers
// that only pass them on.
#pragma once

namespace pst_writer::ndb {
class BlockAllocator;
class FileWriter;
class NodeDatabase;
}  // namespace pst_writer::ndb
