// The process groups of the children that run, and what a terminating signal
// does with them: SIGTERM, SIGINT and SIGHUP kill every remembered group
// first, then do what they would have done.
#pragma once

#include <sys/types.h>

namespace qm::platform::posix {

// A group joins as its child starts and leaves before the child is reaped
// (after which its id may be reused). Safe on any thread.
void remember_group(pid_t group);
void forget_group(pid_t group);

// Sends SIGKILL to every remembered group; safe in a signal handler.
void kill_remembered_groups();

// Installs the handler for each of the three signals that has none of its own.
void catch_terminating_signals();

}  // namespace qm::platform::posix
