// Making the windows and their web views, the registry of windows, and the
// run of the event loop.
#include "platform/linux/gtk/gtk_shell.h"

#include "platform/linux/gtk/page_api_script.h"
#include "platform/linux/gtk/window_ref.h"

#include <filesystem>
#include <utility>

namespace qm::gtk {

namespace {

// Whether the machine offers a GPU render node. Without one, WebKit would
// composite every frame through a software GL rasteriser, which costs
// several cores and slows each frame; painting without compositing is then
// the quicker way.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

class WindowHandle : public platform::Window {
 public:
  WindowHandle(std::weak_ptr<GtkShell> shell, std::uint64_t id)
      : shell_(std::move(shell)), id_(id) {}
  void show() override { request(&GtkShell::show_window); }
  void focus() override { request(&GtkShell::focus_window); }
  void close() override { request(&GtkShell::close_window); }

 private:
  void request(void (GtkShell::*op)(std::uint64_t)) {
    auto s = shell_.lock();
    if (!s) return;
    s->post([weak = shell_, id = id_, op] {
      if (auto shell = weak.lock()) ((*shell).*op)(id);
    });
  }
  std::weak_ptr<GtkShell> shell_;
  std::uint64_t id_;
};

std::string page_uri(const std::string& page) {
  std::string p = page;
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return std::string(kOrigin) + p;
}

GdkPixbuf* icon_pixbuf(const platform::WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                            icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

class ShellSignals {
 public:
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    if (auto* w = ref.window())
      ref.shell->on_call(*w, webkit_javascript_result_get_js_value(result));
  }

  static void destroyed(GtkWidget*, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    ref.shell->on_destroyed(ref.id);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    auto* w = ref.window();
    if (w == nullptr) return;
    // A new document: what the one before it was owed is not its own.
    if (event == WEBKIT_LOAD_COMMITTED) document_ended(*ref.shell, *w);
    if (event == WEBKIT_LOAD_FINISHED) {
      page_loaded(*w);
      ref.shell->notify(w->label, "loaded");
    }
  }

  static void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    if (auto* w = ref.window()) page_ended(*ref.shell, *w);
  }

  static void mapped(GtkWidget*, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    if (auto* w = ref.window()) ref.shell->notify(w->label, "shown");
  }

  static void unmapped(GtkWidget*, gpointer data) {
    const WindowRef& ref = WindowRef::of(data);
    if (auto* w = ref.window()) ref.shell->notify(w->label, "hidden");
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    serve_asset(*static_cast<GtkShell*>(data)->config_.assets, request);
  }
};

GtkShell::GtkShell() = default;

GtkShell::~GtkShell() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

std::shared_ptr<platform::Window> GtkShell::window(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = handles_.find(label);
  if (it == handles_.end()) return nullptr;
  return it->second;
}

WindowRecord* GtkShell::find_window(std::uint64_t id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowRecord* GtkShell::find_window(const std::string& label) {
  for (auto& [id, w] : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void GtkShell::notify(const std::string& label, const std::string& what) {
  if (observer_ != nullptr) observer_->window_event(label, what);
}

void GtkShell::show_window(std::uint64_t id) {
  if (auto* w = find_window(id)) gtk_widget_show_all(w->window);
}

void GtkShell::focus_window(std::uint64_t id) {
  if (auto* w = find_window(id)) gtk_window_present(GTK_WINDOW(w->window));
}

void GtkShell::close_window(std::uint64_t id) {
  if (auto* w = find_window(id)) gtk_window_close(GTK_WINDOW(w->window));
}

void GtkShell::on_destroyed(std::uint64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  std::string label = it->second->label;
  {
    std::lock_guard lk(mu_);
    handles_.erase(label);
  }
  windows_.erase(it);  // what waited for its page goes with it, and its timed sources
  update_room();
  notify(label, "closed");
  if (windows_.empty() && running_) gtk_main_quit();
}

Status GtkShell::create_window(const platform::WindowDefinition& def) {
  auto rec = std::make_unique<WindowRecord>();
  rec->id = next_window_id_++;
  rec->label = def.label;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (win == nullptr) return Error{"failed to create window " + def.label};
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, def.title.c_str());
  gtk_window_set_default_size(gw, def.width, def.height);
  gtk_window_set_decorated(gw, def.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(gw, def.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(gw, def.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(gw, def.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(gw, def.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(gw, def.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gw, def.focus ? TRUE : FALSE);
  if (def.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = icon_pixbuf(config_.icon)) {
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }
  if (def.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
      gtk_widget_set_visual(win, visual);
    }
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (def.maximized) gtk_window_maximize(gw);
  if (def.fullscreen) gtk_window_fullscreen(gw);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_api_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  connect_window_signal(content, "script-message-received::qm", G_CALLBACK(ShellSignals::message),
                        *this, *rec);
  webkit_user_content_manager_register_script_message_handler(content, "qm");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, def.scripts_disabled ? FALSE : TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  static const bool gpu = has_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              console_to_stdout_ ? TRUE : FALSE);
  if (def.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  rec->window = win;
  rec->view = view;
  WindowRecord& w = *rec;
  attach_window_drag(*this, w);
  connect_window_signal(view, "load-changed", G_CALLBACK(ShellSignals::load_changed), *this, w);
  connect_window_signal(view, "web-process-terminated", G_CALLBACK(ShellSignals::web_process_ended),
                        *this, w);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  connect_window_signal(win, "destroy", G_CALLBACK(ShellSignals::destroyed), *this, w);
  connect_window_signal(win, "map", G_CALLBACK(ShellSignals::mapped), *this, w);
  connect_window_signal(win, "unmap", G_CALLBACK(ShellSignals::unmapped), *this, w);

  windows_.emplace(rec->id, std::move(rec));
  {
    std::lock_guard lk(mu_);
    handles_[def.label] = std::make_shared<WindowHandle>(weak_from_this(), w.id);
  }
  if (def.drag_drop) attach_drop_handling(*this, w);
  attach_link_handling(*this, w);

  webkit_web_view_load_uri(view, page_uri(def.page).c_str());
  if (def.visible) {
    gtk_widget_show_all(win);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  return ok_status();
}

Status GtkShell::run(platform::ShellConfig config) {
  config_ = std::move(config);
  if (!config_.assets) return Error{"the application has no page assets"};
  if (gtk_init_check(nullptr, nullptr) == FALSE) return Error{"cannot open the display"};

  std::string data = web_data_folder();
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    return Error{"cannot create the data folder " + data};
  }
  std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, ShellSignals::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  for (const auto& def : config_.windows) {
    if (!def.create) continue;
    if (auto st = create_window(def); !st) return st;
  }

  running_ = true;
  handle.shell = shared_from_this();
  if (setup_hook) setup_hook(handle);
  if (!windows_.empty()) gtk_main();
  running_ = false;
  std::deque<Posted> left;
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lk(mu_);
    loop_ended_ = true;
    left.swap(queue_);
    waiting.swap(room_waiters_);
  }
  left.clear();                         // outside the lock: what it releases may post
  for (auto& ready : waiting) ready();  // nothing waits for room from a shell that has stopped
  // Break the cycle shell -> handle -> shell; tasks keep their own copies.
  handle = AppHandle{};
  return ok_status();
}

}  // namespace qm::gtk
