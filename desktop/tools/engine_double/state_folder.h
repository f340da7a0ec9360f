// Where the demo engine keeps what only it needs (the items a run went
// through, what an engine process did that the next one must know), never
// beside the user's files.
#pragma once

#include <filesystem>

namespace engine_double {

// $QM_ENGINE_STATE_DIR, else its folder under $XDG_STATE_HOME or
// ~/.local/state; made when missing.
std::filesystem::path state_folder();

}  // namespace engine_double
