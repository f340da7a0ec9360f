#include "platform/linux/gtk/drop_handling.h"

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/window_ref.h"

#include <string>
#include <vector>

namespace qm::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  if (!carries_files(ctx)) return FALSE;  // the page's own drags stay the web view's
  const WindowRef& ref = WindowRef::of(data);
  auto* w = ref.window();
  if (w == nullptr) return FALSE;
  w->drop.pending_leave.reset();
  if (!w->drop.active) {
    w->drop.active = true;
    ref.shell->deliver(*w, "drag-enter",
                       {{"paths", nlohmann::json::array()}, {"position", {{"x", x}, {"y", y}}}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean leave_later(gpointer data) {
  const WindowRef& ref = WindowRef::of(data);
  if (auto* w = ref.window()) {
    w->drop.pending_leave.ended();
    if (w->drop.active) {
      w->drop.active = false;
      ref.shell->deliver(*w, "drag-leave", nullptr);
    }
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
  const WindowRef& ref = WindowRef::of(data);
  auto* w = ref.window();
  if (w == nullptr || !w->drop.active) return;
  // A drop is announced by a leave first: wait a moment for it.
  if (!w->drop.pending_leave) {
    w->drop.pending_leave.reset(g_timeout_add_full(G_PRIORITY_DEFAULT, 100, leave_later,
                                                   new_window_ref(*ref.shell, w->id),
                                                   delete_window_ref));
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  if (!carries_files(ctx)) return FALSE;
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel,
                 guint, guint time, gpointer data) {
  if (gtk_selection_data_get_target(sel) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  const WindowRef& ref = WindowRef::of(data);
  if (auto* w = ref.window()) drop_files(*ref.shell, *w, paths, x, y);
}

}  // namespace

void drop_files(GtkShell& shell, WindowRecord& w, const std::vector<std::string>& paths, int x,
                int y) {
  w.drop.pending_leave.reset();
  w.drop.active = false;
  shell.deliver(w, "drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void attach_drop_handling(GtkShell& shell, WindowRecord& w) {
  connect_window_signal(w.view, "drag-motion", G_CALLBACK(on_motion), shell, w);
  connect_window_signal(w.view, "drag-leave", G_CALLBACK(on_leave), shell, w);
  connect_window_signal(w.view, "drag-drop", G_CALLBACK(on_drop), shell, w);
  connect_window_signal(w.view, "drag-data-received", G_CALLBACK(on_received), shell, w);
}

}  // namespace qm::gtk
