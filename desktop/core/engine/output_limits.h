// Limits on what the bridge accepts from the engine's standard output.
#pragma once

#include <cstddef>

namespace qm::engine {

// The longest output line, line feed included. The largest real line is the
// reply to an attachment preview: the whole attachment in base64 on one
// line, 4/3 of its size. 512 MiB takes a 384 MiB attachment, far beyond what
// a mail system sends or a web view shows as a preview, while a line that
// never ends stops well short of exhausting the memory of a desktop machine.
inline constexpr std::size_t kMaxLineBytes = std::size_t{512} << 20;

// The deepest nesting of arrays and objects in a reply. Replies are records
// a few levels deep; the limit keeps every later walk of the value (the
// shell writes it out as script text) shallow.
inline constexpr std::size_t kMaxReplyDepth = 512;

}  // namespace qm::engine
