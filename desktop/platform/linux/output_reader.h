// The thread body that reads one of a child's output pipes into its event
// channel (or, for standard error, into its error-output taker when set).
#pragma once

#include "platform/child_process.h"
#include "platform/linux/process_state.h"
#include "platform/linux/unique_fd.h"

#include <memory>

namespace qm::platform::posix {

// Reads `fd` (non-blocking) until its end, or until the process has ended
// and the pipe is empty: what a process writes is in the pipe before it
// ends, and a pipe that another process holds open would never end. Sends
// its pieces as `kind` events, or drops them once nobody receives; then
// closes `fd` and counts itself off `st->readers_left`.
void read_output(const std::shared_ptr<ProcessState>& st, unique_fd fd, ProcessEvent::Kind kind);

}  // namespace qm::platform::posix
