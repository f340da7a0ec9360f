#include "core/engine/reply_parse.h"

#include "core/text/quoted_input.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qm::engine {
namespace {

using nlohmann::json;

// String values at least this long are cut out of the line before the JSON
// reader sees it (it takes a string one character at a time) and put back
// into the parsed value whole.
constexpr std::size_t kLongString = std::size_t{1} << 20;

// Where a string literal's characters lie in the line.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// How many bytes from `p` on hold no quotation mark, reverse solidus or
// control character; eight at a time.
std::size_t plain_run(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t solidus = w ^ (kOnes * '\\');
    // A byte is zero, or below 0x20, when subtracting borrows into its top
    // bit while the byte itself had none.
    const std::uint64_t hit =
        ((quote - kOnes) & ~quote) | ((solidus - kOnes) & ~solidus) | ((w - kOnes * 0x20) & ~w);
    if (hit & kHigh) break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
  }
  return i;
}

// The long string values of `line` that hold no escape and no control
// character (those take the reader's own path), in order. Object keys are
// left in place. Stops at the first literal that does not end.
std::vector<Span> long_plain_strings(std::string_view line) {
  std::vector<Span> found;
  const char* const data = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    const void* q = std::memchr(data + i, '"', n - i);
    if (!q) break;
    const std::size_t begin = static_cast<std::size_t>(static_cast<const char*>(q) - data) + 1;
    std::size_t j = begin;
    bool plain = true;
    while (j < n) {
      j += plain_run(data + j, n - j);
      if (j >= n || data[j] == '"') break;
      const auto c = static_cast<unsigned char>(data[j]);
      if (c == '\\') {
        plain = false;
        j += 2;
        continue;
      }
      if (c < 0x20) plain = false;
      ++j;
    }
    if (j >= n) break;
    std::size_t after = j + 1;
    while (after < n && (data[after] == ' ' || data[after] == '\t' || data[after] == '\n' ||
                         data[after] == '\r')) {
      ++after;
    }
    const bool key = after < n && data[after] == ':';
    if (plain && !key && j - begin >= kLongString) found.push_back({begin, j});
    i = j + 1;
  }
  return found;
}

// A text that no engine string holds: a NUL, a marker and a number that is
// new for every reply.
std::string placeholder_stem() {
  static std::atomic<std::uint64_t> counter{0x9e3779b97f4a7c15ULL};
  const std::uint64_t nonce =
      counter.fetch_add(0x632be59bd9b4e019ULL) ^ reinterpret_cast<std::uintptr_t>(&counter);
  return std::string("\0qm-long-", 9) + std::to_string(nonce) + "-";
}

// Puts the cut-out strings back in place of their placeholders.
void restore(json& root, const std::string& stem, std::vector<std::string>& strings) {
  std::vector<json*> todo{&root};
  while (!todo.empty()) {
    json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      const auto& s = v->get_ref<const std::string&>();
      if (s.size() > stem.size() && s.compare(0, stem.size(), stem) == 0) {
        const std::size_t index = std::stoul(s.substr(stem.size()));
        if (index < strings.size()) *v = std::move(strings[index]);
      }
    } else if (v->is_structured()) {
      for (auto& child : *v) todo.push_back(&child);
    }
  }
}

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

namespace {

std::variant<json, std::string> parse_with_reader(std::string_view line, std::size_t max_depth) {
  json value;
  try {
    DepthLimitedBuilder builder(value, max_depth);
    json::sax_parse(line, &builder);
    if (builder.too_deep()) return too_deep_text(max_depth);
  } catch (const json::exception& e) {
    // The reader's text can quote much of the line too ("last read: ...").
    return "JSON Parse Error: " + text::shown_input(e.what()) +
           " | Raw: " + text::shown_input(line);
  }
  return value;
}

}  // namespace

std::variant<json, std::string> parse_reply_line(std::string line, std::size_t max_depth) {
  const std::vector<Span> long_strings =
      line.size() >= kLongString ? long_plain_strings(line) : std::vector<Span>{};
  if (long_strings.empty()) return parse_with_reader(line, max_depth);

  const std::string stem = placeholder_stem();
  std::string rest;
  std::size_t from = 0;
  for (std::size_t i = 0; i < long_strings.size(); ++i) {
    const Span& s = long_strings[i];
    rest.append(std::string_view(line).substr(from, s.begin - from));
    // The stem's NUL is written as the escape that JSON text needs.
    rest.append("\\u0000").append(stem.substr(1)).append(std::to_string(i));
    from = s.end;
  }
  rest.append(std::string_view(line).substr(from));
  auto parsed = parse_with_reader(rest, max_depth);
  auto* value = std::get_if<json>(&parsed);
  // A failure is reported on the line as the engine wrote it.
  if (!value) return parse_with_reader(line, max_depth);

  // The strings are copied out, the last one (usually the only one) by
  // taking the line's own storage.
  std::vector<std::string> strings;
  for (std::size_t i = 0; i + 1 < long_strings.size(); ++i) {
    const Span& s = long_strings[i];
    strings.emplace_back(std::string_view(line).substr(s.begin, s.end - s.begin));
  }
  const Span last = long_strings.back();
  line.resize(last.end);
  line.erase(0, last.begin);
  strings.push_back(std::move(line));
  restore(*value, stem, strings);
  return parsed;
}

}  // namespace qm::engine
