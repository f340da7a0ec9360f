// What the window shell takes of the application configuration: the
// program's identity, the windows to create, their icon, the page assets it
// serves and the access policy it applies. The program fills it from its
// compiled-in configuration; read-only once the shell runs.
#pragma once

#include "base/result.h"
#include "platform/access_policy.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

struct WindowDefinition {
  std::string label;
  std::string page;  // a path into the page assets
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  bool create = true;
  bool visible = true;
  bool always_on_top = false;
  bool centered = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool drag_drop = true;  // the shell's own file-drop handling
  bool autofill = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool https_scheme = false;
  bool scripts_disabled = false;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom
};

// One page asset as served.
struct Asset {
  std::string key;  // the stored entry that answered the request
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

// The source of every page request. Safe to use from several threads.
class PageAssets {
 public:
  virtual ~PageAssets() = default;
  // The asset that answers a request for `path`, in a buffer of its own.
  virtual Result<Asset> load(std::string_view path) const = 0;
  // The policy every page is served with (empty: none).
  virtual const std::string& content_security_policy() const = 0;
};

struct ShellConfig {
  std::string name;  // the application's name
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;  // created in this order
  WindowIcon icon;                        // of every window
  std::shared_ptr<const PageAssets> assets;
  AccessPolicy policy;
};

}  // namespace qm::platform
