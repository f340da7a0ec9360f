#include "platform/shell/page_transport.h"

#include "platform/shell/page_json.h"

#include <algorithm>
#include <utility>

namespace qm::shell {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPartStart = "window.__QM__._part(";
constexpr std::string_view kPartEnd = "\")";

// The length of byte `c` of UTF-8 text within a string literal.
std::size_t escaped_size(unsigned char c) {
  if (c == '"' || c == '\\') return 2;
  return c < 0x20 ? 6 : 1;
}

void append_escaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool continues_character(unsigned char c) { return (c & 0xC0) == 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape `\uXXXX` at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The bytes of the piece of literal contents at `at` that no part may cut:
// an escape (both halves of an escaped surrogate pair), or a whole UTF-8
// character.
std::size_t token_size(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t size = 1;
  if (c == '\\') {
    const int unit = escaped_unit(text, at);
    size = unit < 0 ? 2 : 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escaped_unit(text, at + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) size = 12;
    }
  } else if ((c & 0xE0) == 0xC0) {
    size = 2;
  } else if ((c & 0xF0) == 0xE0) {
    size = 3;
  } else if ((c & 0xF8) == 0xF0) {
    size = 4;
  }
  return std::min(size, text.size() - at);
}

// Whether `c` may not stand raw in a string literal of a script.
bool breaks_literal(char c) { return c == '\n' || c == '\r'; }

bool has_line_break(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Where the text part of literal contents that starts at `at` ends: as
// many whole pieces (escapes, characters) as fit in `room` bytes; at least
// one piece. A raw line break (not JSON, but it must not break the part)
// is written escaped, in six bytes.
std::size_t text_part_end(std::string_view literal, std::size_t at, std::size_t room) {
  std::size_t end = std::min(literal.size(), at + room);
  if (end < literal.size()) {
    while (end > at && continues_character(static_cast<unsigned char>(literal[end]))) --end;
  }
  // An escape that the end would cut ends the part before it. Only the
  // part's own bytes are searched, so that a long literal is read once.
  const std::string_view within = literal.substr(0, end);
  for (std::size_t e = within.find('\\', at); e != std::string_view::npos;
       e = within.find('\\', e)) {
    const std::size_t size = token_size(literal, e);
    if (e + size > end) {
      end = e;
      break;
    }
    e += size;
  }
  if (has_line_break(literal.substr(at, end - at))) {
    std::size_t written = 0;
    for (end = at; end < literal.size();) {
      const std::size_t size = token_size(literal, end);
      const std::size_t out = breaks_literal(literal[end]) ? 6 : size;
      if (written + out > room) break;
      written += out;
      end += size;
    }
  }
  return end > at ? end : at + token_size(literal, at);
}

// `text` with its raw line breaks escaped, nothing else.
void append_breaks_escaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    if (breaks_literal(ch)) {
      append_escaped(out, std::string_view(&ch, 1));
    } else {
      out.push_back(ch);
    }
  }
}

// The start of part `index`, up to its literal's contents.
std::string part_start(std::size_t index) {
  std::string start(kPartStart);
  start += std::to_string(index);
  start += ",\"";
  return start;
}

// The contents of a string literal (still escaped) as part evaluations
// whose literals are slices of it, numbered from `first`; gives how many.
std::size_t text_parts(std::vector<std::string>& out, std::string_view literal, std::size_t first) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < literal.size(); ++count) {
    std::string part = part_start(first + count);
    const std::size_t room = kBatchBytes - part.size() - kPartEnd.size();
    const std::size_t end = text_part_end(literal, at, room);
    const std::string_view piece = literal.substr(at, end - at);
    part.reserve(part.size() + piece.size() + kPartEnd.size());
    if (has_line_break(piece)) {
      append_breaks_escaped(part, piece);
    } else {
      part.append(piece);
    }
    part += kPartEnd;
    out.push_back(std::move(part));
    at = end;
  }
  return count;
}

std::string reference_head(ItemKind kind, std::int64_t call, bool ok) {
  return item_head(kind) + std::to_string(call) + (ok ? ",true," : ",false,");
}

// One walk over an answer's value that writes its rest (the value's script
// text with each long string as null) and sends each long string as text
// parts, noting its path. Iterative: the value's depth is within
// kPageJsonDepth, but the walk needs no stack of that depth.
class TextsWalk {
 public:
  TextsWalk(std::vector<std::string>& parts, std::string& rest)
      : parts_(parts), rest_(rest), writer_(rest) {}

  // The parts of each long string, in order.
  const std::vector<std::size_t>& counts() const { return counts_; }
  const json& paths() const { return paths_; }

  void walk(const json& value) {
    enter(value);
    while (!open_.empty()) {
      Open& top = open_.back();
      const json& container = *top.container;
      if (top.next == container.cend()) {
        rest_.push_back(container.is_object() ? '}' : ']');
        open_.pop_back();
        if (!open_.empty()) path_.pop_back();
        continue;
      }
      if (top.next != container.cbegin()) rest_.push_back(',');
      const json& child = *top.next;
      if (container.is_object()) {
        path_.emplace_back(top.next.key());
        writer_.append(path_.back());
        rest_.push_back(':');
      } else {
        path_.emplace_back(top.index);
      }
      ++top.next;
      ++top.index;
      // `top` is not used past here: entering a container moves the list.
      if (!enter(child)) path_.pop_back();
    }
  }

