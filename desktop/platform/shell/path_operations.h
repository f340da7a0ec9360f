// The path service's operations ("path|<name>"), which need no window: those
// that need nothing but the path text ("path|dirname", "path|join" and so
// on), with what each answers for a path and the table of them by name, and
// the known folders ("path|resolve_directory").
#pragma once

#include "base/result.h"
#include "core/commands/arguments.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

// The folder part, without trailing separators; refused for a path without
// one and for the root.
Result<std::string> path_dirname(const std::string& path);
// The last component; refused when there is none.
Result<std::string> path_basename(const std::string& path);
// The extension of the last component without its dot; refused when none.
Result<std::string> path_extname(const std::string& path);
bool path_is_absolute(const std::string& path);
// "." and ".." resolved as text, trailing separators dropped.
std::string path_normalize(const std::string& path);
// Absolute against the working folder, then normalised.
Result<std::string> path_resolve(const std::string& path);
// The pieces joined by separators (empty pieces skipped, a later absolute
// piece starting afresh), normalised; "." when nothing remains.
std::string path_join(const std::vector<std::string>& pieces);

// Runs one operation with the page's arguments; gives its value or the
// rejection text.
using PathOperation = std::function<Result<nlohmann::json>(const commands::ArgumentReader&)>;

// The operations above by name ("dirname", "basename", "extname",
// "is_absolute", "normalize", "resolve", "join").
const std::map<std::string, PathOperation, std::less<>>& path_operations();

// The folder of a kind that a page names ("desktop", "document",
// "download", "home") as the user's settings give it; nothing for a kind
// they do not name.
using KnownFolders = std::function<std::optional<std::string>(std::string_view kind)>;

// Runs the path operation `op` ("path|" and its name) with the page's
// arguments, as a page's call of it is run: one of path_operations(), or
// "path|resolve_directory", which answers with the folder that `folders`
// gives for the kind asked.
Result<nlohmann::json> path_operation(std::string_view op, const nlohmann::json& args,
                                      const KnownFolders& folders);

}  // namespace qm::shell
