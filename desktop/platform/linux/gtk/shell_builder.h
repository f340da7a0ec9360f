// The GTK 3 + WebKitGTK window shell: the application builder that the
// program's run function fills (state, plugins, setup hook, command handler)
// and then runs with the application configuration.
#pragma once

#include "base/result.h"
#include "core/app.h"
#include "core/commands/invocation.h"
#include "platform/shell_config.h"

#include <functional>
#include <memory>
#include <vector>

namespace qm::gtk {

// The plugins of the shell. Each brings a group of operations that pages
// may call (subject to the access policy).
enum class Plugin { file_access, dialogs, child_processes, opener };

// Handled: the call is answered by the handler or a task it started.
using CommandHandler = std::function<bool(commands::Invocation)>;
// Called once on the event-loop thread after the windows have been created.
using SetupHook = std::function<void(AppHandle)>;

class GtkShell;

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  // Registers the application state; one instance for the program's life.
  ShellBuilder& manage(std::shared_ptr<engine::AppState> state);
  // Registers a plugin with its default settings.
  ShellBuilder& plugin(Plugin p);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);

  // The application handle under construction: the services that commands
  // reach (runtime, child processes, opener, ...). The shell fills `shell`.
  AppHandle& handle();

  // The shell that `run` drives (tests attach their observers to it).
  std::shared_ptr<GtkShell> shell() const { return shell_; }

  // Builds the application from the configuration and runs the window event
  // loop on this thread. Returns when the last window has closed, or with
  // an error when the application cannot be built or started.
  Status run(platform::ShellConfig config);

 private:
  std::shared_ptr<GtkShell> shell_;
};

}  // namespace qm::gtk
