#include "platform/linux/group_guardian.h"

#include "platform/linux/pipe_ends.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::platform::posix {

unique_fd start_guardian(pid_t group) {
  PipeEnds lifeline;
  if (open_pipe(lifeline) != 0) return {};
  const pid_t middle = ::fork();
  if (middle < 0) return {};
  if (middle == 0) {
    // Only calls that are safe after a fork in a program with threads; the
    // process ends in _exit, never closing what it holds.
    if (::fork() != 0) ::_exit(0);
    if (::setpgid(0, group) != 0) ::_exit(0);
    if (::dup2(lifeline.read.get(), 0) < 0) ::_exit(0);
    if (::syscall(SYS_close_range, 1U, ~0U, 0U) != 0) {
      for (int fd = 1; fd < 1024; ++fd) ::close(fd);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    char byte;
    while (::read(0, &byte, 1) < 0 && errno == EINTR) {
    }
    ::kill(-group, SIGKILL);
    ::_exit(0);
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::move(lifeline.write);
}

}  // namespace qm::platform::posix
