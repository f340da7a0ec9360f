// The shell's dialogs: the file dialogs (open, save, a folder) and the
// message dialog, each answering its call when it closes.
#include "platform/linux/gtk/shell_dialogs.h"

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/shell/suggested_name.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::gtk {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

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
  call->reply(commands::Answer::success(result));
  g_object_unref(call->chooser);
  delete call;
}

// The file types a dialog offers: each filter's name and the extensions it
// matches ("*" for any).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

Result<std::vector<FileFilter>> file_filters(const commands::ArgumentReader& args) {
  auto items = args.optional_maps("filters");
  if (!items) return Error{items.error()};
  std::vector<FileFilter> filters;
  for (const auto& item : items.value()) {
    auto name = item.optional_string("name");
    if (!name) return Error{name.error()};
    auto extensions = item.optional_strings("extensions");
    if (!extensions) return Error{extensions.error()};
    filters.push_back(
        {name.value().value_or(""), extensions.value().value_or(std::vector<std::string>{})});
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      const std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // Case-blind matching of the extension, as on the product's platform.
      std::string upper = pattern;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, upper.c_str());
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

// What a file dialog is asked for, read before anything is shown: an
// argument of the wrong type refuses the call.
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

Result<DialogOptions> dialog_options(const commands::ArgumentReader& args) {
  auto directory = args.optional_bool("directory");
  if (!directory) return Error{directory.error()};
  auto multiple = args.optional_bool("multiple");
  if (!multiple) return Error{multiple.error()};
  auto title = args.optional_string("title");
  if (!title) return Error{title.error()};
  auto default_path = args.optional_string("defaultPath");
  if (!default_path) return Error{default_path.error()};
  auto filters = file_filters(args);
  if (!filters) return Error{filters.error()};
  return DialogOptions{directory.value().value_or(false), multiple.value().value_or(false),
                       std::move(title).value(), std::move(default_path).value(),
                       std::move(filters).value()};
}

}  // namespace

void file_dialog(GtkShell& shell, WindowRecord& w, bool save, const commands::ArgumentReader& args,
                 Reply reply) {
  auto options = dialog_options(args);
  if (!options) {
    reply(commands::Answer::failure(options.error()));
    return;
  }
  const DialogOptions& o = options.value();
  const bool folder = !save && o.directory;
  const bool multiple = !save && o.multiple;
  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = o.title.value_or(save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_current_folder(fc, save_dialog_folder(shell).c_str());
  }
  add_filters(fc, o.filters);
  if (const auto& suggested = o.default_path) {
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

void message_dialog(WindowRecord& w, const commands::ArgumentReader& args, Reply reply) {
  auto text = args.optional_string("message");
  auto title = args.optional_string("title");
  if (!text || !title) {
    reply(commands::Answer::failure(!text ? text.error() : title.error()));
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_OK, "%s", text.value().value_or("").c_str());
  if (title.value()) gtk_window_set_title(GTK_WINDOW(dialog), title.value()->c_str());
  auto* r = new Reply(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        (*static_cast<Reply*>(data))(commands::Answer::success(true));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      r, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace qm::gtk
