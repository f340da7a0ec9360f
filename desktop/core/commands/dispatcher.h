// The command handler: every command call of a page that is not one of the
// window shell's own operations comes here.
#pragma once

#include "core/commands/invocation.h"

#include <string>
#include <string_view>

namespace qm::commands {

// Starts the named command as a task on `inv.app.runtime` and returns true;
// the task answers the call exactly once. Returns false, without answering,
// when the name is unknown. Runs on the event-loop thread and never waits.
bool dispatch_command(Invocation inv);

}  // namespace qm::commands
