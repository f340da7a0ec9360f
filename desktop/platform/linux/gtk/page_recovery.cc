#include "platform/linux/gtk/page_recovery.h"

#include "platform/linux/gtk/gtk_shell.h"

#include <cstdio>

namespace qm::gtk {

namespace {

// A page that ends within this time after loading again ends "at once".
constexpr gint64 kSteadyUs = 10 * G_USEC_PER_SEC;

}  // namespace

void document_ended(GtkShell& shell, WindowRecord& w) {
  // Every waiting call of the ended document ends with it: its answer, when
  // it comes, finds the document gone, and so do the events and answers that
  // were on their way to it. The next document numbers its calls from the
  // start again.
  ++w.recovery.page;
  forget_calls(w);
  forget_deliveries(shell, w);
  forget_press(w);
}

void page_ended(GtkShell& shell, WindowRecord& w) {
  PageRecovery& r = w.recovery;
  const gint64 now = g_get_monotonic_time();
  const bool again_at_once = r.reloaded && (r.reloaded_at == 0 || now - r.reloaded_at < kSteadyUs);
  document_ended(shell, w);
  std::fprintf(stderr, "The page of window %s ended%s\n", w.label.c_str(),
               again_at_once ? " again: the window closes" : ": it loads again");
  if (again_at_once) {
    // Through the event loop, outside the web view's own signal.
    shell.post([weak = shell.weak_from_this(), id = w.id] {
      if (auto s = weak.lock()) s->close_window(id);
    });
    return;
  }
  r.reloaded = true;
  r.reloaded_at = 0;
  webkit_web_view_reload(w.view);
}

void page_loaded(WindowRecord& w) {
  PageRecovery& r = w.recovery;
  if (r.reloaded && r.reloaded_at == 0) r.reloaded_at = g_get_monotonic_time();
}

}  // namespace qm::gtk
