// The shell's own operations that pages call (window actions, dialogs, file
// access, paths, the opener, events), after the access policy admitted the
// call. Run on the event-loop thread; dialogs answer when they close.
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/path_operations.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace qm::gtk {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Reply = std::function<void(commands::Answer)>;

commands::Answer fail(std::string text) { return commands::Answer::failure(std::move(text)); }
commands::Answer done(json v = nullptr) { return commands::Answer::success(std::move(v)); }

// Reads a string argument; gives the rejection text when it is missing or
// not a string.
std::optional<std::string> string_arg(const json& args, const char* key, const std::string& op,
                                      std::string* error) {
  if (!args.is_object() || !args.contains(key)) {
    *error = "invalid args `" + std::string(key) + "` for command `" + op + "`: command " + op +
             " missing required key " + key;
    return std::nullopt;
  }
  const json& v = args[key];
  if (!v.is_string()) {
    *error = "invalid args `" + std::string(key) + "` for command `" + op +
             "`: invalid type: " + std::string(v.type_name()) + ", expected a string";
    return std::nullopt;
  }
  return v.get<std::string>();
}

bool bool_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string without_trailing_separators(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Opens `uri` with the desktop's default handler.
commands::Answer launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    std::string text = error != nullptr ? error->message : "cannot open " + uri;
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return done();
}

// ---- windows ----

commands::Answer window_op(GtkShell& shell, GtkShell::WindowRecord& w, const std::string& name) {
  GtkWindow* win = GTK_WINDOW(w.window);
  if (name == "minimize") {
    gtk_window_iconify(win);
    return done();
  }
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(win) != FALSE) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return done();
  }
  if (name == "start_dragging") {
    if (w.press_button == 0) return fail("no pointer button is pressed");
    gtk_window_begin_move_drag(win, static_cast<gint>(w.press_button), w.press_x, w.press_y,
                               w.press_time);
    return done();
  }
  if (name == "is_maximized") return done(gtk_window_is_maximized(win) != FALSE);
  if (name == "is_visible") return done(gtk_widget_get_visible(w.window) != FALSE);
  if (name == "is_focused") return done(gtk_window_is_active(win) != FALSE);
  if (name == "is_decorated") return done(gtk_window_get_decorated(win) != FALSE);
  if (name == "is_resizable") return done(gtk_window_get_resizable(win) != FALSE);
  if (name == "title") {
    const char* t = gtk_window_get_title(win);
    return done(t != nullptr ? t : "");
  }
  if (name == "scale_factor") return done(gtk_widget_get_scale_factor(w.window));
  if (name == "inner_size" || name == "outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(win, &width, &height);
    const int scale = gtk_widget_get_scale_factor(w.window);
    return done({{"width", width * scale}, {"height", height * scale}});
  }
  return fail("Command window|" + name + " not found");
}

// ---- dialogs ----

struct DialogCall {
  GtkShell* shell;
  GtkFileChooserNative* chooser;
  bool folder;
  bool multiple;
  Reply reply;
};

