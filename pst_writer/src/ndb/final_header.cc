#include "ndb/final_header.h"

#include "ndb/header.h"

namespace pst_writer::ndb {

std::vector<std::uint8_t> buildFinalHeader(const NodeDatabase& db, PageRef nbtRoot, PageRef bbtRoot,
                                           std::uint64_t fileEnd, std::uint64_t lastAMapOffset) {
  const HeaderCounters counters = db.headerCounters();
  HeaderInputs inputs;
  inputs.bidNextB = counters.bidNextB;
  inputs.bidNextP = counters.bidNextP;
  inputs.dwUnique = counters.dwUnique;
  inputs.rgnid = counters.rgnid;
  inputs.root.ibFileEof = fileEnd;
  inputs.root.ibAMapLast = lastAMapOffset;
  inputs.root.cbAMapFree = 0;
  inputs.root.nbtBid = nbtRoot.bid;
  inputs.root.nbtIb = nbtRoot.ib;
  inputs.root.bbtBid = bbtRoot.bid;
  inputs.root.bbtIb = bbtRoot.ib;
  inputs.root.fAMapValid = true;
  return buildHeader(inputs);
}

}  // namespace pst_writer::ndb
