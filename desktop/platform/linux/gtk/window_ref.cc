#include "platform/linux/gtk/window_ref.h"

#include "platform/linux/gtk/gtk_shell.h"

namespace qm::gtk {

WindowRecord* WindowRef::window() const { return shell->find_window(id); }

void connect_window_signal(gpointer instance, const char* signal, GCallback callback,
                           GtkShell& shell, const WindowRecord& w) {
  g_signal_connect_data(
      instance, signal, callback, new_window_ref(shell, w.id),
      [](gpointer data, GClosure*) { delete_window_ref(data); }, GConnectFlags{});
}

gpointer new_window_ref(GtkShell& shell, std::uint64_t id) { return new WindowRef{&shell, id}; }

void delete_window_ref(gpointer data) { delete static_cast<WindowRef*>(data); }

}  // namespace qm::gtk
