// Folder walks on Linux (see folder_walk_posix.h).
#pragma once

#include "platform/folder_probe.h"

#include <memory>

namespace qm::platform {

std::shared_ptr<FolderProbe> make_posix_folder_probe();

}  // namespace qm::platform
