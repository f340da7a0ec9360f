#include "platform/linux/gtk/page_delivery.h"

#include "platform/linux/gtk/gtk_shell.h"

#include "platform/shell/page_json.h"
#include "platform/shell/page_transport.h"

#include <memory>
#include <optional>
#include <string>

namespace qm::gtk {

namespace {

using json = nlohmann::json;

// What the outcome of a batch needs to find its window again.
struct BatchRef {
  std::weak_ptr<GtkShell> shell;
  std::uint64_t window;
  std::uint64_t page;  // the document the batch went to
  std::uint64_t number;
  gint64 sent = 0;  // monotonic microseconds
};

void delete_ref(gpointer data) { delete static_cast<BatchRef*>(data); }

// A batch whose outcome has not come this long after it was sent is followed
// by a probe, an evaluation of its own: the page runs evaluations in order,
// so a probe that ends while the batch has not means that the batch never
// reached the page.
constexpr guint kProbeAfterMs = 2000;

// The window of `ref`, while it still shows the document the batch went to:
// a batch of a page whose web process ended says nothing of its successor.
WindowRecord* window_of(const BatchRef& ref, std::shared_ptr<GtkShell>& shell) {
  shell = ref.shell.lock();
  auto* w = shell ? shell->find_window(ref.window) : nullptr;
  return w != nullptr && w->recovery.page == ref.page ? w : nullptr;
}

// The pause before the next batch has ended.
gboolean pause_ended(gpointer data) {
  std::shared_ptr<GtkShell> shell;
  if (auto* w = window_of(*static_cast<BatchRef*>(data), shell)) {
    w->delivery.outbox.pause_over();
    shell->flush(*w);
  }
  return G_SOURCE_REMOVE;
}

// Goes on after the outcome of a batch: at once, or after `pause` ms.
void go_on(GtkShell& shell, WindowRecord& w, std::unique_ptr<BatchRef> ref, int pause) {
  if (pause > 0) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pause), pause_ended, ref.release(),
                       delete_ref);
  } else {
    shell.flush(w);
  }
}

// The outcome of an evaluation: nothing when it ran, else why it did not.
std::optional<std::string> evaluation_failure(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error == nullptr) return std::nullopt;
  std::string failure = error->message != nullptr ? error->message : "the evaluation failed";
  g_error_free(error);
  return failure;
}

void batch_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchRef> ref(static_cast<BatchRef*>(data));
  const auto failure = evaluation_failure(source, result);
  std::shared_ptr<GtkShell> shell;
  auto* w = window_of(*ref, shell);
  if (w == nullptr) return;
  const auto pause =
      failure ? w->delivery.outbox.batch_failed(ref->number, *failure)
              : w->delivery.outbox.batch_done(ref->number, g_get_monotonic_time() - ref->sent);
  if (!pause) return;  // an outcome that came after the batch was given up for lost
  go_on(*shell, *w, std::move(ref), *pause);
}

void probe_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchRef> ref(static_cast<BatchRef*>(data));
  // A failed probe tells nothing; the next one may.
  if (evaluation_failure(source, result)) return;
  std::shared_ptr<GtkShell> shell;
  auto* w = window_of(*ref, shell);
  if (w == nullptr) return;
  const auto pause = w->delivery.outbox.batch_failed(ref->number, "the page never took it");
  if (pause) go_on(*shell, *w, std::move(ref), *pause);
}

// What the watch of a window's batches needs.
struct WatchRef {
  std::weak_ptr<GtkShell> shell;
  std::uint64_t window;
  std::uint64_t page;
};

