#include "platform/shell/path_operations.h"

#include "core/commands/arguments.h"
#include "core/text/quoted_input.h"

#include <filesystem>
#include <system_error>
#include <type_traits>

namespace qm::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path without_trailing_separators(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Wraps a function of one path into an operation that reads key "path".
template <class Fn>
PathOperation on_path(Fn fn) {
  return [fn](const commands::ArgumentReader& args) -> Result<json> {
    auto path = args.string("path");
    if (!path) return Error{path.error()};
    auto value = fn(path.value());
    if constexpr (std::is_same_v<decltype(value), Result<std::string>>) {
      if (!value) return Error{value.error()};
      return json(std::move(value).value());
    } else {
      return json(std::move(value));
    }
  };
}

}  // namespace

Result<std::string> path_dirname(const std::string& path) {
  const fs::path p = without_trailing_separators(path);
  if (!p.has_parent_path() || p == p.root_path()) {
    return Error{"Couldn't get the parent directory"};
  }
  return p.parent_path().string();
}

Result<std::string> path_basename(const std::string& path) {
  const fs::path p = without_trailing_separators(path);
  if (!p.has_filename()) return Error{"Couldn't get the base name"};
  return p.filename().string();
}

Result<std::string> path_extname(const std::string& path) {
  const fs::path p = without_trailing_separators(path);
  if (!p.has_extension()) return Error{"Couldn't get the extension of the file"};
  return p.extension().string().substr(1);
}

bool path_is_absolute(const std::string& path) {
  return without_trailing_separators(path).is_absolute();
}

std::string path_normalize(const std::string& path) {
  return without_trailing_separators(path).lexically_normal().string();
}

Result<std::string> path_resolve(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(without_trailing_separators(path), ec);
  if (ec) return Error{ec.message()};
  return abs.lexically_normal().string();
}

std::string path_join(const std::vector<std::string>& pieces) {
  fs::path joined;
  for (const auto& piece : pieces) {
    if (!piece.empty()) joined /= piece;
  }
  std::string s = joined.lexically_normal().string();
  return s.empty() ? "." : s;
}

const std::map<std::string, PathOperation, std::less<>>& path_operations() {
  static const std::map<std::string, PathOperation, std::less<>> table = {
      {"dirname", on_path(path_dirname)},
      {"basename", on_path(path_basename)},
      {"extname", on_path(path_extname)},
      {"is_absolute", on_path(path_is_absolute)},
      {"normalize", on_path(path_normalize)},
      {"resolve", on_path(path_resolve)},
      {"join",
       [](const commands::ArgumentReader& args) -> Result<json> {
         auto pieces = args.strings("paths");
         if (!pieces) return Error{pieces.error()};
         return json(path_join(pieces.value()));
       }},
  };
  return table;
}

Result<json> path_operation(std::string_view op, const json& args, const KnownFolders& folders) {
  const commands::ArgumentReader reader(std::string(op), args);
  if (op == "path|resolve_directory") {
    auto kind = reader.string("directory");
    if (!kind) return Error{kind.error()};
    auto folder = folders(kind.value());
    if (!folder) return Error{"unknown path: " + text::shown_input(kind.value())};
    return json(std::move(*folder));
  }
  constexpr std::string_view kArea = "path|";
  if (op.starts_with(kArea)) {
    const auto& table = path_operations();
    if (const auto it = table.find(op.substr(kArea.size())); it != table.end()) {
      return it->second(reader);
    }
  }
  return Error{commands::unknown_command_text(op)};
}

}  // namespace qm::shell
