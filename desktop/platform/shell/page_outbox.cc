/*
 * Queued items gather as text in a lane's open batch, which is sealed when the next item would
 * overfill it, when an item has parts, or when the page is ready and nothing older waits. One
 * evaluation at a time moves from a lane into `out_` and stays there until its outcome is
 * reported. Success drops it; failure puts it back at the front of its lane. After a nonzero pause
 * is returned, nothing more is handed out until `pause_over` is called.
 */
#include "platform/shell/page_outbox.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace qm::shell {

void PageOutbox::Lane::seal() {
  open_ += kBatchEnd;
  // Counted after the closing text is added, so that `take` subtracts exactly what was added here.
  stored_ += open_.size();
  sealed_.push_back(Sealed{std::move(open_), std::move(open_calls_)});
  // A moved-from string has no guaranteed content, and `waiting` and `start_item` both rely on
  // `open_` being empty now.
  open_ = std::string();
  open_calls_.clear();
  last_event_.clear();
}

void PageOutbox::Lane::start_item(std::size_t more) {
  if (!open_.empty() && open_.size() + more > kBatchBytes) seal();
  if (open_.empty()) {
    open_ = kBatchStart;
  } else {
    open_.push_back(',');
  }
}

void PageOutbox::Lane::add(std::vector<std::string> parts, std::string_view item,
                           std::optional<std::int64_t> call) {
  const bool parted = !parts.empty();
  // What was queued earlier must leave before the parts, and the item must start a batch of its
  // own behind them.
  if (parted && !open_.empty()) seal();
  for (auto& part : parts) {
    stored_ += part.size();
    Sealed sealed{std::move(part), {}};
    sealed.part = true;
    sealed_.push_back(std::move(sealed));
  }
  start_item(parted ? 0 : item.size());
  open_ += item;
  if (call) open_calls_.push_back(*call);
  // An answer now ends the batch. A remembered name would let `add_events` strip the answer's last
  // character as if it were a list's bracket.
  last_event_.clear();
  // The evaluation that reads an item's parts does nothing more.
  if (parted) seal();
}

void PageOutbox::Lane::add_events(std::string_view name, std::string_view payloads) {
  // This comes before the name is compared because joining an item also grows the batch; sealing
  // clears `last_event_`, so the events then start a new item.
  if (!open_.empty() && open_.size() + payloads.size() > kBatchBytes) seal();
  if (!open_.empty() && last_event_ == name) {
    // With 0,"a",[1] at the end, adding payload 2 under the same name gives 0,"a",[1,2].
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

std::optional<PageOutbox::Sealed> PageOutbox::Lane::take() {
  if (sealed_.empty()) {
    if (open_.empty()) return std::nullopt;
    seal();
  }
  Sealed front = std::move(sealed_.front());
  sealed_.pop_front();
  stored_ -= front.script.size();
  return front;
}

void PageOutbox::Lane::put_back(Sealed batch) {
  stored_ += batch.script.size();
  sealed_.push_front(std::move(batch));
}

void PageOutbox::add_answer(std::int64_t call, bool ok, const nlohmann::json& value,
                            AnswerPlace place) {
  add_prepared(prepare_value_answer(call, ok, value), place);
}

void PageOutbox::add_prepared(PreparedAnswer answer, AnswerPlace place) {
  lane(place).add(std::move(answer.parts), answer.item, answer.call);
}

// An item of events: 0, the name, and the list of their payloads; or, for a
// list longer than a batch, 3, the name, and how many parts make it.
void PageOutbox::add_events(std::string_view name, std::string_view payloads) {
  if (events_fit_batch(payloads.size())) {
    in_turn_.add_events(name, payloads);
    return;
  }
  std::string list;
  list.reserve(payloads.size() + 2);
  list.push_back('[');
  list += payloads;
  list.push_back(']');
  std::vector<std::string> parts;
  const std::size_t count = json_parts(parts, list, 0);
  std::string item = item_head(ItemKind::events_in_parts);
  item += name;
  item += "," + std::to_string(count);
  in_turn_.add(std::move(parts), item, std::nullopt);
}

AnswerPlace PageOutbox::next_lane() const {
  // The page reads an item's parts up to the item itself: nothing comes
  // between them, unless the item was given up with its parts.
  if (parts_of_ && (*parts_of_ == AnswerPlace::ahead ? ahead_ : in_turn_).waiting()) {
    return *parts_of_;
  }
  return ahead_.waiting() ? AnswerPlace::ahead : AnswerPlace::in_turn;
}

std::optional<PageOutbox::Batch> PageOutbox::take_batch() {
  if (with_page_) return std::nullopt;
  const AnswerPlace from = next_lane();
  auto batch = lane(from).take();
  if (!batch) return std::nullopt;
  out_ = std::move(batch);
  out_lane_ = from;
  parts_of_.reset();
  if (out_->part) parts_of_ = from;
  ++out_->sends;
  with_page_ = true;
  // The script is a view into `out_`, which keeps the text alive until the outcome is reported.
  return Batch{++number_, out_->script};
}

std::optional<int> PageOutbox::batch_done(std::uint64_t number, std::int64_t held_us) {
  if (!holds(number)) return std::nullopt;
  out_.reset();
  // `with_page_` stays set here, so `take_batch` gives nothing during the pause.
  if (waiting() && held_us >= kHeldMicroseconds) return kDrawPauseMs;
  with_page_ = false;
  return 0;
}

std::optional<int> PageOutbox::batch_failed(std::uint64_t number, std::string_view error) {
  if (!holds(number)) return std::nullopt;
  Sealed failed = std::move(*out_);
  out_.reset();
  Lane& from = lane(out_lane_);
  if (failed.sends < kSendTries) {
    // The pauses after the first four failed sends are 20, 40, 80 and 160 ms; the fifth failure
    // gives up.
    const int pause = kRetryPauseMs << (failed.sends - 1);
    from.put_back(std::move(failed));  // it goes again as it went
    return pause;
  }
  // Given up. Its calls learn why, unless that is what it told them.
  if (!failed.failures_only && !failed.calls.empty()) {
    // Replacing invalid UTF-8 keeps `dump` from throwing on an arbitrary error text.
    const std::string text =
        nlohmann::json("the answer could not be handed to the page: " + std::string(error))
            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The failure batch starts with no sends counted, so it gets its own five tries; its flag
    // stops it from producing another failure batch if those fail too.
    Sealed failures{std::string(kBatchStart), failed.calls, 0, true};
    for (std::size_t i = 0; i < failed.calls.size(); ++i) {
      if (i != 0) failures.script.push_back(',');
      failures.script += answer_item(failed.calls[i], false, text);
    }
    failures.script += kBatchEnd;
    from.put_back(std::move(failures));
  }
  return kRetryPauseMs;
}

}  // namespace qm::shell
