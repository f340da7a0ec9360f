// What the shell sends a page: queued in the page's outbox and handed to its
// web view one batch at a time.
#include "platform/linux/gtk/gtk_shell.h"

#include "platform/shell/page_json.h"

#include <memory>
#include <string>

namespace qm::gtk {

namespace {

using json = nlohmann::json;

// What the completion of a batch needs to find its window again.
struct BatchRef {
  std::weak_ptr<GtkShell> shell;
  std::uint64_t window;
  std::uint64_t page;  // the document the batch went to
  gint64 sent = 0;     // monotonic microseconds
};

// The pause after a batch that held the page, before the next one.
constexpr guint kPauseMs = 4;

// The page of `ref` has ended its batch, and the pause after it if any: the
// next one may go.
void send_next_batch(const BatchRef& ref) {
  auto shell = ref.shell.lock();
  if (!shell) return;
  auto* w = shell->find_window(ref.window);
  if (w != nullptr && w->page == ref.page) {
    w->outbox.pause_over();
    shell->flush(*w);
  }
}

void batch_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchRef> ref(static_cast<BatchRef*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  auto shell = ref->shell.lock();
  if (!shell) return;
  auto* w = shell->find_window(ref->window);
  // A batch of a page whose web process ended says nothing of its successor.
  if (w == nullptr || w->page != ref->page) return;
  if (w->outbox.batch_done(g_get_monotonic_time() - ref->sent)) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPauseMs,
        [](gpointer data) -> gboolean {
          send_next_batch(*static_cast<BatchRef*>(data));
          return G_SOURCE_REMOVE;
        },
        ref.release(), [](gpointer data) { delete static_cast<BatchRef*>(data); });
    return;
  }
  shell->flush(*w);
}

}  // namespace

void GtkShell::deliver(WindowRecord& w, const std::string& event, const json& payload) {
  if (w.listened.count(event) == 0) return;
  auto text = shell::script_json(payload);
  if (!text) return;
  enqueue_events(w, event, *text);
  post({});  // flushed at the end of this turn
}

void GtkShell::answer(std::uint64_t window_id, std::int64_t call, const commands::Answer& a) {
  auto* w = find_window(window_id);
  if (w == nullptr) return;  // the page's window has closed meanwhile
  auto text = shell::script_json(a.value);
  bool ok = a.ok;
  if (!text) {
    ok = false;
    text = shell::script_json(
        json("the result cannot be handed to the page: " + shell::too_deep_text()));
  }
  w->outbox.add_item("1," + std::to_string(call) + "," + (ok ? "true" : "false") + "," + *text);
}

void GtkShell::enqueue_events(WindowRecord& w, const std::string& event,
                              const std::string& payloads) {
  std::string name;
  shell::append_script_json(name, json(event));
  w.outbox.add_events(name, payloads);
}

void GtkShell::flush(WindowRecord& w) {
  auto script = w.outbox.take_batch();
  if (!script) return;
  // The view takes its own copy of the script.
  webkit_web_view_evaluate_javascript(
      w.view, script->data(), static_cast<gssize>(script->size()), nullptr, nullptr, nullptr,
      batch_evaluated, new BatchRef{weak_from_this(), w.id, w.page, g_get_monotonic_time()});
}

}  // namespace qm::gtk
