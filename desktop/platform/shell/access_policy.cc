// The shell's side of the access policy: deciding a call, and the scope
// checks of the plugins. Nothing here backtracks without bound or recurses.
#include "platform/access_policy.h"

#include "core/text/quoted_input.h"

namespace qm::platform {

namespace {

bool matches_entry(const GrantEntry& g, ContentKind content, std::string_view window) {
  if (g.content != content) return false;
  for (const auto& p : g.windows) {
    if (glob_match(p, window)) return true;
  }
  return false;
}

}  // namespace

std::string acl_refusal_text(std::string_view identifier) {
  return "Command " + text::shown_input(identifier) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtracking point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view operation_area(std::string_view identifier) {
  auto bar = identifier.find('|');
  return bar == std::string_view::npos ? std::string_view{} : identifier.substr(0, bar);
}

AccessDecision AccessPolicy::check(std::string_view identifier, ContentKind content,
                                   std::string_view window) const {
  AccessDecision d;
  const bool own_command = identifier.find('|') == std::string_view::npos;
  if (own_command) {
    // No entries exist for the program's own commands: local content calls
    // them freely, any other content would need a grant there is none of.
    d.allowed = content == ContentKind::local;
    if (!d.allowed) d.refusal = acl_refusal_text(identifier);
    return d;
  }
  if (auto den = denials.find(identifier); den != denials.end()) {
    for (const auto& g : den->second) {
      if (matches_entry(g, content, window)) {
        d.refusal = acl_refusal_text(identifier);
        return d;
      }
    }
  }
  auto it = grants.find(identifier);
  if (it != grants.end()) {
    for (const auto& g : it->second) {
      if (!matches_entry(g, content, window)) continue;
      d.allowed = true;
      if (g.command_scope) d.command_scopes.push_back(*g.command_scope);
    }
  }
  if (!d.allowed) {
    d.refusal = acl_refusal_text(identifier);
    return d;
  }
  if (auto sc = area_scopes.find(operation_area(identifier)); sc != area_scopes.end()) {
    d.area_scope = &sc->second;
  }
  return d;
}

bool opener_url_allowed(const ScopeLists& scope, std::string_view url) {
  for (const auto& entry : scope.deny) {
    if (entry.contains("url") && entry["url"].is_string() &&
        glob_match(entry["url"].get_ref<const std::string&>(), url)) {
      return false;
    }
  }
  for (const auto& entry : scope.allow) {
    if (entry.contains("url") && entry["url"].is_string() &&
        glob_match(entry["url"].get_ref<const std::string&>(), url)) {
      return true;
    }
  }
  return false;
}

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool open_target_allowed(std::string_view target) {
  // The default test is the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
  // Its word run may give back all but one character, so it holds exactly
  // when a scheme prefix is followed by one word character and then by one
  // more character that "." takes (anything but a line feed or carriage
  // return); what follows is never looked at.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!starts_with(target, prefix)) continue;
    const std::size_t at = prefix.size();
    if (target.size() < at + 2 || !word_char(target[at])) continue;
    const char next = target[at + 1];
    if (next != '\n' && next != '\r') return true;
  }
  return false;
}

std::string open_target_refusal_text() {
  return "Scoped command argument at position 0 was found, but failed regex validation "
         "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
}

}  // namespace qm::platform
