// The shell's own operations that pages call (window actions, dialogs, file
// access, paths, the opener, events), after the access policy admitted the
// call: a table from "area|name" to its handler, each reading its arguments
// with the program's argument reader. Run on the event-loop thread; dialogs
// answer when they close.
#include "core/commands/arguments.h"
#include "core/commands/dispatcher.h"
#include "core/text/quoted_input.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/path_operations.h"
#include "platform/linux/system_error_text.h"
#include "platform/shell/link_policy.h"
#include "platform/shell/path_operations.h"
#include "platform/shell/suggested_name.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm::gtk {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Reply = std::function<void(commands::Answer)>;

commands::Answer fail(std::string text) { return commands::Answer::failure(std::move(text)); }
commands::Answer done(json v = nullptr) { return commands::Answer::success(std::move(v)); }
commands::Answer answer_of(Result<json> r) {
  return r ? done(std::move(r).value()) : fail(r.error());
}

// One call of an operation, as its handler sees it.
struct OperationCall {
  GtkShell& shell;
  GtkShell::WindowRecord& w;
  const std::string& op;
  const commands::ArgumentReader& args;
  const json& options;  // the arguments as sent, for the optional ones
  const platform::AccessDecision& decision;
  Reply& reply;
};
using Handler = void (*)(OperationCall&);

