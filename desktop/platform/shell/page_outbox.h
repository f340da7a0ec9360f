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
  bool waiting() const { return in_turn_.waiting() || ahead_.waiting(); }
  // The script text held, the batch with the page included.
  std::size_t bytes() const {
    return in_turn_.bytes() + ahead_.bytes() + (out_ ? out_->script.size() : 0);
  }
  // Whether the outbox holds kOutboxBytes or more.
  bool full() const { return bytes() >= kOutboxBytes; }

 private:
  // An evaluation cut and waiting for the page: a batch or a part.
  struct Sealed {
    std::string script;
    std::vector<std::int64_t> calls;  // the calls it answers
    int sends = 0;
    bool failures_only = false;  // it answers calls with the failure to send
    bool part = false;           // a part evaluation
  };

  // One lane of what waits for the page, its items in the order queued: the
  // sealed evaluations, oldest first, and behind them the batch being
  // filled. Batches are cut before they would pass kBatchBytes; an item's
  // parts go behind what waits, and the evaluation that reads them does
  // nothing more, so that no evaluation holds the page for much more than
  // a batch's worth.
  class Lane {
   public:
    // Queues an item (with the call it answers, if any) behind its parts.
    void add(std::vector<std::string> parts, std::string_view item,
             std::optional<std::int64_t> call);
    // Queues events of one name; those of the item at the end of the batch
    // being filled join it.
    void add_events(std::string_view name, std::string_view payloads);
    // The oldest evaluation, the batch being filled sealed when nothing
    // else waits.
    std::optional<Sealed> take();
    // Puts `batch` back in front of everything.
    void put_back(Sealed batch);
    bool waiting() const { return !sealed_.empty() || !open_.empty(); }
    std::size_t bytes() const { return stored_ + open_.size(); }

   private:
    // Closes the batch being filled and puts it behind the sealed ones.
    void seal();
    // Starts a new item in the batch being filled, after sealing it when
    // `more` bytes would take it past a batch.
    void start_item(std::size_t more);

    std::deque<Sealed> sealed_;
    // Script items, comma-separated, behind the start of the batch's text.
    std::string open_;
    std::vector<std::int64_t> open_calls_;
    std::string last_event_;  // the name of the item at the end of `open_`
    std::size_t stored_ = 0;  // the script text of `sealed_`
  };

  Lane& lane(AnswerPlace place) { return place == AnswerPlace::ahead ? ahead_ : in_turn_; }
  bool holds(std::uint64_t number) const { return out_ && number == number_; }
  // The lane the next batch comes from: the one whose item's parts the
  // page is being sent, then the answers ahead, then the rest.
  AnswerPlace next_lane() const;

  Lane in_turn_;  // events and the answers tied to them
  Lane ahead_;    // the answers ahead (AnswerPlace::ahead)
  // Set while the page is sent the parts of an item: the lane that holds
  // the rest of them and the item.
  std::optional<AnswerPlace> parts_of_;
  // The batch with the page, kept until it has run, and its lane.
  std::optional<Sealed> out_;
  AnswerPlace out_lane_ = AnswerPlace::in_turn;
  std::uint64_t number_ = 0;  // of the last batch handed out
  bool with_page_ = false;    // a batch is with the page
};

}  // namespace qm::shell
