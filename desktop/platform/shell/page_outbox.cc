#include "platform/shell/page_outbox.h"

#include <utility>

namespace qm::shell {

namespace {

// A batch is a call of the page API's batch function with one literal list,
// a form that the script engine reads as data rather than compiling it.
constexpr std::string_view kBatchStart = "window.__QM__._batch([";
constexpr std::string_view kBatchEnd = "])";

}  // namespace

void PageOutbox::seal() {
  open_ += kBatchEnd;
  sealed_.push_back(std::move(open_));
  open_ = std::string();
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

void PageOutbox::add_item(std::string_view item) {
  start_item(item.size());
  open_ += item;
  last_event_.clear();
}

// An item of events: 0, the name, and the list of their payloads.
void PageOutbox::add_events(std::string_view name, std::string_view payloads) {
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

std::optional<std::string> PageOutbox::take_batch() {
  if (with_page_) return std::nullopt;
  if (sealed_.empty()) {
    if (open_.empty()) return std::nullopt;
    seal();
  }
  std::string batch = std::move(sealed_.front());
  sealed_.pop_front();
  with_page_ = true;
  return batch;
}

bool PageOutbox::batch_done(std::int64_t held_us) {
  if (waiting() && held_us >= kHeldMicroseconds) return true;
  with_page_ = false;
  return false;
}

}  // namespace qm::shell