bool bool_option(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::optional<std::string> string_option(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

GtkWindow* window_of(OperationCall& c) { return GTK_WINDOW(c.w.window); }

// ---- windows ----

void toggle_maximize(OperationCall& c) {
  GtkWindow* win = window_of(c);
  if (gtk_window_is_maximized(win) != FALSE) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
  c.reply(done());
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

// Moves the window with the pointer, only while the button of the last press
// in the page is still held: a call that comes after its release would
// otherwise leave the window following the pointer.
void start_dragging(OperationCall& c) {
  GtkShell::WindowRecord& w = c.w;
  if (w.press_button == 0 || !button_held(w.window, w.press_button)) {
    c.reply(fail("no pointer button is pressed"));
    return;
  }
  gtk_window_begin_move_drag(window_of(c), static_cast<gint>(w.press_button), w.press_x, w.press_y,
                             w.press_time);
  c.reply(done());
}

void window_size(OperationCall& c) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_of(c), &width, &height);
  const int scale = gtk_widget_get_scale_factor(c.w.window);
  c.reply(done({{"width", width * scale}, {"height", height * scale}}));
}

void close_window(OperationCall& c) {
  // Answered first; the window then closes by the ordinary close path.
  c.reply(done());
  c.shell.post([&shell = c.shell, id = c.w.id] { shell.close_window(id); });
}

// ---- dialogs ----

struct DialogCall {
  GtkShell* shell;
  GtkFileChooserNative* chooser;
  bool save;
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
    if (call->save && !paths.empty()) {
      call->shell->set_last_save_folder(fs::path(paths.front()).parent_path().string());
    }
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

// The folder a save dialog opens in: the one the last save of this run went
// to, else the user's download folder (as the user's folder settings name it,
// else "Downloads" in the home folder, where a home without those settings
// keeps it), else the home folder; never the program's working folder, which
// may be anything (a source checkout).
std::string save_dialog_folder(const GtkShell& shell) {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  for (const std::string& candidate :
       {shell.last_save_folder(), std::string(downloads != nullptr ? downloads : ""),
        std::string(g_get_home_dir()) + "/Downloads"}) {
    std::error_code ec;
    if (!candidate.empty() && fs::is_directory(candidate, ec)) return candidate;
  }
  return g_get_home_dir();
}

void file_dialog(GtkShell& shell, GtkShell::WindowRecord& w, bool save, const json& args,
                 Reply reply) {
  const bool folder = !save && bool_option(args, "directory");
  const bool multiple = !save && bool_option(args, "multiple");
  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = string_option(args, "title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_current_folder(fc, save_dialog_folder(shell).c_str());
  }
  add_filters(fc, args);
  if (auto suggested = string_option(args, "defaultPath")) {
    if (save) {
      // A file name only: the page never chooses the folder the dialog opens in.
      const std::string name = shell::suggested_file_name(*suggested);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    } else {
      const fs::path start = *suggested;
      std::error_code ec;
      gtk_file_chooser_set_current_folder(
          fc, fs::is_directory(start, ec) ? start.c_str() : start.parent_path().c_str());
    }
  }
  auto* call = new DialogCall{&shell, chooser, save, folder, multiple, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message_dialog(GtkShell::WindowRecord& w, const json& args, Reply reply) {
  const std::string text = string_option(args, "message").value_or("");
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  if (auto title = string_option(args, "title"))
    gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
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

// Reads "path" and checks it against the file-access scope.
std::optional<std::string> scoped_path(OperationCall& c) {
  auto path = c.args.string("path");
  if (!path) {
    c.reply(fail(path.error()));
    return std::nullopt;
  }
  if (!c.shell.file_scope().allows(path.value())) {
    c.reply(fail(shell::FileScope::refusal_text(path.value())));
    return std::nullopt;
  }
  return std::move(path).value();
}

void file_exists(OperationCall& c) {
  auto path = scoped_path(c);
  if (!path) return;
  std::error_code ec;
  c.reply(done(fs::exists(*path, ec)));
}

void write_text_file(OperationCall& c) {
  auto path = scoped_path(c);
  if (!path) return;
  auto contents = c.args.string("contents");
  if (!contents) {
    c.reply(fail(contents.error()));
    return;
  }
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (out) out << contents.value();
  if (!out) {
    c.reply(fail("failed to write " + text::shown_input(*path) + ": " +
                 platform::posix::errno_description(errno)));
    return;
  }
  c.reply(done());
}

void read_text_file(OperationCall& c) {
  auto path = scoped_path(c);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    c.reply(fail("failed to open " + text::shown_input(*path) + ": " +
                 platform::posix::errno_description(errno)));
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  c.reply(done(text));
}

// ---- paths ----

// The folder a page names by its kind ("desktop", "document", "download",
// "home").
commands::Answer known_folder(const commands::ArgumentReader& args) {
  auto dir = args.string("directory");
  if (!dir) return fail(dir.error());
  const std::string& d = dir.value();
  const char* found = nullptr;
  if (d == "desktop") found = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (d == "document") found = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (d == "download") found = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (d == "home") found = g_get_home_dir();
  if (d == "desktop" && found == nullptr) {
    return done((fs::path(g_get_home_dir()) / "Desktop").string());
  }
  if (found == nullptr) return fail("unknown path: " + text::shown_input(d));
  return done(std::string(found));
}

// ---- events ----

template <bool Listen>
void listen(OperationCall& c) {
  auto event = c.args.string("event");
  if (!event) {
    c.reply(fail(event.error()));
    return;
  }
  if (Listen) {
    c.w.listened.insert(event.value());
  } else {
    c.w.listened.erase(event.value());
  }
  c.reply(done());
}

void emit(OperationCall& c) {
  auto event = c.args.string("event");
  if (!event) {
    c.reply(fail(event.error()));
    return;
  }
  const json& o = c.options;
  auto err = c.shell.emit_all(
      event.value(), o.is_object() && o.contains("payload") ? o["payload"] : json(nullptr));
  c.reply(err ? fail(*err) : done());
}

// ---- the opener and processes ----

void open_url(OperationCall& c) {
  auto url = c.args.string("url");
  if (!url) {
    c.reply(fail(url.error()));
  } else if (c.decision.area_scope == nullptr ||
             !platform::opener_url_allowed(*c.decision.area_scope, url.value())) {
    c.reply(fail("Not allowed to open url " + text::shown_input(url.value())));
  } else if (!c.w.links.page_opens(url.value(), g_get_monotonic_time())) {
    // The shell opened this link from the same click or key already.
    c.reply(done());
  } else {
    c.reply(launch_default_handler(url.value()));
  }
}

void reveal_item_in_dir(OperationCall& c) {
  auto path = c.args.string("path");
  // The opener's scope lists URLs only: no path is admitted.
  c.reply(path ? fail("Not allowed to open path " + text::shown_input(path.value()))
               : fail(path.error()));
}

void process_open(OperationCall& c) {
  auto target = c.args.string("path");
  if (!target) {
    c.reply(fail(target.error()));
  } else if (!platform::open_target_allowed(target.value())) {
    c.reply(fail(platform::open_target_refusal_text()));
  } else {
    c.reply(launch_default_handler(target.value()));
  }
}

void process_execute(OperationCall& c) {
  auto program = c.args.string("program");
  // The only program the scope admits is a sidecar the program does not
  // ship, so nothing can be started this way.
  c.reply(program ? fail("program not allowed on the configured shell scope: " +
                         text::shown_input(program.value()))
                  : fail(program.error()));
}

// Answers with a value of the window.
template <class Fn>
Handler window_value(Fn) {
  return [](OperationCall& c) { c.reply(done(Fn{}(GTK_WINDOW(c.w.window)))); };
}

// The operations by "area|name", but for the "path" area (path_operation).
const std::map<std::string, Handler, std::less<>>& operations() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"window|close", close_window},
      {"window|minimize",
       [](OperationCall& c) {
         gtk_window_iconify(window_of(c));
         c.reply(done());
       }},
      {"window|toggle_maximize", toggle_maximize},
      {"window|internal_toggle_maximize", toggle_maximize},
      {"window|start_dragging", start_dragging},
      {"window|is_maximized",
       window_value([](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; })},
      {"window|is_visible",
       window_value([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; })},
      {"window|is_focused",
       window_value([](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; })},
      {"window|is_decorated",
       window_value([](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; })},
      {"window|is_resizable",
       window_value([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; })},
      {"window|title", window_value([](GtkWindow* w) {
         const char* t = gtk_window_get_title(w);
         return std::string(t != nullptr ? t : "");
       })},
      {"window|scale_factor",
       window_value([](GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); })},
      {"window|inner_size", window_size},
      {"window|outer_size", window_size},
      {"app|name", [](OperationCall& c) { c.reply(done(c.shell.config().name)); }},
      {"app|version", [](OperationCall& c) { c.reply(done(c.shell.config().version)); }},
      {"app|identifier", [](OperationCall& c) { c.reply(done(c.shell.config().identifier)); }},
      {"app|shell_version",
       [](OperationCall& c) {
         c.reply(done(std::to_string(webkit_get_major_version()) + "." +
                      std::to_string(webkit_get_minor_version())));
       }},
      {"event|listen", listen<true>},
      {"event|unlisten", listen<false>},
      {"event|emit", emit},
      {"dialog|open",
       [](OperationCall& c) { file_dialog(c.shell, c.w, false, c.options, std::move(c.reply)); }},
      {"dialog|save",
       [](OperationCall& c) { file_dialog(c.shell, c.w, true, c.options, std::move(c.reply)); }},
      {"dialog|message",
       [](OperationCall& c) { message_dialog(c.w, c.options, std::move(c.reply)); }},
      {"fs|exists", file_exists},
      {"fs|write_text_file", write_text_file},
      {"fs|read_text_file", read_text_file},
      {"opener|open_url", open_url},
      {"opener|reveal_item_in_dir", reveal_item_in_dir},
      {"process|open", process_open},
      {"process|execute", process_execute},
  };
  return table;
}

}  // namespace

