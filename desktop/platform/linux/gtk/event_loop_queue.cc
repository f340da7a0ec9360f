// The queue from any thread to the event-loop thread: work to run there, and
// events for every page, gathered by name.
#include "platform/linux/gtk/gtk_shell.h"

#include "core/text/quoted_input.h"
#include "platform/shell/page_json.h"
#include "platform/shell/page_outbox.h"
#include "platform/shell/page_transport.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

namespace qm::gtk {

namespace {

using json = nlohmann::json;
using shell::kBatchBytes;

gboolean drain_cb(gpointer data) {
  if (auto s = static_cast<std::weak_ptr<GtkShell>*>(data)->lock()) s->drain();
  return G_SOURCE_REMOVE;
}

void delete_weak(gpointer data) { delete static_cast<std::weak_ptr<GtkShell>*>(data); }

}  // namespace

void GtkShell::post(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  if (loop_ended_) return;
  queue_.emplace_back(std::move(fn));
  schedule_drain();
}

void GtkShell::schedule_drain() {
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, new std::weak_ptr<GtkShell>(weak_from_this()),
                  delete_weak);
}

void GtkShell::drain() {
  std::deque<Posted> batch;
  {
    std::lock_guard lk(mu_);
    drain_scheduled_ = false;
    batch.swap(queue_);
  }
  std::size_t delivered = 0;
  for (auto& p : batch) {
    if (auto* work = std::get_if<std::function<void()>>(&p)) {
      if (*work) (*work)();
      continue;
    }
    const auto& run = std::get<EventRun>(p);
    delivered += run.payloads.size();
    for (auto& [id, w] : windows_) {
      if (listens(*w, run.event)) enqueue_events(*w, run.event, run.payloads);
    }
  }
  batch.clear();
  // One evaluation per page for everything this turn produced.
  for (auto& [id, w] : windows_) flush(*w);
  update_room(delivered);
}

bool GtkShell::room_locked() const {
  return loop_ended_ || queued_bytes_ + page_bytes_ < shell::kOutboxBytes;
}

bool GtkShell::has_room() {
  std::lock_guard lk(mu_);
  return room_locked();
}

void GtkShell::when_room(std::function<void()> ready) {
  {
    std::lock_guard lk(mu_);
    if (!room_locked()) {
      room_waiters_.push_back(std::move(ready));
      return;
    }
  }
  ready();
}

void GtkShell::update_room(std::size_t delivered) {
  std::size_t largest = 0;
  for (auto& [id, w] : windows_) largest = std::max(largest, w->delivery.outbox.bytes());
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lk(mu_);
    queued_bytes_ -= delivered;
    page_bytes_ = largest;
    if (room_locked()) ready.swap(room_waiters_);
  }
  for (auto& r : ready) r();
}

std::optional<std::string> GtkShell::emit_all(const std::string& event, const json& payload) {
  // Written by a writer of this thread into its buffer, which keeps its
  // capacity, so that a stream of lines costs no allocation per line here.
  thread_local std::string text;
  thread_local shell::ScriptWriter writer(text);
  text.clear();
  try {
    if (!shell::depth_within(payload))
      return "cannot send " + text::shown_input(event) + ": " + shell::too_deep_text();
    writer.append(payload);
    shell::as_event_payload(text, payload);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  {
    std::lock_guard lk(mu_);
    queue_payloads_locked(event, text);
  }
  if (text.capacity() > (1 << 20)) std::string().swap(text);  // a large payload gives it back
  return std::nullopt;
}

std::optional<std::string> GtkShell::emit_all_texts(const std::string& event,
                                                    std::span<const std::string> texts) {
  // The payloads as runs of script text of about a batch each, queued under
  // one lock: the page receives the run in as few evaluations as it can.
  std::vector<std::string> runs(1);
  try {
    for (const auto& t : texts) {
      if (runs.back().size() >= kBatchBytes) runs.emplace_back();
      std::string& run = runs.back();
      if (!run.empty()) run.push_back(',');
      shell::append_script_json(run, json(t));
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::lock_guard lk(mu_);
  for (const auto& run : runs) {
    if (!run.empty()) queue_payloads_locked(event, run);
  }
  return std::nullopt;
}

void GtkShell::queue_payloads_locked(const std::string& event, const std::string& payloads) {
  if (loop_ended_) return;
  // The count is of the bytes the drain hands on, separators included, so
  // that it comes back to zero once everything queued has gone.
  // Runs that join still fit a batch: a payload that the page must parse
  // (shell::as_event_payload) would not survive going in parts.
  auto* last = queue_.empty() ? nullptr : std::get_if<EventRun>(&queue_.back());
  if (last != nullptr && last->event == event &&
      shell::events_fit_batch(last->payloads.size() + 1 + payloads.size())) {
    last->payloads.push_back(',');
    last->payloads += payloads;
    queued_bytes_ += payloads.size() + 1;
  } else {
    queue_.emplace_back(EventRun{event, payloads});
    queued_bytes_ += payloads.size();
  }
  schedule_drain();
}

}  // namespace qm::gtk
