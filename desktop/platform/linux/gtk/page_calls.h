// Calls of a window's page: read from the page's message, checked against
// the access policy, and handed to the shell's own operations or to the
// command handler (GtkShell::on_call), each answered exactly once.
#pragma once

#include <cstddef>

namespace qm::gtk {

struct WindowRecord;

// The calls of one window's page, written by page_calls.cc alone.
struct PageCalls {
  // The calls of the page not yet answered.
  std::size_t unanswered = 0;
};

// The page of window `w` has ended: its calls are over.
void forget_calls(WindowRecord& w);

}  // namespace qm::gtk
