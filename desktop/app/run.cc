#include "app/run.h"

#include "app/config/app_context.h"
#include "app/config_thread.h"
#include "base/runtime/runtime.h"
#include "core/commands/arguments.h"
#include "core/commands/dispatcher.h"
#include "core/engine/app_state.h"
#include "core/engine/bridge.h"
#include "platform/linux/credential_store_secret.h"
#include "platform/linux/folder_probe_posix.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/shell_builder.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/posix_process_launcher.h"
#include "platform/linux/tcp_listener_posix.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qm::app {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::cout.flush();
  std::cerr << text << std::endl;
  std::exit(101);
}

// The command handler: the dispatcher, and the rejection of unknown names.
bool handle_command(commands::Invocation inv) {
  const std::string name = inv.name;
  auto answer = inv.answer;
  if (!commands::dispatch_command(std::move(inv))) {
    answer(commands::Answer::failure(commands::unknown_command_text(name)));
  }
  return true;
}

}  // namespace

void setup_app(AppHandle app) {
  auto runtime = app.runtime;
  if (runtime) runtime->spawn(engine::launch_engine_on_startup(std::move(app)));
}

void run_with(const std::function<void(gtk::GtkShell&)>& before_loop,
              const std::function<void(AppHandle&)>& adjust_services) {
  gtk::ShellBuilder builder;
  builder.manage(std::make_shared<engine::AppState>());
  builder.plugin(gtk::Plugin::file_access)
      .plugin(gtk::Plugin::dialogs)
      .plugin(gtk::Plugin::child_processes)
      .plugin(gtk::Plugin::opener);
  AppHandle& services = builder.handle();
  services.runtime = std::make_shared<runtime::Runtime>();
  services.processes = platform::make_posix_process_launcher();
  services.opener = platform::make_xdg_opener();
  services.listener = platform::make_posix_tcp_listener();
  services.http = platform::make_curl_http_client();
  services.credentials = platform::make_secret_credential_store();
  services.folders = platform::make_posix_folder_probe();
  if (adjust_services) adjust_services(services);
  builder.setup(setup_app);
  builder.invoke_handler(handle_command);

  auto context = build_context_on_config_thread();
  if (!context) fatal(context.error());

  if (before_loop) before_loop(*builder.shell());
  Status ran = builder.run(config::shell_config(context.value()));
  // The engine goes with the program, as a kill ends it: a run it was doing
  // keeps its history and resumes after the next start.
  if (services.processes) services.processes->end_all();
  if (!ran) fatal("error while running the application: " + ran.error());
  std::cout.flush();
  std::fflush(stdout);
  // Tasks may still wait (a sign-in listener, an engine read): the process
  // ends without joining them.
  std::_Exit(0);
}

void run() { run_with({}); }

void program_entry() { run(); }

}  // namespace qm::app
