// How the shell writes what it sends a page: the script text that the page
// API (page_api.js) reads. Everything a page gets is an evaluation of one of
// two calls:
//   window.__QM__._batch([items])   items, each its kind (ItemKind) and its
//                                   fields, in the order sent
//   window.__QM__._part(i, "text")  part i of the text of the next item
//                                   that refers to parts; the first is 0
//
// Size bounds, and what each protects:
//   kBatchBytes     the most script text of one evaluation (a batch or a
//                   part), but for a short item that alone passes it: no
//                   evaluation holds the page long, and the page draws
//                   between them. An item longer than this goes in parts.
//   kTextBytes      a string value of an answer sent in parts that holds at
//                   least this many bytes goes as text parts of its own,
//                   slices of its literal: the page joins them (or keeps
//                   them as a text in pieces) without reading 500 MB as JSON.
//   kPageJsonDepth  (page_json.h) the deepest nesting written: no walk of a
//                   value exhausts a stack, on either side.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

inline constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
inline constexpr std::size_t kTextBytes = std::size_t{64} << 10;

// The kinds of the items of a batch; each item is its kind's number and its
// fields. page_api.js names them alike (ITEM).
enum class ItemKind : int {
  events = 0,             // name, [payloads] (some calls of JSON.parse, as_event_payload)
  answer = 1,             // call, ok, value
  answer_in_parts = 2,    // call, ok, how many parts make the value's JSON text
  events_in_parts = 3,    // name, how many parts make the payloads' JSON text
  answer_with_texts = 4,  // call, ok, [parts of each long string], parts of the rest
};
// answer_with_texts: the parts of each long string come first, in the order
// the strings stand in the value; then the parts of the rest, the JSON text
// of [value, [path of each long string]], in which each long string is null
// and its path the list of names and indices that lead to it from the value
// (an empty path for a value that is itself one).

inline constexpr std::string_view kBatchStart = "window.__QM__._batch([";
inline constexpr std::string_view kBatchEnd = "])";

// The kind's number and the comma after it.
std::string item_head(ItemKind kind);

// An answer item whose value is script text `value`.
std::string answer_item(std::int64_t call, bool ok, std::string_view value);

// `text` as part evaluations numbered from `first`, each at most
// kBatchBytes, cut at whole UTF-8 characters; gives how many.
std::size_t json_parts(std::vector<std::string>& out, std::string_view text, std::size_t first);

// An answer made ready for an outbox: its parts, when it is long, and its
// item. Making it takes time in proportion to the answer's length and needs
// no outbox, so it may be done on another thread than the outbox's.
struct PreparedAnswer {
  std::int64_t call = 0;
  std::vector<std::string> parts;  // part evaluations, in order
  std::string item;                // the item in the batch
};

// Whether `value` goes to the page as JSON text that the page parses,
// however short: an object in it holds the key "__proto__", which in a
// script literal sets the object's prototype instead of standing as a key,
// and the page would lose it.
bool goes_as_json_text(const nlohmann::json& value);

// The answer of a JSON value, or, when it is nested deeper than
// kPageJsonDepth, a failure that says so. A value that goes as JSON text
// (goes_as_json_text) goes in parts, which the page parses.
PreparedAnswer prepare_value_answer(std::int64_t call, bool ok, const nlohmann::json& value);

// Whether events whose payloads are `payload_bytes` of script text go in one
// events item of a batch; longer ones go in parts, as the JSON text of their
// list, which the page parses.
constexpr bool events_fit_batch(std::size_t payload_bytes) {
  return payload_bytes + 2 <= kBatchBytes;  // the list's brackets
}

// Makes `text`, the script text of an event's payload `payload` (as
// script_json or ScriptWriter write it), the payload's text in an events
// item. A payload that goes as JSON text (goes_as_json_text) becomes a call
// of JSON.parse on a string literal of it when that call fits a batch;
// otherwise it goes in parts, as JSON text, like a long payload: one too
// short for that gets white space after it.
void as_event_payload(std::string& text, const nlohmann::json& payload);

}  // namespace qm::shell
