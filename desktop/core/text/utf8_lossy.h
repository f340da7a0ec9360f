// Turning bytes from outside (names as the system lists them, the engine's
// output) into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

// `bytes` as valid UTF-8: each ill-formed part (a maximal subpart of a
// sequence that cannot be completed) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace qm::text
