#include "core/engine/reply_parse.h"

#include <utility>

namespace qm::engine {
namespace {

using nlohmann::json;

// The reader's own value builder, stopped at the first array or object that
// would open deeper than the limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  DepthLimitedBuilder(json& root, std::size_t max_depth)
      : json_sax_dom_parser(root, true), max_depth_(max_depth) {}

  bool start_object(std::size_t len) { return open() && json_sax_dom_parser::start_object(len); }
  bool start_array(std::size_t len) { return open() && json_sax_dom_parser::start_array(len); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::string too_deep_text(std::size_t max_depth) {
  return "Sidecar reply rejected: nested deeper than " + std::to_string(max_depth) + " levels";
}

std::variant<json, std::string> parse_reply_line(std::string_view line, std::size_t max_depth) {
  json value;
  try {
    DepthLimitedBuilder builder(value, max_depth);
    json::sax_parse(line, &builder);
    if (builder.too_deep()) return too_deep_text(max_depth);
  } catch (const json::exception& e) {
    return std::string("JSON Parse Error: ") + e.what() + " | Raw: " + std::string(line);
  }
  return value;
}

}  // namespace qm::engine
