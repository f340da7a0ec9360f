// The application configuration compiled into the program: identity, window
// definitions, package information, page assets and the access policy.
// Built once at start-up and read-only afterwards.
#pragma once

#include "app/config/access_policy.h"
#include "app/config/asset_table.h"
#include "platform/shell_config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::config {

using platform::WindowDefinition;
using platform::WindowIcon;

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string code_package_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::string dev_url;
  std::string dist_dir;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bins;
  std::map<std::string, nlohmann::json> plugin_settings;
  PackageInfo package;
  WindowIcon default_icon;
  std::shared_ptr<const AssetTable> assets;
  AccessPolicy policy;
};

// Assembles the configuration over the compiled-in assets. Throws
// std::runtime_error when a compiled-in value does not parse.
AppContext buildAppContext(std::shared_ptr<const AssetTable> assets);

// The page assets (with the window icon) compiled into the program.
std::shared_ptr<const AssetTable> compiled_assets();

// What the window shell takes of it.
platform::ShellConfig shell_config(const AppContext& context);

// Parsers used while building (exposed for tests).
SemanticVersion parse_semantic_version(const std::string& text);
void check_url(const std::string& text);

}  // namespace qm::config
