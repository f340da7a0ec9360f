#include "state_folder.h"

#include <cstdlib>
#include <system_error>

namespace engine_double {

namespace fs = std::filesystem;

fs::path state_folder() {
  fs::path folder;
  if (const char* v = std::getenv("QM_ENGINE_STATE_DIR"); v && *v) {
    folder = v;
  } else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    folder = fs::path(x) / "quillmere-engine-double";
  } else {
    const char* home = std::getenv("HOME");
    folder = fs::path(home && *home ? home : "/tmp") / ".local/state/quillmere-engine-double";
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

}  // namespace engine_double