 private:
  struct Open {
    const json* container;
    json::const_iterator next;
    std::size_t index = 0;
  };

  // Writes `value`, or opens it; gives whether it was opened.
  bool enter(const json& value) {
    if (value.is_structured()) {
      rest_.push_back(value.is_object() ? '{' : '[');
      open_.push_back({&value, value.cbegin(), 0});
      return true;
    }
    if (value.is_string() && value.get_ref<const std::string&>().size() >= kTextBytes) {
      std::string literal;
      append_script_json(literal, value);
      const std::string_view contents = std::string_view(literal).substr(1, literal.size() - 2);
      counts_.push_back(text_parts(parts_, contents, parts_.size()));
      paths_.push_back(path_);
      rest_ += "null";
      return false;
    }
    writer_.append(value);
    return false;
  }

  std::vector<std::string>& parts_;
  std::string& rest_;
  ScriptWriter writer_;
  std::vector<Open> open_;
  std::vector<json> path_;
  std::vector<std::size_t> counts_;
  json paths_ = json::array();
};

// The most bytes of one string value in `value`.
std::size_t longest_string(const json& value) {
  std::size_t longest = 0;
  std::vector<const json*> open{&value};
  while (!open.empty()) {
    const json* v = open.back();
    open.pop_back();
    if (v->is_string()) {
      longest = std::max(longest, v->get_ref<const std::string&>().size());
    } else if (v->is_structured()) {
      for (const json& child : *v) open.push_back(&child);
    }
  }
  return longest;
}

// A long answer whose strings of kTextBytes or more go as text parts.
PreparedAnswer with_texts(std::int64_t call, bool ok, const json& value) {
  PreparedAnswer a;
  a.call = call;
  std::string rest = "[";
  TextsWalk walk(a.parts, rest);
  walk.walk(value);
  rest.push_back(',');
  append_script_json(rest, walk.paths());
  rest.push_back(']');
  std::string counts = "[";
  for (std::size_t k = 0; k < walk.counts().size(); ++k) {
    if (k != 0) counts.push_back(',');
    counts += std::to_string(walk.counts()[k]);
  }
  counts.push_back(']');
  const std::size_t rest_parts = json_parts(a.parts, rest, a.parts.size());
  a.item = reference_head(ItemKind::answer_with_texts, call, ok) + counts + "," +
           std::to_string(rest_parts);
  return a;
}

}  // namespace

std::string item_head(ItemKind kind) { return std::to_string(static_cast<int>(kind)) + ","; }

std::string answer_item(std::int64_t call, bool ok, std::string_view value) {
  std::string item = reference_head(ItemKind::answer, call, ok);
  item += value;
  return item;
}

// `text` as part evaluations of a literal of JSON text each, numbered from
// `first`, behind `out`; gives how many.
std::size_t json_parts(std::vector<std::string>& out, std::string_view text, std::size_t first) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    std::string part = part_start(first + count);
    // As many bytes as fit escaped, ending on a whole character.
    std::size_t room = kBatchBytes - part.size() - kPartEnd.size();
    std::size_t end = at;
    while (end < text.size()) {
      const std::size_t size = escaped_size(static_cast<unsigned char>(text[end]));
      if (size > room) break;
      room -= size;
      ++end;
    }
    if (end < text.size()) {
      std::size_t whole = end;
      while (whole > at && continues_character(static_cast<unsigned char>(text[whole]))) --whole;
      if (whole > at) end = whole;
    }
    append_escaped(part, text.substr(at, end - at));
    part += kPartEnd;
    out.push_back(std::move(part));
    at = end;
  }
  return count;
}

bool goes_as_json_text(const json& value) { return holds_key(value, "__proto__"); }

void as_event_payload(std::string& text, const json& payload) {
  if (!events_fit_batch(text.size()) || !goes_as_json_text(payload)) return;
  constexpr std::string_view kParseStart = "JSON.parse(\"";
  constexpr std::string_view kParseEnd = "\")";
  std::string call;
  call.reserve(kParseStart.size() + text.size() + text.size() / 8 + kParseEnd.size());
  call += kParseStart;
  append_escaped(call, text);
  call += kParseEnd;
  if (events_fit_batch(call.size())) {
    text = std::move(call);
  } else {
    text.append(kBatchBytes - 1 - text.size(), ' ');
  }
}

PreparedAnswer prepare_value_answer(std::int64_t call, bool ok, const json& value) {
  if (!depth_within(value)) {
    const auto failure =
        script_json(json("the result cannot be handed to the page: " + too_deep_text()));
    return PreparedAnswer{call, {}, answer_item(call, false, *failure)};
  }
  const std::size_t longest = longest_string(value);
  // A string longer than a batch makes the value's text longer too.
  if (longest <= kBatchBytes) {
    const std::string text = *script_json(value);
    if (text.size() <= kBatchBytes && !goes_as_json_text(value)) {
      return PreparedAnswer{call, {}, answer_item(call, ok, text)};
    }
    if (longest < kTextBytes) {
      PreparedAnswer a;
      a.call = call;
      const std::size_t parts = json_parts(a.parts, text, 0);
      a.item = reference_head(ItemKind::answer_in_parts, call, ok) + std::to_string(parts);
      return a;
    }
  }
  return with_texts(call, ok, value);
}

}  // namespace qm::shell
