// The program's command access policy: which of the window shell's own
// operations a page may call, and the limits on their arguments. Compiled in
// as resolved tables; the shell applies them.
#pragma once

#include "platform/access_policy.h"

namespace qm::config {

using platform::AccessDecision;
using platform::AccessPolicy;
using platform::ContentKind;
using platform::GrantEntry;
using platform::ScopeLists;

// The program's policy: every operation of the shell granted to window
// `main` for local content, nothing to any other window.
AccessPolicy build_access_policy();

}  // namespace qm::config
