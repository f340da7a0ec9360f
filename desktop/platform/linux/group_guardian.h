// The guardian of a child's process group: a process outside the program that
// joins the group and waits on a pipe whose only write end the program holds
// (close-on-exec, and closed in every child). When the program ends, however
// it ends (also by a signal that cannot be caught, or the out-of-memory
// killer), the pipe reads its end, and the guardian kills the whole group,
// itself with it. Being in the group, it keeps the group's id from being
// reused while it waits; a kill of the group ends it too. It is forked twice,
// so that the system, not the program, reaps it.
#pragma once

#include "platform/linux/unique_fd.h"

#include <sys/types.h>

namespace qm::platform::posix {

// Starts the guardian of `group`. Gives the pipe's write end, which the
// program keeps while the group runs, or an empty one when the guardian could
// not be started (the child then dies with the program, but what it started
// in its group may not).
unique_fd start_guardian(pid_t group);

}  // namespace qm::platform::posix
