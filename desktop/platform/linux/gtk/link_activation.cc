// Links in frames that run no script (the reader's mail frame, marked
// data-qm-links="browser" by the page). Such a frame cannot see its own
// clicks in WebKitGTK, and a click there reaches no navigation decision
// either when the pages' content-security policy stops the load first; so
// the shell watches the pointer and the keys itself: a left click without a
// drag on the link under the pointer, or Enter on the focused link, opens it
// in the system browser through the opener when it lies in such a frame.
// The page, where it sees the click too, asks the opener for the same link a
// moment later, and that call opens nothing more. No frame navigates by a
// link or a form.
#include "platform/linux/gtk/link_activation.h"

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/window_ref.h"

#include <memory>
#include <string>
#include <utility>

namespace qm::gtk {

namespace {

// The isolated script world the shell asks the page's document in: the
// page's own scripts cannot change what it finds.
constexpr char kWorld[] = "quillmere-shell";

// Whether the element at the point (x, y) of the top document is a frame
// whose links the shell opens.
constexpr char kFrameAtPoint[] = R"(
const el = document.elementFromPoint(x, y);
return !!el && el.localName === 'iframe' && el.getAttribute('data-qm-links') === 'browser';
)";

// The link that has the focus in such a frame, as a full URL, or "".
constexpr char kFocusedLink[] = R"(
const frame = document.activeElement;
if (!frame || frame.localName !== 'iframe' || frame.getAttribute('data-qm-links') !== 'browser')
  return '';
const el = frame.contentDocument && frame.contentDocument.activeElement;
const link = el && el.closest ? el.closest('a[href], area[href]') : null;
return link && typeof link.href === 'string' ? link.href : '';
)";

// One question to the page about a link: `uri` is the link under the pointer
// (the answer says whether it lies in a link frame), or empty (the answer is
// the focused link).
struct LinkQuery {
  GtkShell* shell;
  std::uint64_t window;
  std::uint64_t page;
  std::string uri;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LinkQuery> q(static_cast<LinkQuery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    g_clear_error(&error);
    return;
  }
  std::string uri;
  if (!q->uri.empty()) {
    if (jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) uri = q->uri;
  } else if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    uri = text != nullptr ? text : "";
    g_free(text);
  }
  g_object_unref(value);
  auto* w = q->shell->find_window(q->window);
  // A document that came after the one asked has nothing of its links.
  if (w == nullptr || w->recovery.page != q->page || uri.empty()) return;
  q->shell->open_frame_link(*w, uri);
}

void ask_page(GtkShell& shell, WindowRecord& w, const char* body, GVariant* args, std::string uri) {
  webkit_web_view_call_async_javascript_function(
      w.view, body, -1, args, kWorld, nullptr, nullptr, on_answer,
      new LinkQuery{&shell, w.id, w.recovery.page, std::move(uri)});
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
  auto* w = WindowRef::of(data).window();
  if (w == nullptr) return;
  const char* uri = webkit_hit_test_result_context_is_link(hit) != FALSE
                        ? webkit_hit_test_result_get_link_uri(hit)
                        : nullptr;
  w->links.pointer_link = uri != nullptr ? uri : "";
}

// A release is compared with the window's last button press (window_drag.h),
// once: a second release without a press between opens nothing.
gboolean on_release(GtkWidget* widget, GdkEventButton* e, gpointer data) {
  auto* w = WindowRef::of(data).window();
  if (w == nullptr) return FALSE;
  const ButtonPress& press = w->press;
  if (press.number == w->links.checked_press) return FALSE;
  w->links.checked_press = press.number;
  const shell::PointerEvent release{e->button, e->x, e->y, w->links.pointer_link};
  gint threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  if (!shell::activates_link(press.event, release, threshold)) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(w->view);
  if (zoom <= 0) zoom = 1;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "x", "d", e->x / zoom);
  g_variant_dict_insert(&dict, "y", "d", e->y / zoom);
  ask_page(*WindowRef::of(data).shell, *w, kFrameAtPoint, g_variant_dict_end(&dict), release.link);
  return FALSE;  // the page gets the click as well
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* w = WindowRef::of(data).window();
  if (w == nullptr) return FALSE;
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter ||
      e->keyval == GDK_KEY_ISO_Enter) {
    ask_page(*WindowRef::of(data).shell, *w, kFocusedLink, nullptr, {});
  }
  return FALSE;
}

shell::NavigationKind kind_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return shell::NavigationKind::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return shell::NavigationKind::form_submission;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return shell::NavigationKind::form_resubmission;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return shell::NavigationKind::back_forward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return shell::NavigationKind::reload;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return shell::NavigationKind::other;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Web content opens no windows of the program.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !shell::navigation_allowed(kind_of(webkit_navigation_action_get_navigation_type(action)),
                                 uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void GtkShell::open_frame_link(WindowRecord& w, const std::string& uri) {
  if (!shell::opens_in_browser(uri)) return;
  // The same admission as the page's own call of the opener.
  const auto content =
      local_content(w) ? platform::ContentKind::local : platform::ContentKind::remote;
  const platform::AccessDecision decision =
      config_.policy.check("opener|open_url", content, w.label);
  if (!decision.allowed || decision.area_scope == nullptr ||
      !platform::opener_url_allowed(*decision.area_scope, uri)) {
    g_message("the link %s is not opened: the opener does not admit it", uri.c_str());
    return;
  }
  if (!w.links.launches.shell_opens(uri, g_get_monotonic_time())) return;
  const commands::Answer a = launch_default_handler(uri);
  if (!a.ok) g_warning("cannot open the link %s", uri.c_str());
}

bool page_opens_link(WindowRecord& w, const std::string& uri) {
  return w.links.launches.page_opens(uri, g_get_monotonic_time());
}

void attach_link_handling(GtkShell& shell, WindowRecord& w) {
  connect_window_signal(w.view, "mouse-target-changed", G_CALLBACK(on_mouse_target), shell, w);
  connect_window_signal(w.view, "button-release-event", G_CALLBACK(on_release), shell, w);
  connect_window_signal(w.view, "key-press-event", G_CALLBACK(on_key), shell, w);
  connect_window_signal(w.view, "decide-policy", G_CALLBACK(on_decide_policy), shell, w);
}

}  // namespace qm::gtk
