// The folder walk on Linux: folders held open, each entered relative to the
// one that holds it, with a fixed number kept open.
#pragma once

#include "platform/folder_probe.h"

#include <cstddef>
#include <memory>

namespace qm::platform {

// How many folder handles a walk keeps open on its stack, the bottom one
// included. A listing being read, and the way up being followed, hold one or
// two more for as long as that takes.
inline constexpr std::size_t kHeldFolderHandles = 16;
static_assert(kHeldFolderHandles >= 2, "the bottom level and the innermost");

std::unique_ptr<FolderWalk> make_posix_folder_walk();

}  // namespace qm::platform
