// File systems whose content the kernel makes up as it is read (/proc, /sys
// and their kind), told apart from the ones that store files.
#pragma once

#include <string_view>

namespace qm::platform {

// Whether a mounted file system of type `type` (as /proc/self/mounts names
// it: "proc", "sysfs", "devtmpfs", ...) is one the system makes up.
bool is_pseudo_file_system_type(std::string_view type);

// Whether the folder open as `fd` lies on such a file system; false when it
// cannot tell.
bool lies_on_pseudo_file_system(int fd);

}  // namespace qm::platform
