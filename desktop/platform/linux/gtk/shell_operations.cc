// The shell's own operations that pages call (window actions, dialogs, file
// access, paths, the opener, events), after the access policy admitted the
// call: a table from "area|name" to its handler, each reading its arguments
// with the program's argument reader, the optional ones too. Run on the
// event-loop thread; dialogs answer when they close.
#include "core/commands/arguments.h"
#include "core/text/quoted_input.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/shell_dialogs.h"
#include "platform/linux/system_error_text.h"
#include "platform/shell/link_policy.h"
#include "platform/shell/path_operations.h"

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

commands::Answer fail(std::string text) { return commands::Answer::failure(std::move(text)); }
commands::Answer done(json v = nullptr) { return commands::Answer::success(std::move(v)); }
commands::Answer answer_of(Result<json> r) {
  return r ? done(std::move(r).value()) : fail(r.error());
}

// One call of an operation, as its handler sees it.
struct OperationCall {
  GtkShell& shell;
  WindowRecord& w;
  const std::string& op;
  const commands::ArgumentReader& args;
  const platform::AccessDecision& decision;
  Reply& reply;
};
using Handler = void (*)(OperationCall&);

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

// The folder of a kind a page names, as the user's folder settings give it;
// the desktop, when they name none, in the home folder.
std::optional<std::string> known_folder(std::string_view kind) {
  const char* found = nullptr;
  if (kind == "desktop") found = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (kind == "document") found = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (kind == "download") found = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (kind == "home") found = g_get_home_dir();
  if (kind == "desktop" && found == nullptr) {
    return (fs::path(g_get_home_dir()) / "Desktop").string();
  }
  if (found == nullptr) return std::nullopt;
  return std::string(found);
}

// ---- events ----

template <bool Listen>
void listen(OperationCall& c) {
  auto event = c.args.string("event");
  if (!event) {
    c.reply(fail(event.error()));
    return;
  }
  gtk::listen(c.w, event.value(), Listen);
  c.reply(done());
}

void emit(OperationCall& c) {
  auto event = c.args.string("event");
  if (!event) {
    c.reply(fail(event.error()));
    return;
  }
  auto payload = c.args.optional_any("payload");
  if (!payload) {
    c.reply(fail(payload.error()));
    return;
  }
  auto err = c.shell.emit_all(event.value(), payload.value());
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
  } else if (!page_opens_link(c.w, url.value())) {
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
      {"window|start_dragging", [](OperationCall& c) { c.reply(start_window_drag(c.w)); }},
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
       [](OperationCall& c) { file_dialog(c.shell, c.w, false, c.args, std::move(c.reply)); }},
      {"dialog|save",
       [](OperationCall& c) { file_dialog(c.shell, c.w, true, c.args, std::move(c.reply)); }},
      {"dialog|message", [](OperationCall& c) { message_dialog(c.w, c.args, std::move(c.reply)); }},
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

void run_shell_operation(GtkShell& shell, WindowRecord& w, const std::string& op, const json& args,
                         const platform::AccessDecision& decision, Reply reply) {
  const std::string_view area = std::string_view(op).substr(0, op.find('|'));
  // The areas every shell has; the plugins' areas (shell.areas) only when
  // registered.
  static const std::set<std::string, std::less<>> kCoreAreas = {"app", "event", "path", "window"};
  const bool known_area = kCoreAreas.count(area) != 0 || shell.areas.count(std::string(area)) != 0;
  if (!known_area) {
    reply(fail(commands::unknown_command_text(op)));
  } else if (area == "path") {
    reply(answer_of(shell::path_operation(op, args, known_folder)));
  } else if (const auto it = operations().find(op); it != operations().end()) {
    const commands::ArgumentReader reader(op, args);
    OperationCall call{shell, w, op, reader, decision, reply};
    it->second(call);
  } else {
    reply(fail(commands::unknown_command_text(op)));
  }
}

}  // namespace qm::gtk
