#pragma once
// Property context (PC): a property bag laid out in a heap as a BTH keyed by property ID.

#include "ltp/heap_on_node.h"
#include "ltp/property_bag.h"

namespace pst_writer {

/// A new heap (client signature 0xBC) that holds the bag as a property context. Allocations in
/// order, as Outlook lays them out: the BTH header (HID 0x20, the heap's user root); the BTH's
/// records (0x40) when they fit one allocation; the values that do not go into the records, in
/// tag order; the BTH's leaves and index levels when the records need more than one allocation.
/// A fixed-size value of at most 4 bytes is stored in its record; every other value by HNID: 0
/// for an empty value, a HID, or for a value of more than 3580 bytes the NID of a subnode of the
/// heap (see HeapOnNode::allocate). A PtypString8 value (UTF-8 bytes) is stored as PtypString,
/// converted to UTF-16LE, so that every text of the file is Unicode. A value that the bag holds
/// as a view and that goes into a subnode stays a view (HeapOnNode::allocateView): the heap must
/// not be used after the viewed bytes. The bag is not changed.
HeapOnNode buildPropertyContext(const PropertyBag& bag);
/// The same context, taking the buffers of the bag's large copied values over instead of copying
/// them; those values are left empty in the bag.
HeapOnNode buildPropertyContext(PropertyBag&& bag);

}  // namespace pst_writer
