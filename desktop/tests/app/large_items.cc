/*
 * Drives the main window's page through scripts and measures how long it takes to show large
 * items. An archive is first dropped in and its inbox awaited; then an item's view supplies two
 * pieces of page script, one that opens it and one expression that holds once it is shown.
 * watch_frames runs the first while a frame counter kept on the page's window object tests the
 * second. Failures come back as text, or in the result's failure field, and an empty string means
 * success.
 */
#include "large_items.h"

#include "page_clicks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace qm::testing {

using json = nlohmann::json;

// Each step waits for the one before it, and the first that fails ends the import with its reason.
// The archive must hold exactly `items` inbox messages, since the list's count is compared as
// text: 8 waits for "8 Items".
std::string import_inbox(ProgramRun& run, const std::string& archive, int items) {
  if (!run.wait_event("main", "shown")) return "the main window never showed";
  if (!run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')")) {
    return "the main window has no main page";
  }
  run.command({{"op", "drop"}, {"window", "main"}, {"paths", {archive}}});
  if (!run.eval_until("main",
                      "return document.querySelector('[data-testid=toast]')?.textContent === "
                      "'Successfully imported 1 file!'")) {
    return "the drop of " + archive + " imported nothing";
  }
  if (run.eval("main", click_row("folder-row", "Inbox")) != json(true)) return "no Inbox";
  const std::string count = "document.querySelector('[data-testid=list-count]')?.textContent";
  if (!run.eval_until("main", "return " + count + " === '" + std::to_string(items) + " Items'",
                      180s)) {
    return "the Inbox lists " + run.eval("main", "return " + count).dump();
  }
  return "";
}

namespace {

// Counts the frames from now on. `seen` is set in the first frame in which
// `shown` holds; the next frame is the one after the page laid it out and
// drew it: `arrival` is then the longest gap until it, `shownMs` its time.
std::string watch_script(const std::string& shown) {
  // An exception in `shown` counts as not shown yet, so the expression may reach into elements
  // that don't exist. With ticks at 16, 316 and 332 ms and `shown` first holding at 316, the
  // longest gap is 300 and shownMs 332. Each call makes a new `f`, so a watch left from an earlier
  // call can't alter the new figures.
  return "const f = { longest: 0, seen: false, arrival: null, shownMs: null,"
         "  last: performance.now() };"
         "f.start = f.last; window.__qmFrames = f;"
         "const holds = () => { try { return !!(" +
         shown +
         "); } catch (e) { return false; } };"
         "const tick = () => { const now = performance.now();"
         "  f.longest = Math.max(f.longest, now - f.last); f.last = now;"
         "  if (f.seen) { f.arrival = f.longest; f.shownMs = now - f.start; return; }"
         "  f.seen = holds(); requestAnimationFrame(tick); };"
         "requestAnimationFrame(tick); return true;";
}

// Adds the gap still open since the last frame, which no tick has recorded yet.
constexpr const char* kFramesSoFar =
    "const f = window.__qmFrames;"
    "return { ...f, longest: Math.max(f.longest, performance.now() - f.last) };";

}  // namespace

// `action` must return true and `shown` must be an expression, not a statement. The result has
// `shown` set only when the page reported both figures.
Frames watch_frames(ProgramRun& run, const std::string& action, const std::string& shown,
                    std::chrono::milliseconds limit) {
  Frames out;
  if (run.eval("main", watch_script(shown)) != json(true)) {
    out.failure = "the page took no frame watch";
    return out;
  }
  // The watch is already running here, so frames held up by the action itself are counted.
  const json acted = run.eval("main", action);
  if (acted != json(true)) {
    out.failure = "the action gave " + acted.dump();
    return out;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The wait for an answer is what remains of the limit, but at least a second: with 40 ms left
    // it is 1000 ms. The call can thus outlast `limit` a little.
    const json arrived =
        run.eval("main", "return window.__qmFrames.arrival !== null", std::max(left, 1000ms));
    if (arrived == json(true)) break;
    // A plain false is no object, so contains gives false for it and the polling goes on.
    if (arrived.contains("eval_error")) {
      out.failure =
          "the page gave no answer for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
          " s: it hangs";
      return out;
    }
    // Tested after the page was asked, so an item found shown by the last poll still counts.
    if (std::chrono::steady_clock::now() >= end) {
      const json f = run.eval("main", kFramesSoFar, 5s);
      out.longest_ms = f.is_object() ? f.value("longest", 0.0) : 0.0;
      out.failure =
          "not shown within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
      return out;
    }
    std::this_thread::sleep_for(100ms);
  }
  const json f = run.eval("main", "return window.__qmFrames");
  if (!f.is_object() || !f["arrival"].is_number() || !f["shownMs"].is_number()) {
    out.failure = "the frame watch gave " + f.dump();
    return out;
  }
  out.shown = true;
  out.longest_ms = f["arrival"].get<double>();
  out.shown_ms = f["shownMs"].get<double>();
  return out;
}

