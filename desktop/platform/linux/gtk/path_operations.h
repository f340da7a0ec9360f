// The shell's path operations ("path|<name>"), which need no window: base
// name, parent folder, extension, is absolute, join, normalize, resolve and
// the known folders.
#pragma once

#include "core/commands/invocation.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qm::gtk {

// Runs the path operation `op` ("path|" and its name) with the page's
// arguments, as a page's call of it is run.
commands::Answer path_operation(const std::string& op, const nlohmann::json& args);

}  // namespace qm::gtk
