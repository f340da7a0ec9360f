#include "app/config/app_context.h"

#include <cctype>
#include <stdexcept>

namespace qm::config {

namespace {

constexpr char kProductName[] = "Quillmere";
constexpr char kVersion[] = "25.7.4";
constexpr char kIdentifier[] = "com.kestrova.quillmere";
constexpr char kDevUrl[] = "http://localhost:1420/";

#ifndef QM_MAKER_NAME
#define QM_MAKER_NAME "Kestrova Software"
#endif

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.page = "index.html";
  w.title = kProductName;
  w.width = 1000;
  w.height = 700;
  w.visible = false;
  return w;
}

WindowDefinition splash_window() {
  WindowDefinition w;
  w.label = "splashscreen";
  w.page = "/splash.html";
  w.title = "Splashscreen";
  w.width = 700;
  w.height = 450;
  w.visible = true;
  w.always_on_top = true;
  return w;
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string::npos) throw std::runtime_error("invalid version: " + text);
    std::string piece = text.substr(pos, end - pos);
    if (!all_digits(piece) || piece.size() > 9 || (piece.size() > 1 && piece[0] == '0')) {
      throw std::runtime_error("invalid version: " + text);
    }
    *parts[i] = std::stoi(piece);
    pos = end + 1;
  }
  return v;
}

void check_url(const std::string& text) {
  auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) throw std::runtime_error("invalid URL: " + text);
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      throw std::runtime_error("invalid URL: " + text);
    }
  }
  std::string rest = text.substr(colon + 3);
  std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) throw std::runtime_error("invalid URL: " + text);
  if (auto port = authority.rfind(':'); port != std::string::npos) {
    std::string digits = authority.substr(port + 1);
    if (!all_digits(digits) || digits.size() > 5 || std::stoi(digits) > 65535) {
      throw std::runtime_error("invalid URL: " + text);
    }
  }
}

AppContext buildAppContext(std::shared_ptr<const AssetTable> assets) {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows = {main_window(), splash_window()};
  check_url(kDevUrl);
  c.dev_url = kDevUrl;
  c.dist_dir = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.external_bins = {"bin/qm-pst"};
  c.package.name = kProductName;
  c.package.version = parse_semantic_version(kVersion);
  c.package.authors = QM_MAKER_NAME;
  c.package.description = "Best Outlook PST File Converter & Migration";
  c.package.code_package_name = "Quillmere-Desktop";
  c.policy = build_access_policy();
  for (const auto& [op, entries] : c.policy.grants) {
    for (const auto& e : entries) {
      for (const auto& pattern : e.windows) {
        if (pattern.empty()) throw std::runtime_error("empty window pattern for " + op);
      }
    }
  }
  if (assets && assets->window_icon_rgba().size() == 32 * 32 * 4) {
    c.default_icon = WindowIcon{32, 32, assets->window_icon_rgba()};
  }
  c.assets = std::move(assets);
  return c;
}

platform::ShellConfig shell_config(const AppContext& context) {
  platform::ShellConfig s;
  s.name = context.package.name;
  s.version = context.version;
  s.identifier = context.identifier;
  s.windows = context.windows;
  s.icon = context.default_icon;
  s.assets = context.assets;
  s.policy = context.policy;
  return s;
}

}  // namespace qm::config
