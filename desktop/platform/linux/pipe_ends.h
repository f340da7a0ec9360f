// Both ends of a pipe, each owned.
#pragma once

#include "platform/linux/unique_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace qm::platform::posix {

struct PipeEnds {
  unique_fd read;
  unique_fd write;
};

// Opens a pipe into `ends`, both ends close-on-exec. Gives 0, or the errno of
// the failure (then `ends` is left as it was).
inline int open_pipe(PipeEnds& ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  ends.read.reset(fds[0]);
  ends.write.reset(fds[1]);
  return 0;
}

}  // namespace qm::platform::posix
