// Parsing a reply line into a JSON value with the depth checked while parsing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace qm::engine {

// The value, or the text of the request's rejection: the JSON reader's
// parse failure text, or the depth rejection once nesting passes
// `max_depth` (the parse stops there, so a hostile line costs no more than
// `max_depth` levels).
std::variant<nlohmann::json, std::string> parse_reply_line(std::string line, std::size_t max_depth);

// The rejection text for a reply nested deeper than `max_depth`.
std::string too_deep_text(std::size_t max_depth);

}  // namespace qm::engine
