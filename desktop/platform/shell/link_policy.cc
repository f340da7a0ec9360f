#include "platform/shell/link_policy.h"

#include <cmath>

namespace qm::shell {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `uri` starts with `scheme` (lower case, with its ":"), in any case.
bool has_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(uri[i]) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool opens_in_browser(std::string_view uri) {
  for (const char c : uri) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return false;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!has_scheme(uri, scheme)) continue;
    const std::string_view rest = uri.substr(scheme.size());
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
  }
  return has_scheme(uri, "mailto:") && uri.size() > 7;
}

bool navigation_allowed(NavigationKind kind, std::string_view uri) {
  switch (kind) {
    case NavigationKind::link:
      return has_scheme(uri, "blob:");
    case NavigationKind::form_submission:
    case NavigationKind::form_resubmission:
      return false;
    case NavigationKind::back_forward:
    case NavigationKind::reload:
    case NavigationKind::other:
      return true;
  }
  return false;
}

bool activates_link(const PointerEvent& press, const PointerEvent& release, double threshold) {
  return (press.button == 1 || press.button == 2) && release.button == press.button &&
         !press.link.empty() && press.link == release.link &&
         std::fabs(release.x - press.x) <= threshold && std::fabs(release.y - press.y) <= threshold;
}

bool LinkLaunches::recent(std::string_view uri, std::int64_t now) const {
  return any_ && last_ == uri && now >= at_ && now - at_ < kSameActivation;
}

bool LinkLaunches::shell_opens(std::string_view uri, std::int64_t now) {
  if (recent(uri, now)) return false;
  last_ = std::string(uri);
  at_ = now;
  any_ = true;
  by_shell_ = true;
  return true;
}

bool LinkLaunches::page_opens(std::string_view uri, std::int64_t now) {
  if (by_shell_ && recent(uri, now)) return false;
  last_ = std::string(uri);
  at_ = now;
  any_ = true;
  by_shell_ = false;
  return true;
}

}  // namespace qm::shell