// Every kProbeAfterMs while batches go to a window's page: a probe behind a
// batch that was with the page at the last look too.
gboolean watch_batches(gpointer data) {
  const auto& ref = *static_cast<WatchRef*>(data);
  auto shell = ref.shell.lock();
  auto* w = shell ? shell->find_window(ref.window) : nullptr;
  if (w == nullptr) return G_SOURCE_REMOVE;
  if (w->recovery.page != ref.page) return G_SOURCE_REMOVE;
  PageDelivery& d = w->delivery;
  const auto out = d.outbox.batch_with_page();
  if (!out) {
    d.batch_watch.ended();
    return G_SOURCE_REMOVE;
  }
  if (*out == d.watched_batch) {
    constexpr std::string_view kProbe = "0";
    webkit_web_view_evaluate_javascript(w->view, kProbe.data(), static_cast<gssize>(kProbe.size()),
                                        nullptr, nullptr, nullptr, probe_evaluated,
                                        new BatchRef{ref.shell, ref.window, ref.page, *out, 0});
  }
  d.watched_batch = *out;
  return G_SOURCE_CONTINUE;
}

void stop_watch(PageDelivery& d) {
  d.batch_watch.reset();
  d.watched_batch = 0;
}

}  // namespace

void listen(WindowRecord& w, const std::string& event, bool on) {
  if (on) {
    w.delivery.listened.insert(event);
  } else {
    w.delivery.listened.erase(event);
  }
}

bool listens(const WindowRecord& w, const std::string& event) {
  return w.delivery.listened.count(event) != 0;
}

void forget_deliveries(GtkShell& shell, WindowRecord& w) {
  w.delivery.outbox = shell::PageOutbox{};
  stop_watch(w.delivery);
  shell.update_room();  // what waited for the ended page no longer holds the engine back
  w.delivery.listened.clear();
}

void GtkShell::deliver(WindowRecord& w, const std::string& event, const json& payload) {
  if (!listens(w, event)) return;
  auto text = shell::script_json(payload);
  if (!text) return;
  shell::as_event_payload(*text, payload);
  enqueue_events(w, event, *text);
  post({});  // flushed at the end of this turn
}

shell::PreparedAnswer prepared_answer(std::int64_t call, const commands::Answer& a) {
  return shell::prepare_value_answer(call, a.ok, a.value);
}

shell::AnswerPlace answer_place(const commands::Answer& a) {
  return a.in_turn ? shell::AnswerPlace::in_turn : shell::AnswerPlace::ahead;
}

void GtkShell::answer(std::uint64_t window_id, std::int64_t call, const commands::Answer& a) {
  if (find_window(window_id) == nullptr) return;  // the page's window has closed meanwhile
  answer_prepared(window_id, prepared_answer(call, a), answer_place(a));
}

void GtkShell::answer_prepared(std::uint64_t window_id, shell::PreparedAnswer a,
                               shell::AnswerPlace place) {
  auto* w = find_window(window_id);
  if (w == nullptr) return;  // the page's window has closed meanwhile
  w->delivery.outbox.add_prepared(std::move(a), place);
}

void GtkShell::enqueue_events(WindowRecord& w, const std::string& event,
                              const std::string& payloads) {
  std::string name;
  shell::append_script_json(name, json(event));
  w.delivery.outbox.add_events(name, payloads);
}

void GtkShell::flush(WindowRecord& w) {
  PageDelivery& d = w.delivery;
  auto batch = d.outbox.take_batch();
  update_room();  // the batch the page has run is let go
  if (!batch) return;
  const gint64 now = g_get_monotonic_time();
  // The view takes its own copy of the script.
  webkit_web_view_evaluate_javascript(
      w.view, batch->script.data(), static_cast<gssize>(batch->script.size()), nullptr, nullptr,
      nullptr, batch_evaluated,
      new BatchRef{weak_from_this(), w.id, w.recovery.page, batch->number, now});
  if (!d.batch_watch) {
    d.watched_batch = 0;
    d.batch_watch.reset(
        g_timeout_add_full(G_PRIORITY_DEFAULT, kProbeAfterMs, watch_batches,
                           new WatchRef{weak_from_this(), w.id, w.recovery.page},
                           [](gpointer data) { delete static_cast<WatchRef*>(data); }));
  }
}

}  // namespace qm::gtk
