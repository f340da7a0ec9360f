// A page whose web process ended (killed for memory, crashed): its waiting
// calls are over, and it loads again; one that ends again at once closes its
// window, so that a frameless window never stays behind dead.
#include "platform/linux/gtk/gtk_shell.h"

#include <cstdio>

namespace qm::gtk {

namespace {

// A page that ends within this time after loading again ends "at once".
constexpr gint64 kSteadyUs = 10 * G_USEC_PER_SEC;

}  // namespace

void GtkShell::page_ended(WindowRecord& w) {
  const gint64 now = g_get_monotonic_time();
  const bool again_at_once = w.reloaded && (w.reloaded_at == 0 || now - w.reloaded_at < kSteadyUs);
  // Every waiting call of the ended page fails with it: its answer, when it
  // comes, finds the page gone, and so do the events and answers that were
  // on their way to it.
  ++w.page;
  w.waiting.clear();
  w.outbox = shell::PageOutbox{};
  if (w.batch_watch != 0) g_source_remove(w.batch_watch);
  w.batch_watch = 0;
  w.watched_batch = 0;
  update_room();  // what waited for the ended page no longer holds the engine back
  w.listened.clear();
  w.press_button = 0;
  std::fprintf(stderr, "The page of window %s ended%s\n", w.label.c_str(),
               again_at_once ? " again: the window closes" : ": it loads again");
  if (again_at_once) {
    // Through the event loop, outside the web view's own signal.
    post([weak = weak_from_this(), id = w.id] {
      if (auto shell = weak.lock()) shell->close_window(id);
    });
    return;
  }
  w.reloaded = true;
  w.reloaded_at = 0;
  webkit_web_view_reload(w.view);
}

}  // namespace qm::gtk
