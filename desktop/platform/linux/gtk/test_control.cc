#include "platform/linux/gtk/test_control.h"

#include "platform/linux/gtk/gtk_shell.h"

#include <cairo.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qm::gtk {

namespace {

using json = nlohmann::json;

// Where the answers go: standard output, or the descriptor named by
// QM_TEST_CONTROL_FD (so that a benchmark can send the program's own output
// elsewhere).
int answer_fd() {
  static const int fd = [] {
    const char* v = std::getenv("QM_TEST_CONTROL_FD");
    return v != nullptr && *v != '\0' ? std::atoi(v) : -1;
  }();
  return fd;
}

void print(const json& j) {
  std::string line = "QMTEST " + j.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
  if (answer_fd() < 0) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(answer_fd(), line.data() + done, line.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

class Observer : public ShellObserver {
 public:
  void window_event(const std::string& label, const std::string& what) override {
    print({{"event", what}, {"window", label}});
  }
};

struct Pending {
  json seq;
  std::string path;
};

void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    print({{"seq", p->seq}, {"error", error != nullptr ? error->message : "failed"}});
    if (error != nullptr) g_error_free(error);
  } else {
    json reply = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) reply = json::parse(text, nullptr, false);
      g_free(text);
    }
    print({{"seq", p->seq}, {"reply", reply}});
    g_object_unref(value);
  }
  delete p;
}

void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    print({{"seq", p->seq}, {"error", error != nullptr ? error->message : "failed"}});
    if (error != nullptr) g_error_free(error);
  } else {
    cairo_status_t st = cairo_surface_write_to_png(surface, p->path.c_str());
    if (st == CAIRO_STATUS_SUCCESS) {
      print({{"seq", p->seq}, {"reply", p->path}});
    } else {
      print({{"seq", p->seq}, {"error", cairo_status_to_string(st)}});
    }
    cairo_surface_destroy(surface);
  }
  delete p;
}

void handle(GtkShell& shell, const json& cmd) {
  json seq = cmd.value("seq", json(nullptr));
  std::string op = cmd.value("op", "");
  auto window = [&]() -> WindowRecord* {
    return shell.find_window(cmd.value("window", std::string()));
  };
  if (op == "state") {
    json windows = json::array();
    for (const auto& def : shell.config().windows) {
      auto* w = shell.find_window(def.label);
      if (w == nullptr) continue;
      int x = 0;
      int y = 0;
      int width = 0;
      int height = 0;
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      windows.push_back(
          {{"label", w->label},
           {"visible", gtk_widget_get_visible(w->window) != FALSE},
           {"mapped", gtk_widget_get_mapped(w->window) != FALSE},
           {"decorated", gtk_window_get_decorated(GTK_WINDOW(w->window)) != FALSE},
           {"x", x},
           {"y", y},
           {"width", width},
           {"height", height},
           {"xid", gdk != nullptr ? static_cast<double>(gdk_x11_window_get_xid(gdk)) : 0.0},
           {"waiting", w->calls.unanswered},
           {"uri",
            webkit_web_view_get_uri(w->view) != nullptr ? webkit_web_view_get_uri(w->view) : ""}});
    }
    print({{"seq", seq}, {"reply", {{"windows", windows}}}});
  } else if (op == "eval") {
    auto* w = window();
    if (w == nullptr) {
      print({{"seq", seq}, {"error", "no such window"}});
      return;
    }
    std::string body = cmd.value("js", "");
    webkit_web_view_call_async_javascript_function(w->view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, eval_done,
                                                   new Pending{seq, {}});
  } else if (op == "snapshot") {
    auto* w = window();
    if (w == nullptr) {
      print({{"seq", seq}, {"error", "no such window"}});
      return;
    }
    webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done,
                                 new Pending{seq, cmd.value("path", "")});
  } else if (op == "drop") {
    auto* w = window();
    if (w == nullptr) {
      print({{"seq", seq}, {"error", "no such window"}});
      return;
    }
    drop_files(shell, *w, cmd.value("paths", std::vector<std::string>{}), 10, 10);
    print({{"seq", seq}, {"reply", nullptr}});
  } else if (op == "network") {
    // The tests' fake web services: every request of the web view through
    // `proxy`, and the server certificate in the PEM file `certificate`
    // accepted for each of `hosts`.
    auto* w = window();
    if (w == nullptr) {
      print({{"seq", seq}, {"error", "no such window"}});
      return;
    }
    WebKitWebContext* context = webkit_web_view_get_context(w->view);
    const std::string proxy = cmd.value("proxy", "");
    if (!proxy.empty()) {
      const char* direct[] = {"127.0.0.1", "localhost", nullptr};
      WebKitNetworkProxySettings* settings =
          webkit_network_proxy_settings_new(proxy.c_str(), direct);
      webkit_website_data_manager_set_network_proxy_settings(
          webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
          settings);
      webkit_network_proxy_settings_free(settings);
    }
    const std::string pem = cmd.value("certificate", "");
    if (!pem.empty()) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_file(pem.c_str(), &error);
      if (cert == nullptr) {
        print({{"seq", seq}, {"error", error != nullptr ? error->message : "no certificate"}});
        g_clear_error(&error);
        return;
      }
      for (const auto& host : cmd.value("hosts", std::vector<std::string>{})) {
        webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
      }
      g_object_unref(cert);
    }
    print({{"seq", seq}, {"reply", nullptr}});
  } else if (op == "pick") {
    shell.file_scope().allow_file(cmd.value("path", ""));
    print({{"seq", seq}, {"reply", nullptr}});
  } else {
    print({{"seq", seq}, {"error", "unknown op " + op}});
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus st = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (st == G_IO_STATUS_NORMAL && line != nullptr) {
    json cmd = json::parse(std::string(line, length), nullptr, false);
    g_free(line);
    if (cmd.is_object()) {
      handle(*shell, cmd);
    } else {
      print({{"error", "not a JSON object"}});
    }
    return TRUE;
  }
  g_free(line);
  return st == G_IO_STATUS_AGAIN ? TRUE : FALSE;
}

}  // namespace

void attach_test_control(GtkShell& shell) {
  static Observer observer;
  shell.set_observer(&observer);
  shell.set_console_to_stdout(true);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &shell);
  g_io_channel_unref(in);
}

}  // namespace qm::gtk
