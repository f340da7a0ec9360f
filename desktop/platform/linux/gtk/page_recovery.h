// A page whose web process ended (killed for memory, crashed): its waiting
// calls are over, and it loads again; one that ends again at once closes its
// window, so that a frameless window never stays behind dead.
#pragma once

#include <glib.h>

#include <cstdint>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

// The documents of one window, written by page_recovery.cc alone.
struct PageRecovery {
  // Counts the documents that ended; an answer, a batch or a link question
  // for an ended document reaches no later one.
  std::uint64_t page = 0;
  // Set once the page was loaded again after its web process ended; the
  // time that load finished (0 while it is under way).
  bool reloaded = false;
  gint64 reloaded_at = 0;
};

// The document of window `w` is gone (its web process ended, or another
// document took its place): nothing owed to it reaches a later one.
void document_ended(GtkShell& shell, WindowRecord& w);
// The web process of window `w` has ended: its page is gone.
void page_ended(GtkShell& shell, WindowRecord& w);
// The page of window `w` has finished loading.
void page_loaded(WindowRecord& w);

}  // namespace qm::gtk
