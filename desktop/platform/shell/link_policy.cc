#include "platform/shell/link_policy.h"

#include <cmath>
#include <string>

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// `text` with its percent escapes decoded and its letters in lower case.
std::string decoded_lower(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(lower(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(lower(text[i]));
    }
  }
  return out;
}

// Whether a mailto header field of this name may go to the mail program.
bool mail_field_allowed(std::string_view field) {
  const std::string name = decoded_lower(field.substr(0, field.find('=')));
  for (std::string_view allowed : {"to", "cc", "bcc", "subject", "body"}) {
    if (name == allowed) return true;
  }
  return false;
}

}  // namespace

std::string link_for_handler(std::string_view uri) {
  if (!has_scheme(uri, "mailto:")) return std::string(uri);
  uri = uri.substr(0, uri.find('#'));
  const auto question = uri.find('?');
  std::string link(uri.substr(0, question));
  if (question == std::string_view::npos) return link;
  std::string_view fields = uri.substr(question + 1);
  char separator = '?';
  while (true) {
    const auto amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    if (!field.empty() && mail_field_allowed(field)) {
      link.push_back(separator);
      link.append(field);
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    fields.remove_prefix(amp + 1);
  }
  return link;
}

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
