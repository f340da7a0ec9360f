#include "core/files/path_text.h"

#include "core/text/quoted_input.h"
#include "core/text/utf8_lossy.h"

#include <type_traits>

namespace qm::files {
namespace fs = std::filesystem;

namespace {

bool ends_in_separator(std::string_view folder) {
  if (folder.empty()) return false;
  const char last = folder.back();
#ifdef _WIN32
  if (last == '\\' || last == '/') return true;
  // A bare drive: a letter and a colon.
  if (folder.size() == 2 && folder[1] == ':' &&
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
    return true;
  }
  return false;
#else
  return last == '/';
#endif
}

}  // namespace

Status check_local_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Error{"invalid path: a path cannot hold a NUL character"};
  }
  if (!to_native(text).is_absolute()) {
    return Error{"invalid path " + text::quoted_input(text) + ": not an absolute path"};
  }
  return ok_status();
}

fs::path to_native(std::string_view text) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::string(text));
  } else {
    return fs::path(std::u8string(text.begin(), text.end()));
  }
}

std::string to_text(const fs::path& native) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return text::utf8_lossy(native.native());
  } else {
    const std::u8string u8 = native.u8string();
    return std::string(u8.begin(), u8.end());
  }
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!ends_in_separator(folder)) out.push_back(static_cast<char>(fs::path::preferred_separator));
  out.append(name);
  return out;
}

}  // namespace qm::files
