#include "platform/shell/page_outbox.h"

#include "platform/shell/page_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qm::shell {

namespace {

// A batch is a call of the page API's batch function with one literal list,
// a form that the script engine reads as data rather than compiling it.
constexpr std::string_view kBatchStart = "window.__QM__._batch([";
constexpr std::string_view kBatchEnd = "])";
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

// The kind's number and the comma after it.
std::string kind_head(ItemKind kind) { return std::to_string(static_cast<int>(kind)) + ","; }

bool continues_character(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The closing quote of the string literal whose contents start at `start`:
// one pass over the literal, whatever its escapes.
std::size_t literal_end(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '"') return i;
    if (text[i] == '\\') ++i;  // the escaped character, a quote too
  }
  return std::string_view::npos;
}

// The contents of the string literals of JSON text `value` that are values,
// not names, and hold kTextBytes or more: their offsets, in order. Nothing
// when the text ends inside a literal.
std::vector<std::pair<std::size_t, std::size_t>> long_strings(std::string_view value) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = value.find('"'); i != std::string_view::npos; i = value.find('"', i + 1)) {
    const std::size_t start = i + 1;
    const std::size_t end = literal_end(value, start);
    if (end == std::string_view::npos) return {};
    std::size_t next = end + 1;
    while (next < value.size() && is_space(value[next])) ++next;
    const bool name = next < value.size() && value[next] == ':';
    if (!name && end - start >= kTextBytes) found.emplace_back(start, end);
    i = end;
  }
  return found;
}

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

std::string answer_item(std::int64_t call, bool ok, std::string_view value) {
  std::string item =
      kind_head(ItemKind::answer) + std::to_string(call) + (ok ? ",true," : ",false,");
  item += value;
  return item;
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

}  // namespace

void PageOutbox::seal() {
  open_ += kBatchEnd;
  stored_ += open_.size();
  sealed_.push_back(Sealed{std::move(open_), std::move(open_calls_)});
  open_ = std::string();
  open_calls_.clear();
  last_event_.clear();
}

void PageOutbox::start_item(std::size_t more) {
  if (!open_.empty() && open_.size() + more > kBatchBytes) seal();
  if (open_.empty()) {
    open_ = kBatchStart;
  } else {
    open_.push_back(',');
  }
}

namespace {

// `text` as part evaluations of a literal of JSON text each, numbered from
// `first`, behind `out`; gives how many.
std::size_t json_parts(std::vector<std::string>& out, std::string_view text, std::size_t first) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    std::string part(kPartStart);
    part += std::to_string(first + count);
    part += ",\"";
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

// The contents of a string literal (still escaped) as part evaluations
// whose literals are slices of it, numbered from `first`; gives how many.
std::size_t text_parts(std::vector<std::string>& out, std::string_view literal, std::size_t first) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < literal.size(); ++count) {
    std::string part(kPartStart);
    part += std::to_string(first + count);
    part += ",\"";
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
  return kind_head(kind) + std::to_string(call) + (ok ? ",true," : ",false,");
}

// A long answer whose long strings go as text parts; nothing when it holds
// none or holds the marker.
std::optional<PreparedAnswer> with_texts(std::int64_t call, bool ok, std::string_view value) {
  const auto texts = long_strings(value);
  if (texts.empty() || value.find(kTextMarker) != std::string_view::npos) return std::nullopt;
  PreparedAnswer a;
  a.call = call;
  std::string counts = "[";
  std::string rest;
  std::size_t parts = 0;
  std::size_t copied = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const auto [start, end] = texts[k];
    const std::size_t n = text_parts(a.parts, value.substr(start, end - start), parts);
    parts += n;
    if (k != 0) counts.push_back(',');
    counts += std::to_string(n);
    rest.append(value.substr(copied, start - copied));
    rest += kTextMarker;
    rest += std::to_string(k);
    copied = end;
  }
  counts.push_back(']');
  rest.append(value.substr(copied));
  const std::size_t rest_parts = json_parts(a.parts, rest, parts);
  a.item = reference_head(ItemKind::answer_with_texts, call, ok) + counts + "," +
           std::to_string(rest_parts);
  return a;
}

}  // namespace

namespace {

// `literal` tells whether the value may go as a script literal.
PreparedAnswer prepare_text(std::int64_t call, bool ok, std::string_view value, bool literal) {
  if (value.size() > kBatchBytes || !literal) {
    if (auto a = with_texts(call, ok, value)) return std::move(*a);
    PreparedAnswer a;
    a.call = call;
    const std::size_t parts = json_parts(a.parts, value, 0);
    a.item = reference_head(ItemKind::answer_in_parts, call, ok) + std::to_string(parts);
    return a;
  }
  return PreparedAnswer{call, {}, answer_item(call, ok, value)};
}

}  // namespace

