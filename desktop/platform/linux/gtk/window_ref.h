// What a signal handler or a timed source of one window is given: the shell
// and the window's id. The window is looked up on each call, since it may
// have closed meanwhile.
#pragma once

#include <glib-object.h>

#include <cstdint>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

struct WindowRef {
  GtkShell* shell;
  std::uint64_t id;

  // The ref that `data` points at.
  static const WindowRef& of(gpointer data) { return *static_cast<const WindowRef*>(data); }
  // The window, or null once it has closed.
  WindowRecord* window() const;
};

// Connects `callback` to `signal` of `instance` with a ref of window `w` as
// its data, freed with the connection.
void connect_window_signal(gpointer instance, const char* signal, GCallback callback,
                           GtkShell& shell, const WindowRecord& w);

// A ref of window `id` as the data of a source, and the notify that frees it.
gpointer new_window_ref(GtkShell& shell, std::uint64_t id);
void delete_window_ref(gpointer data);

}  // namespace qm::gtk
