#include "platform/linux/spawner_thread.h"

#include "platform/linux/pipe_ends.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: the process environment

namespace qm::platform::posix {
namespace {

[[noreturn]] void fail_in_child(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Forks and execs the child. Gives its pid, or the negated errno of what
// failed (in the child too: it reports through a close-on-exec pipe). Only
// calls that are safe after a fork in a program with threads run in the
// child, which ends in execve or _exit and so never closes what it holds.
int fork_child(const ForkPlan& plan, pid_t parent, int open_limit) {
  PipeEnds report;
  if (const int e = open_pipe(report); e != 0) return -e;
  char* argv[] = {const_cast<char*>(plan.program), nullptr};  // NOLINT
  const pid_t pid = ::fork();
  if (pid < 0) return -errno;
  if (pid == 0) {
    // Killed when the forking thread ends, that is with the program; a
    // program that ended before this line leaves the child to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // Out of the way of 0 to 3 first, so that no move overwrites another.
    const int rep = ::fcntl(report.write.get(), F_DUPFD_CLOEXEC, 10);
    if (rep < 0) ::_exit(127);
    const int moved[3] = {::fcntl(plan.in_read, F_DUPFD_CLOEXEC, 10),
                          ::fcntl(plan.out_write, F_DUPFD_CLOEXEC, 10),
                          ::fcntl(plan.err_write, F_DUPFD_CLOEXEC, 10)};
    for (int target = 0; target < 3; ++target) {
      if (moved[target] < 0 || ::dup2(moved[target], target) < 0) fail_in_child(rep, errno);
    }
    if (::dup2(rep, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) fail_in_child(rep, errno);
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
      for (int fd = 4; fd < open_limit; ++fd) ::close(fd);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, argv, environ);
    fail_in_child(3, errno);
  }
  report.write.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  report.read.reset();
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -(child_error != 0 ? child_error : ECHILD);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists once this returns
  return pid;
}

class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // lives until the process ends
    return *spawner;
  }

  // The pid, or a negated errno.
  int fork(const ForkPlan& plan) {
    std::packaged_task<int()> job([&plan, this] { return fork_child(plan, parent_, open_limit_); });
    std::future<int> done = job.get_future();
    {
      std::lock_guard lk(mu_);
      if (!started_) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error& e) {
          return -(e.code().value() != 0 ? e.code().value() : EAGAIN);
        }
        started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  Spawner() : parent_(::getpid()) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      open_limit_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }
  }

  void serve() {
    for (;;) {
      std::packaged_task<int()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const pid_t parent_;
  int open_limit_ = 65536;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<int()>> jobs_;
  bool started_ = false;
};

}  // namespace

int fork_on_spawner(const ForkPlan& plan) { return Spawner::instance().fork(plan); }

}  // namespace qm::platform::posix