PreparedAnswer prepare_answer(std::int64_t call, bool ok, std::string_view value) {
  return prepare_text(call, ok, value, true);
}

PreparedAnswer prepare_value_answer(std::int64_t call, bool ok, const nlohmann::json& value) {
  auto text = script_json(value);
  if (!text) {
    const auto failure =
        script_json(nlohmann::json("the result cannot be handed to the page: " + too_deep_text()));
    return prepare_text(call, false, *failure, true);
  }
  return prepare_text(call, ok, *text, !holds_key(value, "__proto__"));
}

std::size_t PageOutbox::add_parts(std::string_view text) {
  std::vector<std::string> parts;
  const std::size_t count = json_parts(parts, text, 0);
  queue_parts(std::move(parts));
  return count;
}

void PageOutbox::queue_parts(std::vector<std::string> parts) {
  if (parts.empty()) return;
  if (!open_.empty()) seal();
  for (auto& part : parts) {
    stored_ += part.size();
    sealed_.push_back(Sealed{std::move(part), {}});
  }
}

void PageOutbox::add_answer(std::int64_t call, bool ok, std::string_view value) {
  add_prepared(prepare_answer(call, ok, value));
}

void PageOutbox::add_prepared(PreparedAnswer answer) {
  const bool parted = !answer.parts.empty();
  queue_parts(std::move(answer.parts));
  start_item(parted ? 0 : answer.item.size());
  open_ += answer.item;
  open_calls_.push_back(answer.call);
  last_event_.clear();
}

// An item of events: 0, the name, and the list of their payloads.
void PageOutbox::add_events(std::string_view name, std::string_view payloads) {
  if (payloads.size() + 2 > kBatchBytes) {
    std::string list;
    list.reserve(payloads.size() + 2);
    list.push_back('[');
    list += payloads;
    list.push_back(']');
    const std::size_t parts = add_parts(list);
    start_item(0);
    open_ += kind_head(ItemKind::events_in_parts);
    open_ += name;
    open_ += "," + std::to_string(parts);
    last_event_.clear();
    return;
  }
  if (!open_.empty() && open_.size() + payloads.size() > kBatchBytes) seal();
  if (!open_.empty() && last_event_ == name) {
    open_.pop_back();  // the list's closing bracket
    open_.push_back(',');
  } else {
    start_item(0);
    open_ += kind_head(ItemKind::events);
    open_ += name;
    open_ += ",[";
    last_event_ = name;
  }
  open_ += payloads;
  open_.push_back(']');
}

std::optional<PageOutbox::Batch> PageOutbox::take_batch() {
  if (with_page_) return std::nullopt;
  if (sealed_.empty()) {
    if (open_.empty()) return std::nullopt;
    seal();
  }
  out_ = std::move(sealed_.front());
  sealed_.pop_front();
  ++out_->sends;
  with_page_ = true;
  return Batch{++number_, out_->script};
}

std::optional<int> PageOutbox::batch_done(std::uint64_t number, std::int64_t held_us) {
  if (!holds(number)) return std::nullopt;
  stored_ -= out_->script.size();
  out_.reset();
  if (waiting() && held_us >= kHeldMicroseconds) return kDrawPauseMs;
  with_page_ = false;
  return 0;
}

void PageOutbox::requeue(Sealed batch) {
  stored_ += batch.script.size();
  sealed_.push_front(std::move(batch));
}

std::optional<int> PageOutbox::batch_failed(std::uint64_t number, std::string_view error) {
  if (!holds(number)) return std::nullopt;
  Sealed failed = std::move(*out_);
  out_.reset();
  stored_ -= failed.script.size();
  if (failed.sends < kSendTries) {
    const int pause = kRetryPauseMs << (failed.sends - 1);
    requeue(std::move(failed));
    return pause;
  }
  // Given up. Its calls learn why, unless that is what it told them.
  if (!failed.failures_only && !failed.calls.empty()) {
    const std::string text =
        nlohmann::json("the answer could not be handed to the page: " + std::string(error))
            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    Sealed failures{std::string(kBatchStart), failed.calls, 0, true};
    for (std::size_t i = 0; i < failed.calls.size(); ++i) {
      if (i != 0) failures.script.push_back(',');
      failures.script += answer_item(failed.calls[i], false, text);
    }
    failures.script += kBatchEnd;
    requeue(std::move(failures));
  }
  return kRetryPauseMs;
}

}  // namespace qm::shell
