#include "platform/linux/gtk/shell_builder.h"

#include "platform/linux/gtk/gtk_shell.h"

namespace qm::gtk {

ShellBuilder::ShellBuilder() : shell_(std::make_shared<GtkShell>()) {}
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::manage(std::shared_ptr<engine::AppState> state) {
  shell_->handle.state = std::move(state);
  return *this;
}

ShellBuilder& ShellBuilder::plugin(Plugin p) {
  switch (p) {
    case Plugin::file_access:
      shell_->areas.insert("fs");
      break;
    case Plugin::dialogs:
      shell_->areas.insert("dialog");
      break;
    case Plugin::child_processes:
      shell_->areas.insert("process");
      break;
    case Plugin::opener:
      shell_->areas.insert("opener");
      break;
  }
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  shell_->setup_hook = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  shell_->command_handler = std::move(handler);
  return *this;
}

AppHandle& ShellBuilder::handle() { return shell_->handle; }

Status ShellBuilder::run(platform::ShellConfig config) { return shell_->run(std::move(config)); }

}  // namespace qm::gtk
