// Moving a window with the pointer: the last button press in its web view,
// which a page's start_dragging call moves the window from while the button
// is still held. The link check compares a release with the same press.
#pragma once

#include "core/commands/invocation.h"
#include "platform/shell/link_policy.h"

#include <gtk/gtk.h>

#include <cstdint>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

// The last button press in a window's web view (none: button 0), written by
// window_drag.cc alone.
struct ButtonPress {
  // The button, the position in the view and the link under the pointer.
  shell::PointerEvent event;
  // The position on the screen and the time, for the move.
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
  // Tells this press from the window's earlier ones.
  std::uint64_t number = 0;
};

// Starts recording the button presses in window `w`'s web view.
void attach_window_drag(GtkShell& shell, WindowRecord& w);
// The page of window `w` has ended: no press of it starts a move.
void forget_press(WindowRecord& w);
// Moves window `w` with the pointer from its last press, only while that
// button is still held: a call that comes after its release would otherwise
// leave the window following the pointer.
commands::Answer start_window_drag(WindowRecord& w);

}  // namespace qm::gtk
