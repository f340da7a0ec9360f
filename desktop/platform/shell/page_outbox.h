// What the window shell has to send one page, in order: the events the page
// listens to and the answers to its calls, gathered into batches. A batch is
// one script text that the page's web view evaluates; while the page still
// runs one batch, the next gathers behind it. Used on one thread only (the
// shell's event loop); knows nothing of the web view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// About the most script text one batch holds: a long stream of events reaches
// the page in several evaluations, and the page draws between them.
inline constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

// A batch that held the page at least this long is followed by a short pause
// before the next, if one waits: the web view draws only when no message
// waits for it, so batches sent back to back would keep it from drawing.
inline constexpr std::int64_t kHeldMicroseconds = 12000;

class PageOutbox {
 public:
  // Queues events of one name: `name` is the name as script text, `payloads`
  // their payloads as script text, comma-separated. Events of one name that
  // follow each other in a batch share one item.
  void add_events(std::string_view name, std::string_view payloads);
  // Queues one item of script text (an answer to a call).
  void add_item(std::string_view item);

  // The next batch for the page, unless a batch is still with it or nothing
  // waits; from then on the page has it.
  std::optional<std::string> take_batch();
  // The page has run its batch, which held it for `held_us` microseconds.
  // Gives whether the shell should pause before the next one; through the
  // pause the page still counts as busy, until `pause_over`.
  bool batch_done(std::int64_t held_us);
  void pause_over() { with_page_ = false; }

  // Whether anything waits to be sent.
  bool waiting() const { return !sealed_.empty() || !open_.empty(); }

 private:
  // Closes the batch being filled and puts it behind the waiting ones.
  void seal();
  // Starts a new item in the batch being filled, after sealing it when
  // `more` bytes would take it past a batch.
  void start_item(std::size_t more);

  // What waits for the next batch: script items, comma-separated, behind the
  // start of the batch's script text.
  std::string open_;
  std::string last_event_;  // the name of the item at the end of `open_`
  // Whole batches waiting for the page, oldest first.
  std::deque<std::string> sealed_;
  bool with_page_ = false;  // a batch is with the page
};

}  // namespace qm::shell
