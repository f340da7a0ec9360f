#include "platform/shell/page_outbox.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace qm::shell {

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
  std::vector<std::string> parts;
  const std::size_t count = json_parts(parts, text, 0);
  queue_parts(std::move(parts), sealed_);
  return count;
}

void PageOutbox::queue_parts(std::vector<std::string> parts, std::deque<Sealed>& queue) {
  if (parts.empty()) return;
  const bool ahead = &queue == &ahead_;
  if (!ahead && !open_.empty()) seal();
  for (auto& part : parts) {
    stored_ += part.size();
    Sealed sealed{std::move(part), {}};
    sealed.part = true;
    sealed.ahead = ahead;
    queue.push_back(std::move(sealed));
  }
}

void PageOutbox::add_answer(std::int64_t call, bool ok, const nlohmann::json& value,
                            AnswerPlace place) {
  add_prepared(prepare_value_answer(call, ok, value), place);
}

void PageOutbox::add_ahead(PreparedAnswer answer) {
  const bool parted = !answer.parts.empty();
  queue_parts(std::move(answer.parts), ahead_);
  if (!parted && !ahead_.empty() && ahead_.back().takes_more &&
      ahead_.back().script.size() + 1 + answer.item.size() <= kBatchBytes) {
    Sealed& last = ahead_.back();
    last.script.resize(last.script.size() - kBatchEnd.size());
    last.script.push_back(',');
    last.script += answer.item;
    last.script += kBatchEnd;
    last.calls.push_back(answer.call);
    stored_ += answer.item.size() + 1;
    return;
  }
  std::string script(kBatchStart);
  script += answer.item;
  script += kBatchEnd;
  stored_ += script.size();
  Sealed batch{std::move(script), {answer.call}};
  batch.ahead = true;
  // The evaluation that reads an item's parts does nothing more (as below).
  batch.takes_more = !parted;
  ahead_.push_back(std::move(batch));
}

void PageOutbox::add_prepared(PreparedAnswer answer, AnswerPlace place) {
  if (place == AnswerPlace::ahead) {
    add_ahead(std::move(answer));
    return;
  }
  const bool parted = !answer.parts.empty();
  queue_parts(std::move(answer.parts), sealed_);
  start_item(parted ? 0 : answer.item.size());
  open_ += answer.item;
  open_calls_.push_back(answer.call);
  last_event_.clear();
  // The evaluation that reads an item's parts does nothing more, so that no
  // evaluation holds the page for much more than a batch's worth.
  if (parted) seal();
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
    open_ += item_head(ItemKind::events_in_parts);
    open_ += name;
    open_ += "," + std::to_string(parts);
    seal();  // as for an answer in parts
    return;
  }
  if (!open_.empty() && open_.size() + payloads.size() > kBatchBytes) seal();
  if (!open_.empty() && last_event_ == name) {
    open_.pop_back();  // the list's closing bracket
    open_.push_back(',');
  } else {
    start_item(0);
    open_ += item_head(ItemKind::events);
    open_ += name;
    open_ += ",[";
    last_event_ = name;
  }
  open_ += payloads;
  open_.push_back(']');
}

std::deque<PageOutbox::Sealed>& PageOutbox::next_queue() {
  if (parts_of_) {
    auto& queue = *parts_of_ == AnswerPlace::ahead ? ahead_ : sealed_;
    if (!queue.empty()) return queue;
    parts_of_.reset();  // the item was given up with its parts
  }
  return ahead_.empty() ? sealed_ : ahead_;
}

std::optional<PageOutbox::Batch> PageOutbox::take_batch() {
  if (with_page_) return std::nullopt;
  auto& queue = next_queue();
  if (queue.empty()) {
    if (open_.empty()) return std::nullopt;
    seal();
  }
  out_ = std::move(queue.front());
  queue.pop_front();
  // The page reads an item's parts up to the item itself: nothing comes
  // between them.
  parts_of_.reset();
  if (out_->part) parts_of_ = out_->ahead ? AnswerPlace::ahead : AnswerPlace::in_turn;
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
  (batch.ahead ? ahead_ : sealed_).push_front(std::move(batch));
}

std::optional<int> PageOutbox::batch_failed(std::uint64_t number, std::string_view error) {
  if (!holds(number)) return std::nullopt;
  Sealed failed = std::move(*out_);
  out_.reset();
  stored_ -= failed.script.size();
  failed.takes_more = false;  // it goes again as it went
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
    failures.ahead = failed.ahead;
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
