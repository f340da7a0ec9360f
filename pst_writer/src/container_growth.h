// Making room in a vector ahead of an append that must not fail. Asking for
// exactly one more element each time (reserve(size() + 1)) reallocates and
// copies on every append; this grows the capacity geometrically instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pst_writer {

// Ensures capacity for `needed` elements; throws std::bad_alloc and changes
// nothing when memory runs out.
template <class T>
void reserveFor(std::vector<T>& v, std::size_t needed) {
  if (v.capacity() >= needed) return;
  v.reserve(std::max(needed, 2 * v.capacity()));
}

}  // namespace pst_writer
