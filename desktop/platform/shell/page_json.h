// JSON between the shell and its pages, with a bound on nesting: what a page
// sends is parsed with a depth limit, and a value is written out as script
// text only when its depth is within the same limit. Neither recurses deeper
// than the limit, so no page and no result can exhaust the event-loop
// thread's stack.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// The deepest nesting of arrays and objects that crosses between shell and
// page: far beyond anything the pages or the engine send.
inline constexpr std::size_t kPageJsonDepth = 512;

// Parses `text`; a value nested deeper than `max_depth` is refused as soon
// as the parser reaches that depth. The error names what was wrong.
Result<nlohmann::json> parse_page_json(std::string_view text,
                                       std::size_t max_depth = kPageJsonDepth);

// Whether no array or object in `value` lies deeper than `max_depth` levels
// (a scalar has depth 0). Walks the value without recursion.
bool depth_within(const nlohmann::json& value, std::size_t max_depth = kPageJsonDepth);

// Whether an object in `value`, at any depth, has a member named `key`.
// Walks the value without recursion.
bool holds_key(const nlohmann::json& value, std::string_view key);

// `value` as compact script text (ASCII only, invalid UTF-8 replaced), or
// nothing when it is nested deeper than `max_depth`.
std::optional<std::string> script_json(const nlohmann::json& value,
                                       std::size_t max_depth = kPageJsonDepth);

// Appends `value` as compact script text to `out`; the caller has checked its
// depth.
void append_script_json(std::string& out, const nlohmann::json& value);

// Appends values as compact script text to one string, again and again.
class ScriptWriter {
 public:
  explicit ScriptWriter(std::string& out);
  ~ScriptWriter();
  ScriptWriter(const ScriptWriter&) = delete;
  ScriptWriter& operator=(const ScriptWriter&) = delete;
  // The caller has checked the value's depth.
  void append(const nlohmann::json& value);

 private:
  nlohmann::detail::serializer<nlohmann::json> writer_;
};

// The text of a value too deep to hand to a page.
std::string too_deep_text(std::size_t max_depth = kPageJsonDepth);

}  // namespace qm::shell
