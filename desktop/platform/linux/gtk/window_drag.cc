#include "platform/linux/gtk/window_drag.h"

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/window_ref.h"

namespace qm::gtk {

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = WindowRef::of(data).window();
  if (w != nullptr && e->type == GDK_BUTTON_PRESS) {
    static std::uint64_t presses = 0;
    w->press =
        ButtonPress{shell::PointerEvent{e->button, e->x, e->y, w->links.pointer_link},
                    static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time, ++presses};
  }
  return FALSE;  // the page gets the press as well
}

// Whether pointer button `button` is held down now, as the display server
// sees it.
bool button_held(GtkWidget* widget, guint button) {
  if (button < 1 || button > 5) return false;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (window == nullptr || pointer == nullptr) return false;
  GdkModifierType state{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

}  // namespace

void attach_window_drag(GtkShell& shell, WindowRecord& w) {
  connect_window_signal(w.view, "button-press-event", G_CALLBACK(on_press), shell, w);
}

void forget_press(WindowRecord& w) { w.press = ButtonPress{}; }

commands::Answer start_window_drag(WindowRecord& w) {
  const ButtonPress& p = w.press;
  if (p.event.button == 0 || !button_held(w.window, p.event.button)) {
    return commands::Answer::failure("no pointer button is pressed");
  }
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(p.event.button), p.x_root,
                             p.y_root, p.time);
  return commands::Answer::success(nullptr);
}

}  // namespace qm::gtk
