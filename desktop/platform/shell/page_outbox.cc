#include "platform/shell/page_outbox.h"

#include <nlohmann/json.hpp>

#include <utility>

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

bool continues_character(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string answer_item(std::int64_t call, bool ok, std::string_view value) {
  std::string item = "1," + std::to_string(call) + (ok ? ",true," : ",false,");
  item += value;
  return item;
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

std::size_t PageOutbox::add_parts(std::string_view text) {
  if (!open_.empty()) seal();
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    Sealed part{std::string(kPartStart), {}};
    part.script += std::to_string(count);
    part.script += ",\"";
    // As many bytes as fit escaped, ending on a whole character.
    std::size_t room = kBatchBytes - part.script.size() - kPartEnd.size();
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
    append_escaped(part.script, text.substr(at, end - at));
    part.script += kPartEnd;
    stored_ += part.script.size();
    sealed_.push_back(std::move(part));
    at = end;
  }
  return count;
}

void PageOutbox::add_answer(std::int64_t call, bool ok, std::string_view value) {
  if (value.size() > kBatchBytes) {
    const std::size_t parts = add_parts(value);
    start_item(0);
    open_ += "2," + std::to_string(call) + (ok ? ",true," : ",false,") + std::to_string(parts);
    open_calls_.push_back(call);
    last_event_.clear();
    return;
  }
  const std::string item = answer_item(call, ok, value);
  start_item(item.size());
  open_ += item;
  open_calls_.push_back(call);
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
    open_ += "3,";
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
    open_ += "0,";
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