namespace {

// Dumping the subject as JSON gives a quoted, escaped script literal.
std::string subject_is(const std::string& subject) {
  return "document.querySelector('[data-testid=reader-subject]')?.textContent === " +
         json(subject).dump();
}

constexpr const char* kMailFrameDoc =
    "document.querySelector('iframe[title=\"Email Content\"]')?.contentDocument";

}  // namespace

ItemView huge_subject_view() {
  return {click_row("message-row", "Subject of 5 MB"),
          "document.querySelector('[data-testid=reader-subject][data-blocks]') && "
          "document.querySelector('[data-testid=reader-from]')"};
}

// Needs the attachments table open, as open_attachments leaves it; the click goes to the table's
// first matching button.
ItemView text_preview_view() {
  return {click_element("[data-testid=attachments-table] button"),
          "document.querySelector('[data-testid=preview-text][data-blocks]')"};
}

ItemView inline_picture_view() {
  return {click_row("message-row", "Inline picture"),
          "document.querySelector('[data-testid=reader-body]')?.textContent.includes('Signed, "
          "the sender')"};
}

// The comparison with true turns the undefined of a missing frame or body into false.
ItemView newsletter_view(const std::string& kb) {
  const std::string subject = "Newsletter of " + kb + " KB";
  return {click_row("message-row", subject),
          subject_is(subject) + " && " + kMailFrameDoc +
              "?.body?.textContent.includes('Newsletter end.') === true"};
}

// The subject is checked too, because the body of the item opened before may still be on the page
// with its blocks.
ItemView large_body_view(const std::string& subject) {
  return {click_row("message-row", subject),
          "!!document.querySelector('[data-testid=reader-body][data-blocks]') && " +
              subject_is(subject)};
}

// The toggle is clicked in the same script that reports it found, so polling ends with that click.
std::string open_attachments(ProgramRun& run, const std::string& subject) {
  if (run.eval("main", click_row("message-row", subject)) != json(true)) return "no " + subject;
  if (!run.eval_until("main",
                      "const t = document.querySelector('[data-testid=attachments-toggle]');"
                      " if (t) t.click(); return !!t;")) {
    return subject + " shows no attachments";
  }
  if (!run.eval_until(
          "main", "return !!document.querySelector('[data-testid=attachments-table] button')")) {
    return subject + " shows no attachments table";
  }
  return "";
}

bool close_preview(ProgramRun& run) {
  return run.eval("main", click_element("[data-testid=preview-dialog] [aria-label=Close]")) ==
         json(true);
}

// Holds when the mail is open but its notice stands in for the formatted view; callers can join it
// with the newsletter's own condition by ||.
std::string newsletter_notice(const std::string& kb) {
  return subject_is("Newsletter of " + kb + " KB") +
         " && !!document.querySelector('[data-testid=large-html-notice]')";
}

const char* const kShowFormatted =
    "document.querySelector('[data-testid=show-formatted]').click();"
    " return true;";

// Allocates 16 buffers of 16 << 20 bytes, 256 MiB in all, and keeps no reference to them.
const char* const kAskForMemory =
    "for (let i = 0; i < 16; ++i) new Uint8Array(new ArrayBuffer(16 << 20))[0] = 1; return true;";

}  // namespace qm::testing