commands::Answer launch_default_handler(const std::string& target) {
  // Every link and path the shell hands on passes here: a mail link keeps
  // only the fields a mail link may carry.
  const std::string uri = shell::link_for_handler(target);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    std::string text = error != nullptr ? error->message : "cannot open " + uri;
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return done();
}

commands::Answer path_operation(const std::string& op, const json& args) {
  const commands::ArgumentReader reader(op, args);
  if (op == "path|resolve_directory") return known_folder(reader);
  const auto& paths = shell::path_operations();
  if (op.rfind("path|", 0) == 0) {
    if (const auto it = paths.find(std::string_view(op).substr(5)); it != paths.end()) {
      return answer_of(it->second(reader));
    }
  }
  return fail(commands::unknown_command_text(op));
}

void run_shell_operation(GtkShell& shell, GtkShell::WindowRecord& w, const std::string& op,
                         const json& args, const platform::AccessDecision& decision, Reply reply) {
  const std::string_view area = std::string_view(op).substr(0, op.find('|'));
  static const std::set<std::string, std::less<>> kCoreAreas = {
      "app", "event", "path", "window", "webview", "image", "menu", "tray", "resources"};
  const bool known_area = kCoreAreas.count(area) != 0 || shell.areas.count(std::string(area)) != 0;
  if (!known_area) {
    reply(fail(commands::unknown_command_text(op)));
  } else if (area == "path") {
    reply(path_operation(op, args));
  } else if (const auto it = operations().find(op); it != operations().end()) {
    const commands::ArgumentReader reader(op, args);
    OperationCall call{shell, w, op, reader, args, decision, reply};
    it->second(call);
  } else {
    reply(fail(commands::unknown_command_text(op)));
  }
}

}  // namespace qm::gtk
