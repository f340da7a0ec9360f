// Which of the window shell's own operations a page may call, and the limits
// on their arguments: resolved tables that the program hands to the shell,
// which checks every call of one of its operations against them. The
// program's own commands stand outside it.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Where the calling page comes from.
enum class ContentKind { local, remote };

struct GrantEntry {
  ContentKind content = ContentKind::local;
  std::vector<std::string> windows;   // window-label patterns ("*" stands for any text)
  std::vector<std::string> webviews;  // web-view label patterns
  std::optional<int> command_scope;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The outcome of checking one call.
struct AccessDecision {
  bool allowed = false;
  std::string refusal;              // the rejection text when not allowed
  std::vector<int> command_scopes;  // of the matching grant entries
  const ScopeLists* area_scope = nullptr;
};

struct AccessPolicy {
  // Keyed by operation identifier, "<area>|<operation>".
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denials;
  std::map<int, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> area_scopes;  // keyed by area

  // Decides a call of `identifier` from a page of `content` in window `window`.
  // Identifiers without "|" are the program's own commands.
  AccessDecision check(std::string_view identifier, ContentKind content,
                       std::string_view window) const;
};

// "Command <identifier> not allowed by ACL".
std::string acl_refusal_text(std::string_view identifier);

// Whether `text` matches `pattern`, in which "*" stands for any text.
bool glob_match(std::string_view pattern, std::string_view text);

// The area of an operation identifier ("window" for "window|minimize").
std::string_view operation_area(std::string_view identifier);

// Scope checks of the plugins.
// Opener: the URL matches one of the area scope's allowed "url" patterns.
bool opener_url_allowed(const ScopeLists& scope, std::string_view url);
// Child processes, open: the shell's default test for targets, which admits
// "mailto:" or "tel:" followed by a word character, or "http://" or
// "https://" followed by a word character, then at least one more character
// that is no line end. Looks at the first few characters only, however long
// the target.
bool open_target_allowed(std::string_view target);
// The rejection text of a target that fails that test.
std::string open_target_refusal_text();

}  // namespace qm::platform
