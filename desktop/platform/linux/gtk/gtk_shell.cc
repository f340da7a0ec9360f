#include "platform/linux/gtk/gtk_shell.h"

#include "platform/linux/gtk/page_api_script.h"
#include "platform/shell/page_json.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

namespace qm::gtk {

namespace {

using json = nlohmann::json;

// A batch is a call of the page API's batch function with one literal list,
// a form that the script engine reads as data rather than compiling it.
constexpr std::string_view kBatchStart = "window.__QM__._batch([";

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

// About the most script text one batch holds: a long stream of events reaches
// the page in several evaluations, and the page draws between them.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

// The answer function of one call: answers at most once, and answers with a
// failure if the last copy goes away unanswered (a dialog that never
// responded), so that no call is left waiting.
class PendingCall {
 public:
  PendingCall(std::weak_ptr<GtkShell> shell, std::uint64_t window, std::int64_t call)
      : shell_(std::move(shell)), window_(window), call_(call) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { send(commands::Answer::failure("the call ended before it was answered")); }

  void send(commands::Answer a) {
    if (answered_.exchange(true)) return;
    auto s = shell_.lock();
    if (!s) return;
    s->post([weak = shell_, window = window_, call = call_, a = std::move(a)] {
      if (auto shell = weak.lock()) shell->answer(window, call, a);
    });
  }

 private:
  std::weak_ptr<GtkShell> shell_;
  std::uint64_t window_;
  std::int64_t call_;
  std::atomic<bool> answered_{false};
};

// A property of a message object, or nothing.
struct Property {
  Property(JSCValue* object, const char* name)
      : value(jsc_value_object_get_property(object, name)) {}
  ~Property() {
    if (value != nullptr) g_object_unref(value);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  bool is_string() const { return value != nullptr && jsc_value_is_string(value); }
  std::string text() const {
    char* t = jsc_value_to_string(value);
    std::string out = t != nullptr ? t : "";
    g_free(t);
    return out;
  }
  JSCValue* value;
};

// The call id of a message: an integer that a double holds exactly.
std::optional<std::int64_t> call_id(JSCValue* message) {
  Property id(message, "id");
  if (id.value == nullptr || !jsc_value_is_number(id.value)) return std::nullopt;
  const double d = jsc_value_to_double(id.value);
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

void batch_evaluated(GObject* source, GAsyncResult* result, gpointer data);

// What the completion of a batch needs to find its window again.
struct BatchRef {
  std::weak_ptr<GtkShell> shell;
  std::uint64_t window;
  gint64 sent = 0;  // monotonic microseconds
};

// A batch that held the page this long is followed by a short pause before
// the next, if one waits: the web view draws only when no message waits for
// it, so batches sent back to back would keep it from drawing.
constexpr gint64 kHeldUs = 12000;
constexpr guint kPauseMs = 4;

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

// What a signal handler of one window needs.
struct WindowRef {
  GtkShell* shell;
  std::uint64_t id;
};

void free_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

gboolean drain_cb(gpointer data) {
  if (auto s = static_cast<std::weak_ptr<GtkShell>*>(data)->lock()) s->drain();
  return G_SOURCE_REMOVE;
}

void delete_weak(gpointer data) { delete static_cast<std::weak_ptr<GtkShell>*>(data); }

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
    auto* ref = static_cast<WindowRef*>(data);
    auto* w = ref->shell->find_window(ref->id);
    if (w == nullptr) return;
    ref->shell->on_call(*w, webkit_javascript_result_get_js_value(result));
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    ref->shell->on_destroyed(ref->id);
  }

  static gboolean pressed(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    if (auto* w = ref->shell->find_window(ref->id)) {
      w->press_button = e->button;
      w->press_x = static_cast<gint>(e->x_root);
      w->press_y = static_cast<gint>(e->y_root);
      w->press_time = e->time;
    }
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    auto* w = ref->shell->find_window(ref->id);
    if (w == nullptr) return;
    // A new document listens to nothing until it asks.
    if (event == WEBKIT_LOAD_COMMITTED) w->listened.clear();
    if (event == WEBKIT_LOAD_FINISHED) ref->shell->notify(w->label, "loaded");
  }

