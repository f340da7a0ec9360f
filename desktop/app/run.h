// The program's start-up: `program_entry` calls `run`, which registers the
// state, plugins, setup hook and command handler with the window shell,
// builds the configuration on its own thread and runs the event loop.
#pragma once

#include "core/app.h"

#include <functional>

namespace qm::gtk {
class GtkShell;
}

namespace qm::app {

// The executable's entry point: runs the program and never returns.
[[noreturn]] void program_entry();

// Runs the program; ends the process when the last window has closed, or
// with exit status 101 on a fatal start-up failure.
[[noreturn]] void run();

// The setup hook: starts the engine on the runtime and returns.
void setup_app(AppHandle app);

// `run` with a function that sees the shell before its event loop starts
// (the test build attaches its control hook here), and one that may replace
// the services before anything uses them (the test build's HTTP client).
[[noreturn]] void run_with(const std::function<void(gtk::GtkShell&)>& before_loop,
                           const std::function<void(AppHandle&)>& adjust_services = {});

}  // namespace qm::app
