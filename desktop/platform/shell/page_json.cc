#include "platform/shell/page_json.h"

#include "core/text/quoted_input.h"

#include <optional>
#include <utility>
#include <vector>

namespace qm::shell {

namespace {

using json = nlohmann::json;

// Builds the value like the library's own parser and stops at the first
// array or object that would lie deeper than the limit.
class DepthLimitedSax {
 public:
  DepthLimitedSax(json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    error_ = too_deep_text(max_depth_);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
};

// The library's message without its "[json.exception...] " tag, and short:
// its "last read" part can quote a long piece of the input.
std::string short_parse_error(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text::shown_input(text);
}

}  // namespace

Result<json> parse_page_json(std::string_view text, std::size_t max_depth) {
  json root;
  DepthLimitedSax sax(root, max_depth);
  const bool ok =
      json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok) {
    if (sax.error().empty()) return Error{"the text is no JSON"};
    return Error{short_parse_error(sax.error())};
  }
  return root;
}

bool depth_within(const json& value, std::size_t max_depth) {
  if (!value.is_structured()) return true;
  if (max_depth == 0) return false;
  struct Level {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Level> levels;
  levels.push_back({&value, value.cbegin()});
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == top.container->cend()) {
      levels.pop_back();
      continue;
    }
    const json& child = *top.next;
    ++top.next;
    if (!child.is_structured()) continue;
    if (levels.size() + 1 > max_depth) return false;
    levels.push_back({&child, child.cbegin()});
  }
  return true;
}

bool holds_key(const json& value, std::string_view key) {
  std::vector<const json*> open;
  if (value.is_structured()) open.push_back(&value);
  while (!open.empty()) {
    const json* container = open.back();
    open.pop_back();
    if (container->is_object()) {
      for (auto it = container->cbegin(); it != container->cend(); ++it) {
        if (it.key() == key) return true;
        if (it->is_structured()) open.push_back(&*it);
      }
    } else {
      for (const json& item : *container) {
        if (item.is_structured()) open.push_back(&item);
      }
    }
  }
  return false;
}

void append_script_json(std::string& out, const json& value) {
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(value, false, true, 0);
}

ScriptWriter::ScriptWriter(std::string& out)
    : writer_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}

ScriptWriter::~ScriptWriter() = default;

void ScriptWriter::append(const json& value) { writer_.dump(value, false, true, 0); }

std::optional<std::string> script_json(const json& value, std::size_t max_depth) {
  if (!depth_within(value, max_depth)) return std::nullopt;
  std::string out;
  append_script_json(out, value);
  return out;
}

std::string too_deep_text(std::size_t max_depth) {
  return "the value is nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace qm::shell
