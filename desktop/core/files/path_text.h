// Path texts: paths travel as UTF-8 text, in and out, and the walk builds
// them by joining, never by making them absolute or canonical.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::files {

// Refuses a path text that the local-file commands cannot take as it stands:
// one holding a NUL byte, where the system would cut it short, and one that
// is not absolute (the empty text included), which would be taken relative
// to the program's working folder; "~/x", "file:///x" and "https://x" are
// such texts.
Status check_local_path(std::string_view text);

// The file-system path that a UTF-8 path text names.
std::filesystem::path to_native(std::string_view text);

// The UTF-8 text of a name or path as the system gives it; parts that are
// not valid Unicode become U+FFFD.
std::string to_text(const std::filesystem::path& native);

// `folder`, the system's separator and `name`; no separator is added when
// `folder` already ends in one (or, on Windows, is a bare drive such as "C:").
std::string join_path_text(std::string_view folder, std::string_view name);

}  // namespace qm::files
