// What the shell sends a window's page: the events it listens to and the
// answers to its calls, queued in its outbox and handed to its web view one
// batch at a time (GtkShell::deliver, answer, flush).
#pragma once

#include "platform/shell/page_outbox.h"

#include "platform/linux/gtk/glib_source.h"

#include <cstdint>
#include <set>
#include <string>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

// The delivery to one window's page, written by page_delivery.cc alone.
struct PageDelivery {
  std::set<std::string> listened;  // events the page listens to
  shell::PageOutbox outbox;        // what waits for the page
  // The watch of the batches sent to the page (it goes with the window), and
  // the batch it saw with the page at its last look.
  GlibSource batch_watch;
  std::uint64_t watched_batch = 0;
};

// The page of window `w` starts or stops listening to `event`.
void listen(WindowRecord& w, const std::string& event, bool on);
// Whether the page of window `w` listens to `event`.
bool listens(const WindowRecord& w, const std::string& event);
// The page of window `w` has ended: what waited for it, and the batch with
// it, are let go.
void forget_deliveries(GtkShell& shell, WindowRecord& w);

}  // namespace qm::gtk
