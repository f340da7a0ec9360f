#include "core/files/local_files.h"

#include "core/files/path_text.h"
#include "platform/opener.h"

#include <filesystem>
#include <system_error>

namespace qm::files {
namespace fs = std::filesystem;

Result<bool> check_file_exists(std::string_view path) {
  if (path.empty()) return false;
  Status usable = check_local_path(path);
  if (!usable) return Error{usable.error()};
  std::error_code ec;
  const fs::file_status st = fs::status(to_native(path), ec);
  return !ec && fs::exists(st);
}

Status open_folder(platform::Opener& opener, const std::string& path) {
  Status usable = check_local_path(path);
  if (!usable) return usable;
  const fs::path native = to_native(path);
  std::error_code ec;
  const fs::file_status st = fs::status(native, ec);
  if (ec || !fs::exists(st)) {
    fs::create_directories(native, ec);  // a failure is not reported
    return opener.open_folder(path);
  }
  if (fs::is_directory(st)) return opener.open_folder(path);
  // A file: show the folder that holds it, never open the file itself.
  fs::path parent = native.parent_path();
  if (parent.empty()) parent = ".";
  return opener.open_folder(to_text(parent));
}

}  // namespace qm::files