void on_chooser_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(call->chooser));
    for (GSList* f = files; f != nullptr; f = f->next) {
      auto* name = static_cast<gchar*>(f->data);
      paths.emplace_back(name);
      g_free(name);
    }
    g_slist_free(files);
    for (const auto& p : paths) {
      if (call->folder) {
        call->shell->file_scope().allow_folder(p);
      } else {
        call->shell->file_scope().allow_file(p);
      }
    }
    if (call->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  call->reply(done(result));
  g_object_unref(call->chooser);
  delete call;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        std::string pattern = "*." + ext.get<std::string>();
        if (ext.get<std::string>() == "*") pattern = "*";
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        // Case-blind matching of the extension, as on the product's platform.
        std::string upper = pattern;
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, upper.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void file_dialog(GtkShell& shell, GtkShell::WindowRecord& w, bool save, const json& args,
                 Reply reply) {
  const bool folder = !save && bool_arg(args, "directory");
  const bool multiple = !save && bool_arg(args, "multiple");
  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = args.is_object() && args.contains("title") && args["title"].is_string()
                          ? args["title"].get<std::string>()
                          : (save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  add_filters(fc, args);
  if (args.is_object() && args.contains("defaultPath") && args["defaultPath"].is_string()) {
    fs::path def = args["defaultPath"].get<std::string>();
    if (save && !def.has_parent_path()) {
      gtk_file_chooser_set_current_name(fc, def.string().c_str());
    } else if (save) {
      gtk_file_chooser_set_current_folder(fc, def.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, def.filename().c_str());
    } else {
      std::error_code ec;
      gtk_file_chooser_set_current_folder(
          fc, fs::is_directory(def, ec) ? def.c_str() : def.parent_path().c_str());
    }
  }
  auto* call = new DialogCall{&shell, chooser, folder, multiple, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message_dialog(GtkShell::WindowRecord& w, const json& args, Reply reply) {
  std::string text = args.is_object() && args.contains("message") && args["message"].is_string()
                         ? args["message"].get<std::string>()
                         : "";
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  if (args.is_object() && args.contains("title") && args["title"].is_string()) {
    gtk_window_set_title(GTK_WINDOW(dialog), args["title"].get<std::string>().c_str());
  }
  auto* r = new Reply(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        (*static_cast<Reply*>(data))(done(true));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      r, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// ---- file access ----

commands::Answer fs_op(GtkShell& shell, const std::string& name, const std::string& op,
                       const json& args) {
  std::string error;
  auto path = string_arg(args, "path", op, &error);
  if (!path) return fail(error);
  if (!shell.file_scope().allows(*path)) return fail(FileScope::refusal_text(*path));
  if (name == "exists") {
    std::error_code ec;
    return done(fs::exists(*path, ec));
  }
  if (name == "write_text_file") {
    auto contents = string_arg(args, "contents", op, &error);
    if (!contents) return fail(error);
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (out) out << *contents;
    if (!out) return fail("failed to write " + *path + ": " + std::strerror(errno));
    return done();
  }
  if (name == "read_text_file") {
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail("failed to open " + *path + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return done(text);
  }
  return fail("Command " + op + " not found");
}

// ---- paths ----

commands::Answer path_op(const std::string& name, const std::string& op, const json& args) {
  std::string error;
  if (name == "resolve_directory") {
    auto dir = string_arg(args, "directory", op, &error);
    if (!dir) return fail(error);
    const char* found = nullptr;
    if (*dir == "desktop") found = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (*dir == "document") found = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (*dir == "download") found = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (*dir == "home") found = g_get_home_dir();
    if (*dir == "desktop" && found == nullptr) {
      return done((fs::path(g_get_home_dir()) / "Desktop").string());
    }
    if (found == nullptr) return fail("unknown path: " + *dir);
    return done(std::string(found));
  }
  if (name == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return fail("invalid args `paths` for command `" + op + "`: command " + op +
                  " missing required key paths");
    }
    fs::path joined;
    for (const auto& piece : args["paths"]) {
      if (!piece.is_string())
        return fail("invalid args `paths` for command `" + op +
                    "`: invalid type, expected a string");
      if (!piece.get<std::string>().empty()) joined /= piece.get<std::string>();
    }
    std::string s = joined.lexically_normal().string();
    return done(s.empty() ? "." : s);
  }
  auto path = string_arg(args, "path", op, &error);
  if (!path) return fail(error);
  fs::path p = without_trailing_separators(*path);
  if (name == "dirname") {
    if (!p.has_parent_path() || p == p.root_path()) {
      return fail("Couldn't get the parent directory");
    }
    return done(p.parent_path().string());
  }
  if (name == "basename") {
    if (!p.has_filename()) return fail("Couldn't get the base name");
    return done(p.filename().string());
  }
  if (name == "extname") {
    if (!p.has_extension()) return fail("Couldn't get the extension of the file");
    return done(p.extension().string().substr(1));
  }
  if (name == "is_absolute") return done(p.is_absolute());
  if (name == "normalize") return done(p.lexically_normal().string());
  if (name == "resolve") {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return fail(ec.message());
    return done(abs.lexically_normal().string());
  }
  return fail("Command " + op + " not found");
}

}  // namespace

commands::Answer path_operation(const std::string& name, const std::string& op, const json& args) {
  return path_op(name, op, args);
}

void run_shell_operation(GtkShell& shell, GtkShell::WindowRecord& w, const std::string& op,
                         const json& args, const platform::AccessDecision& decision, Reply reply) {
  const auto bar = op.find('|');
  const std::string area = op.substr(0, bar);
  const std::string name = op.substr(bar + 1);
  static const std::set<std::string> kCoreAreas = {"app",   "event", "path", "window",   "webview",
                                                   "image", "menu",  "tray", "resources"};
  if (kCoreAreas.count(area) == 0 && shell.areas.count(area) == 0) {
    reply(fail("Command " + op + " not found"));
    return;
  }
  std::string error;

  if (area == "window") {
    if (name == "close") {
      // Answered first; the window then closes by the ordinary close path.
      reply(done());
      shell.post([&shell, id = w.id] { shell.close_window(id); });
    } else {
      reply(window_op(shell, w, name));
    }
  } else if (area == "app") {
    const auto& c = shell.config();
    if (name == "name") {
      reply(done(c.name));
    } else if (name == "version") {
      reply(done(c.version));
    } else if (name == "identifier") {
      reply(done(c.identifier));
    } else if (name == "shell_version") {
      reply(done(std::to_string(webkit_get_major_version()) + "." +
                 std::to_string(webkit_get_minor_version())));
    } else {
      reply(fail("Command " + op + " not found"));
    }
  } else if (area == "event") {
    auto event = string_arg(args, "event", op, &error);
    if (!event) {
      reply(fail(error));
    } else if (name == "listen") {
      w.listened.insert(*event);
      reply(done());
    } else if (name == "unlisten") {
      w.listened.erase(*event);
      reply(done());
    } else if (name == "emit") {
      auto err = shell.emit_all(
          *event, args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr));
      reply(err ? fail(*err) : done());
    } else {
      reply(fail("Command " + op + " not found"));
    }
  } else if (area == "dialog") {
    if (name == "open" || name == "save") {
      file_dialog(shell, w, name == "save", args, std::move(reply));
    } else if (name == "message") {
      message_dialog(w, args, std::move(reply));
    } else {
      reply(fail("Command " + op + " not found"));
    }
  } else if (area == "fs") {
    reply(fs_op(shell, name, op, args));
  } else if (area == "path") {
    reply(path_operation(name, op, args));
  } else if (area == "opener") {
    if (name == "open_url") {
      auto url = string_arg(args, "url", op, &error);
      if (!url) {
        reply(fail(error));
      } else if (decision.area_scope == nullptr ||
                 !platform::opener_url_allowed(*decision.area_scope, *url)) {
        reply(fail("Not allowed to open url " + *url));
      } else {
        reply(launch_default(*url));
      }
    } else if (name == "reveal_item_in_dir") {
      auto path = string_arg(args, "path", op, &error);
      // The opener's scope lists URLs only: no path is admitted.
      reply(path ? fail("Not allowed to open path " + *path) : fail(error));
    } else {
      reply(fail("Command " + op + " not found"));
    }
  } else if (area == "process") {
    if (name == "open") {
      auto target = string_arg(args, "path", op, &error);
      if (!target) {
        reply(fail(error));
      } else if (!platform::open_target_allowed(*target)) {
        reply(fail(platform::open_target_refusal_text()));
      } else {
        reply(launch_default(*target));
      }
    } else if (name == "execute") {
      auto program = string_arg(args, "program", op, &error);
      if (!program) {
        reply(fail(error));
      } else {
        // The only program the scope admits is a sidecar the program does
        // not ship, so nothing can be started this way.
        reply(fail("program not allowed on the configured shell scope: " + *program));
      }
    } else {
      reply(fail("Command " + op + " not found"));
    }
  } else {
    reply(fail("Command " + op + " not found"));
  }
}

}  // namespace qm::gtk
