#include "platform/linux/exit_waiter.h"

#include "platform/linux/system_error_text.h"
#include "platform/linux/terminating_signals.h"

#include <cerrno>
#include <utility>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::platform::posix {

void wait_for_exit(const std::shared_ptr<ProcessState>& st) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(st->pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  const int wait_errno = rc < 0 ? errno : 0;
  {
    std::lock_guard lk(st->mu);
    st->exited = true;
    // Before the reap, after which the group's id may be reused.
    forget_group(st->pid);
    if (rc == 0) {
      int status = 0;
      while (::waitpid(st->pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    st->reaped = true;
    st->cv.notify_all();
  }
  const char seen = 1;
  while (::write(st->exit_seen_write.get(), &seen, 1) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    ProcessEvent e;
    e.kind = ProcessEvent::Kind::error;
    e.text = "failed to wait for the child process: " + system_error_text(wait_errno);
    st->channel.send(std::move(e));
    st->channel.sender_done();
    return;
  }
  // Termination comes after every piece of output.
  {
    std::unique_lock lk(st->mu);
    st->cv.wait(lk, [&] { return st->readers_left <= 0; });
  }
  ProcessEvent e;
  e.kind = ProcessEvent::Kind::terminated;
  if (info.si_code == CLD_EXITED) {
    e.exit_code = info.si_status;
  } else {
    e.signal = info.si_status;
  }
  st->channel.send(std::move(e));
  st->channel.sender_done();
}

}  // namespace qm::platform::posix
