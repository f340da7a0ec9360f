// The shell's own handling of file drops on a window: a drag that carries a
// list of files is taken from the web view and reported to the page as the
// events "drag-enter", "drag-leave" and "drag-drop" (with the dropped paths).
#pragma once

#include "platform/linux/gtk/glib_source.h"

#include <string>
#include <vector>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

// A drag of files over one window, written by drop_handling.cc alone.
struct DropState {
  // The page was told of the drag's entry and of nothing since.
  bool active = false;
  // A leave that waits a moment for a drop; it goes with the window.
  GlibSource pending_leave;
};

// Starts the shell's own handling of file drops on window `w`.
void attach_drop_handling(GtkShell& shell, WindowRecord& w);

// Tells window `w`'s page that `paths` were dropped at (x, y).
void drop_files(GtkShell& shell, WindowRecord& w, const std::vector<std::string>& paths, int x,
                int y);

}  // namespace qm::gtk
