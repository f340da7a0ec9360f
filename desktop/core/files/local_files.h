// The path test and the folder opener of the local-file commands.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace qm::platform {
class Opener;
}

namespace qm::files {

// True when the path's metadata can be read, links followed; false for the
// empty text. Any other text that `check_local_path` refuses is refused with
// its error.
Result<bool> check_file_exists(std::string_view path);

// Shows `path` in the file manager: a missing folder is created first, with
// its missing parents (a failure to create it is ignored), and a path that
// names something other than a folder opens the folder that holds it. A
// text that `check_local_path` refuses is refused with its error, and
// nothing is created or opened.
Status open_folder(platform::Opener& opener, const std::string& path);

}  // namespace qm::files
