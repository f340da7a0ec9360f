// Folder identities (device and inode) and file-system kinds (statfs) on Linux.
#pragma once

#include "platform/folder_probe.h"

#include <memory>
#include <string_view>

namespace qm::platform {

std::shared_ptr<FolderProbe> make_posix_folder_probe();

// Whether a mounted file system of type `type` (as /proc/self/mounts names
// it: "proc", "sysfs", "devtmpfs", ...) is one the system makes up.
bool is_pseudo_file_system_type(std::string_view type);

}  // namespace qm::platform