  static void mapped(GtkWidget*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    if (auto* w = ref->shell->find_window(ref->id)) ref->shell->notify(w->label, "shown");
  }

  static void unmapped(GtkWidget*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    if (auto* w = ref->shell->find_window(ref->id)) ref->shell->notify(w->label, "hidden");
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    serve_asset(*static_cast<GtkShell*>(data)->config_.assets, request);
  }
};

GtkShell::GtkShell() = default;

GtkShell::~GtkShell() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void GtkShell::post(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  if (loop_ended_) return;
  queue_.push_back(Posted{std::move(fn), {}, {}});
  schedule_drain();
}

void GtkShell::schedule_drain() {
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, new std::weak_ptr<GtkShell>(weak_from_this()),
                  delete_weak);
}

void GtkShell::drain() {
  std::deque<Posted> batch;
  {
    std::lock_guard lk(mu_);
    drain_scheduled_ = false;
    batch.swap(queue_);
  }
  for (auto& p : batch) {
    if (p.work) {
      p.work();
      continue;
    }
    for (auto& [id, w] : windows_) {
      if (w->listened.count(p.event) != 0) enqueue_events(*w, p.event, p.payloads);
    }
  }
  batch.clear();
  // One evaluation per page for everything this turn produced.
  for (auto& [id, w] : windows_) flush(*w);
}

std::optional<std::string> GtkShell::emit_all(const std::string& event, const json& payload) {
  // Written by a writer of this thread into its buffer, which keeps its
  // capacity, so that a stream of lines costs no allocation per line here.
  thread_local std::string text;
  thread_local shell::ScriptWriter writer(text);
  text.clear();
  try {
    if (!shell::depth_within(payload))
      return "cannot send " + event + ": " + shell::too_deep_text();
    writer.append(payload);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  {
    std::lock_guard lk(mu_);
    queue_payloads_locked(event, text);
  }
  if (text.capacity() > (1 << 20)) std::string().swap(text);  // a large payload gives it back
  return std::nullopt;
}

std::optional<std::string> GtkShell::emit_all_texts(const std::string& event,
                                                    std::span<const std::string> texts) {
  // The payloads as runs of script text of about a batch each, queued under
  // one lock: the page receives the run in as few evaluations as it can.
  std::vector<std::string> runs(1);
  try {
    for (const auto& t : texts) {
      if (runs.back().size() >= kBatchBytes) runs.emplace_back();
      std::string& run = runs.back();
      if (!run.empty()) run.push_back(',');
      shell::append_script_json(run, json(t));
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::lock_guard lk(mu_);
  for (const auto& run : runs) {
    if (!run.empty()) queue_payloads_locked(event, run);
  }
  return std::nullopt;
}

void GtkShell::queue_payloads_locked(const std::string& event, const std::string& payloads) {
  if (loop_ended_) return;
  if (!queue_.empty() && !queue_.back().work && queue_.back().event == event &&
      queue_.back().payloads.size() + payloads.size() <= kBatchBytes) {
    queue_.back().payloads.push_back(',');
    queue_.back().payloads += payloads;
  } else {
    queue_.push_back(Posted{nullptr, event, payloads});
  }
  schedule_drain();
}

std::shared_ptr<platform::Window> GtkShell::window(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = handles_.find(label);
  if (it == handles_.end()) return nullptr;
  return it->second;
}

GtkShell::WindowRecord* GtkShell::find_window(std::uint64_t id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::WindowRecord* GtkShell::find_window(const std::string& label) {
  for (auto& [id, w] : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void GtkShell::deliver(WindowRecord& w, const std::string& event, const json& payload) {
  if (w.listened.count(event) == 0) return;
  auto text = shell::script_json(payload);
  if (!text) return;
  enqueue_events(w, event, *text);
  post({});  // flushed at the end of this turn
}

void GtkShell::answer(std::uint64_t window_id, std::int64_t call, const commands::Answer& a) {
  auto* w = find_window(window_id);
  if (w == nullptr) return;  // the page's window has closed meanwhile
  auto text = shell::script_json(a.value);
  bool ok = a.ok;
  if (!text) {
    ok = false;
    text = shell::script_json(
        json("the result cannot be handed to the page: " + shell::too_deep_text()));
  }
  enqueue(*w, "1," + std::to_string(call) + "," + (ok ? "true" : "false") + "," + *text);
}

void GtkShell::seal(WindowRecord& w) {
  w.outbox += "])";
  w.sealed.push_back(std::move(w.outbox));
  w.outbox = std::string();
  w.last_event.clear();
}

void GtkShell::enqueue(WindowRecord& w, const std::string& item) {
  if (!w.outbox.empty() && w.outbox.size() + item.size() > kBatchBytes) seal(w);
  if (w.outbox.empty()) {
    w.outbox = kBatchStart;
  } else {
    w.outbox.push_back(',');
  }
  w.outbox += item;
  w.last_event.clear();
}

// Events of one name that follow each other in a batch share one item:
// 0, the name, and the list of their payloads.
void GtkShell::enqueue_events(WindowRecord& w, const std::string& event,
                              const std::string& payloads) {
  if (!w.outbox.empty() && w.outbox.size() + payloads.size() > kBatchBytes) seal(w);
  if (!w.outbox.empty() && w.last_event == event) {
    w.outbox.pop_back();  // the list's closing bracket
    w.outbox.push_back(',');
  } else {
    if (w.outbox.empty()) {
      w.outbox = kBatchStart;
    } else {
      w.outbox.push_back(',');
    }
    w.outbox += "0,";
    shell::append_script_json(w.outbox, json(event));
    w.outbox += ",[";
    w.last_event = event;
  }
  w.outbox += payloads;
  w.outbox.push_back(']');
}

void GtkShell::flush(WindowRecord& w) {
  if (w.evaluating) return;
  if (w.sealed.empty()) {
    if (w.outbox.empty()) return;
    seal(w);
  }
  // The view takes its own copy of the script.
  const std::string script = std::move(w.sealed.front());
  w.sealed.pop_front();
  w.evaluating = true;
  webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, batch_evaluated,
                                      new BatchRef{weak_from_this(), w.id, g_get_monotonic_time()});
}

namespace {

// The page of `ref` has ended its batch: the next one may go.
void send_next_batch(const BatchRef& ref) {
  auto shell = ref.shell.lock();
  if (!shell) return;
  if (auto* w = shell->find_window(ref.window)) {
    w->evaluating = false;
    shell->flush(*w);
  }
}

void batch_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchRef> ref(static_cast<BatchRef*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  auto shell = ref->shell.lock();
  if (!shell) return;
  auto* w = shell->find_window(ref->window);
  if (w == nullptr) return;
  const bool waiting = !w->sealed.empty() || !w->outbox.empty();
  if (waiting && g_get_monotonic_time() - ref->sent >= kHeldUs) {
    // `evaluating` stays set through the pause.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPauseMs,
        [](gpointer data) -> gboolean {
          send_next_batch(*static_cast<BatchRef*>(data));
          return G_SOURCE_REMOVE;
        },
        ref.release(), [](gpointer data) { delete static_cast<BatchRef*>(data); });
    return;
  }
  send_next_batch(*ref);
}

}  // namespace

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

bool GtkShell::local_content(WindowRecord& w) const {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

void GtkShell::on_call(WindowRecord& w, JSCValue* message) {
  // A message without a call id is no call of the page API: there is nobody
  // to answer.
  if (message == nullptr || !jsc_value_is_object(message)) return;
  const auto call = call_id(message);
  if (!call) return;

  auto pending = std::make_shared<PendingCall>(weak_from_this(), w.id, *call);
  std::function<void(commands::Answer)> reply = [pending](commands::Answer a) {
    pending->send(std::move(a));
  };
  try {
    Property cmd(message, "cmd");
    if (!cmd.is_string()) {
      reply(commands::Answer::failure("the call names no command"));
      return;
    }
    const std::string name = cmd.text();
    Property args(message, "args");
    Property bytes(message, "bytes");
    std::optional<std::string> args_text;
    std::optional<std::string> bytes_text;
    if (args.is_string()) args_text = args.text();
    if (bytes.is_string()) bytes_text = bytes.text();
    handle_call(w, name, args_text ? &*args_text : nullptr, bytes_text ? &*bytes_text : nullptr,
                reply);
  } catch (const std::exception& e) {
    reply(commands::Answer::failure(std::string("the call could not be handled: ") + e.what()));
  } catch (...) {
    reply(commands::Answer::failure("the call could not be handled"));
  }
}

void GtkShell::handle_call(WindowRecord& w, const std::string& name, const std::string* args_text,
                           const std::string* bytes_text,
                           std::function<void(commands::Answer)> reply) {
  const auto content =
      local_content(w) ? platform::ContentKind::local : platform::ContentKind::remote;
  const platform::AccessDecision decision = config_.policy.check(name, content, w.label);
  if (!decision.allowed) {
    reply(commands::Answer::failure(decision.refusal));
    return;
  }

  // The arguments: JSON text, read with a depth limit. A call whose
  // arguments cannot be read is rejected, like any other bad argument.
  auto read = [&](const std::string* text) -> Result<json> {
    if (text == nullptr) return json::object();
    auto parsed = shell::parse_page_json(*text);
    if (!parsed) {
      return Error{"invalid args for command `" + name + "`: " + parsed.error()};
    }
    return parsed;
  };

  if (name.find('|') != std::string::npos) {
    auto args = read(args_text);
    if (!args) {
      reply(commands::Answer::failure(args.error()));
      return;
    }
    run_shell_operation(*this, w, name, args.value(), decision, reply);
    return;
  }

  commands::Invocation inv;
  inv.name = name;
  if (bytes_text != nullptr) {
    auto list = read(bytes_text);
    if (!list || !list.value().is_array()) {
      reply(commands::Answer::failure(
          !list ? list.error() : "invalid args for command `" + name + "`: bytes expected"));
      return;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(list.value().size());
    for (const auto& b : list.value()) {
      bytes.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    }
    inv.payload = std::move(bytes);
  } else {
    auto args = read(args_text);
    if (!args) {
      reply(commands::Answer::failure(args.error()));
      return;
    }
    inv.payload = std::move(args).value();
  }
  inv.app = handle;
  inv.answer = reply;
  const bool handled = command_handler && command_handler(std::move(inv));
  if (!handled) reply(commands::Answer::failure("Command " + name + " not found"));
}

void GtkShell::on_destroyed(std::uint64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  std::string label = it->second->label;
  if (it->second->pending_leave != 0) g_source_remove(it->second->pending_leave);
  {
    std::lock_guard lk(mu_);
    handles_.erase(label);
  }
  windows_.erase(it);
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
  g_signal_connect_data(content, "script-message-received::qm", G_CALLBACK(ShellSignals::message),
                        new WindowRef{this, rec->id}, free_ref, GConnectFlags{});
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
  g_signal_connect_data(view, "button-press-event", G_CALLBACK(ShellSignals::pressed),
                        new WindowRef{this, rec->id}, free_ref, GConnectFlags{});
  g_signal_connect_data(view, "load-changed", G_CALLBACK(ShellSignals::load_changed),
                        new WindowRef{this, rec->id}, free_ref, GConnectFlags{});
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect_data(win, "destroy", G_CALLBACK(ShellSignals::destroyed),
                        new WindowRef{this, rec->id}, free_ref, GConnectFlags{});
  g_signal_connect_data(win, "map", G_CALLBACK(ShellSignals::mapped), new WindowRef{this, rec->id},
                        free_ref, GConnectFlags{});
  g_signal_connect_data(win, "unmap", G_CALLBACK(ShellSignals::unmapped),
                        new WindowRef{this, rec->id}, free_ref, GConnectFlags{});

  rec->window = win;
  rec->view = view;
  rec->content = content;
  WindowRecord& w = *rec;
  windows_.emplace(rec->id, std::move(rec));
  {
    std::lock_guard lk(mu_);
    handles_[def.label] = std::make_shared<WindowHandle>(weak_from_this(), w.id);
  }
  if (def.drag_drop) attach_drop_handling(*this, w);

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
  {
    std::lock_guard lk(mu_);
    loop_ended_ = true;
    left.swap(queue_);
  }
  left.clear();  // outside the lock: what it releases may post
  // Break the cycle shell -> handle -> shell; tasks keep their own copies.
  handle = AppHandle{};
  return ok_status();
}

}  // namespace qm::gtk
