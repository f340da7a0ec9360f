// The thread body that waits for a child to end: it reaps the child (only
// under the state's lock, see ProcessState::signal_kill), makes the
// exit-seen pipe readable, and sends the termination once both output
// readers are done, so that it comes after every piece of output.
#pragma once

#include "platform/linux/process_state.h"

#include <memory>

namespace qm::platform::posix {

void wait_for_exit(const std::shared_ptr<ProcessState>& st);

}  // namespace qm::platform::posix
