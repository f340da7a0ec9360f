// What the window shell has to send one page: the events the page listens to
// and the answers to its calls, gathered into batches. A batch is one script
// text that the page's web view evaluates; while the page still runs one
// batch, the next gathers behind it. Events, and the answers the page ties
// events to, go in the order queued; the other answers go ahead of them (see
// AnswerPlace). Used on one thread only (the shell's event loop); knows
// nothing of the web view.
#pragma once

#include "platform/shell/page_transport.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

// A batch that held the page at least this long is followed by a short pause
// (kDrawPauseMs) before the next, if one waits: the web view draws only when
// no message waits for it, so batches sent back to back would keep it from
// drawing.
inline constexpr std::int64_t kHeldMicroseconds = 12000;
inline constexpr int kDrawPauseMs = 4;

// The most script text an outbox holds before it counts as full: past it,
// whoever streams events to the page waits until the page has taken some.
inline constexpr std::size_t kOutboxBytes = std::size_t{4} << 20;

// How often a batch is sent before the outbox gives up on it.
inline constexpr int kSendTries = 5;

// The pause before a batch that did not reach the page is sent again: this
// much after the first failure, twice as long after each further one.
inline constexpr int kRetryPauseMs = 20;

// Where an answer goes among what waits for the page.
enum class AnswerPlace {
  // Behind everything queued before it: the answer of a call that the page
  // ties events to (it ties each engine line to the oldest engine request
  // without an answer, so such an answer comes after its own lines and
  // before the next request's).
  in_turn,
  // Ahead of every event and in-turn answer that waits, behind the answers
  // ahead queued before it, the batch with the page, and the rest of an
  // item whose parts the page is being sent: an answer that no event is
  // tied to (a kill, a file test) does not wait for a slow page to run the
  // events queued before it.
  ahead,
};

class PageOutbox {
 public:
  // A batch handed to the page; `number` tells its outcome apart from that
  // of an earlier one. The script stays valid until the outbox changes.
  struct Batch {
    std::uint64_t number = 0;
    std::string_view script;
  };

  // Queues events of one name: `name` is the name as script text, `payloads`
  // their payloads as script text, comma-separated. Events of one name that
  // follow each other in a batch share one item.
  void add_events(std::string_view name, std::string_view payloads);
  // Queues the answer to call `call`: `value` is the result or the error
  // text.
  void add_answer(std::int64_t call, bool ok, const nlohmann::json& value,
                  AnswerPlace place = AnswerPlace::in_turn);
  // Queues an answer made ready by prepare_value_answer.
  void add_prepared(PreparedAnswer answer, AnswerPlace place = AnswerPlace::in_turn);

  // The next batch for the page, unless a batch is still with it or nothing
  // waits; from then on the page has it.
  std::optional<Batch> take_batch();
  // The page has run batch `number`, which held it for `held_us`
  // microseconds. Gives the pause before the next batch in milliseconds:
  // through a pause the page still counts as busy, until `pause_over`; 0
  // when the next may go at once. Nothing when `number` is not the batch
  // with the page (an outcome that came too late).
  std::optional<int> batch_done(std::uint64_t number, std::int64_t held_us);
  // Batch `number` did not reach the page (its evaluation failed, or the page
  // never took it). It is sent again after the pause this gives, in
  // milliseconds. After kSendTries sends it is given up: its calls are
  // answered with a failure that names `error`, and its events are dropped.
  // Nothing when `number` is not the batch with the page.
  std::optional<int> batch_failed(std::uint64_t number, std::string_view error);
  void pause_over() { with_page_ = false; }

  // The number of the batch with the page, its outcome still to come.
  std::optional<std::uint64_t> batch_with_page() const {
    return out_ ? std::optional(number_) : std::nullopt;
  }

  // Whether anything waits to be sent.
  bool waiting() const { return !ahead_.empty() || !sealed_.empty() || !open_.empty(); }
  // The script text held, the batch with the page included.
  std::size_t bytes() const { return stored_ + open_.size(); }
  // Whether the outbox holds kOutboxBytes or more.
  bool full() const { return bytes() >= kOutboxBytes; }

 private:
  struct Sealed {
    std::string script;
    std::vector<std::int64_t> calls;  // the calls it answers
    int sends = 0;
    bool failures_only = false;  // it answers calls with the failure to send
    bool part = false;           // a part evaluation
    bool ahead = false;          // of the answers ahead (`ahead_`)
    bool takes_more = false;     // a batch of answers ahead that gathers more
  };

  // Closes the batch being filled and puts it behind the waiting ones.
  void seal();
  // Queues an answer ahead.
  void add_ahead(PreparedAnswer answer);
  // Starts a new item in the batch being filled, after sealing it when
  // `more` bytes would take it past a batch.
  void start_item(std::size_t more);
  bool holds(std::uint64_t number) const { return out_ && number == number_; }
  // Puts `batch` at the front of the waiting ones of its queue.
  void requeue(Sealed batch);
  // Queues `text` as parts behind what waits; gives how many.
  std::size_t add_parts(std::string_view text);
  // Queues part evaluations behind what waits in `queue` (`sealed_` or
  // `ahead_`).
  void queue_parts(std::vector<std::string> parts, std::deque<Sealed>& queue);
  // The queue the next batch comes from: the rest of an item's parts first,
  // then the answers ahead.
  std::deque<Sealed>& next_queue();

  // What waits for the next batch: script items, comma-separated, behind the
  // start of the batch's script text.
  std::string open_;
  std::vector<std::int64_t> open_calls_;
  std::string last_event_;  // the name of the item at the end of `open_`
  // Whole batches waiting for the page, oldest first.
  std::deque<Sealed> sealed_;
  // The answers ahead, in batches and parts of their own, oldest first; the
  // last batch gathers more while it has room.
  std::deque<Sealed> ahead_;
  // Set while the page is sent the parts of an item: the queue that holds
  // the rest of them and the item (AnswerPlace::ahead: `ahead_`).
  std::optional<AnswerPlace> parts_of_;
  // The batch with the page, kept until it has run.
  std::optional<Sealed> out_;
  std::uint64_t number_ = 0;  // of the last batch handed out
  bool with_page_ = false;    // a batch is with the page
  std::size_t stored_ = 0;    // the script text of `sealed_` and `out_`
};

}  // namespace qm::shell
