// The system's description of an errno value: the one way the program makes
// it, safe on any thread.
#pragma once

#include <string>

namespace qm::platform::posix {

// For example "Broken pipe".
std::string errno_description(int error_number);

// The description with the number, for example "Broken pipe (os error 32)".
std::string system_error_text(int error_number);

}  // namespace qm::platform::posix
