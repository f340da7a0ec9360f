// Child processes: pipes, reader threads, a wait thread. The child leads a
// process group of its own, so that a kill also ends the processes it
// started, and inherits no descriptor beyond its three pipes. No child
// outlives the program: it is forked from a thread that lives as long as the
// program and asks to be killed when that thread ends, the program ends its
// children as it quits, a terminating signal kills their groups first, and a
// guardian in each child's group kills that group once the program is gone,
// however it ended.
#include "platform/linux/posix_process_launcher.h"

#include "platform/linux/process_event_channel.h"
#include "platform/linux/stdin_writer.h"
#include "platform/linux/system_error_text.h"
#include "platform/linux/unique_fd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: the process environment

namespace qm::platform {
namespace posix {
namespace {

// The process groups of the children that run, for a terminating signal's
// handler (which may only read them and call kill).
constexpr std::size_t kGroupSlots = 64;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};

void remember_group(pid_t pid) {
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
  // More children than slots: the others still die with the forking thread.
}

void forget_group(pid_t pid) {
  for (auto& slot : g_groups) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void kill_remembered_groups() {
  for (auto& slot : g_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
}

// SIGTERM, SIGINT, SIGHUP: the children's groups are killed, then the signal
// does what it would have done (the handler is reset as it is entered).
void on_terminating_signal(int sig) {
  const int saved = errno;
  kill_remembered_groups();
  ::raise(sig);
  errno = saved;
}

void catch_terminating_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = on_terminating_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

// What the reader, wait and writer threads and the handles share of one child.
struct ProcessState {
  ProcessState(pid_t p, int wake_read, int wake_write)
      : pid(p), channel(3), exit_seen_read(wake_read), exit_seen_write(wake_write) {}
  ~ProcessState() {
    ::close(exit_seen_read);
    ::close(exit_seen_write);
  }
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  pid_t pid;                    // also the id of its process group
  ProcessEventChannel channel;  // senders: two readers and the wait thread
  // The write end of the group's guardian's pipe (see start_guardian).
  unique_fd lifeline;
  // Takes standard error in place of the channel, when set.
  std::function<void(std::vector<std::uint8_t>)> error_output;

  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;  // the process has ended (its zombie may still wait)
  bool reaped = false;  // its exit status has been collected
  int readers_left = 2;
  // Readable once the process has ended: the readers then take what the
  // pipes hold and stop, whoever else still holds the pipes open.
  int exit_seen_read;
  int exit_seen_write;

  // Sends SIGKILL to the process group unless the process has been reaped.
  // The zombie is reaped only under `mu`; until then it keeps its id, and
  // so the group's, from being reused.
  void signal_kill() {
    std::lock_guard lk(mu);
    if (!reaped) ::kill(-pid, SIGKILL);
  }
};

// Reads `fd` (non-blocking) until its end, or until the process has ended
// and the pipe is empty: what a process writes is in the pipe before it
// ends, and a pipe that another process holds open would never end. Waits
// in poll() for data or the end of the process; a read that does not fill
// the buffer has emptied the pipe, so each piece costs one poll and one read.
void read_pipe(const std::shared_ptr<ProcessState>& st, int fd, ProcessEvent::Kind kind) {
  std::vector<std::uint8_t> buf(64 * 1024);
  bool receiving = true;
  bool more = false;  // the last read filled the buffer: read again at once
  for (;;) {
    if (!more) {
      pollfd p[2] = {{fd, POLLIN, 0}, {st->exit_seen_read, POLLIN, 0}};
      int rc;
      while ((rc = ::poll(p, 2, -1)) < 0 && errno == EINTR) {
      }
      // Ended, and nothing left to read (a hang-up reads as the end below).
      if (rc > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && (p[1].revents & POLLIN)) {
        break;
      }
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    more = n == static_cast<ssize_t>(buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      if (receiving) {
        ProcessEvent e;
        e.kind = ProcessEvent::Kind::error;
        e.text = "failed to read from the child process: " + system_error_text(errno);
        st->channel.send(std::move(e));
      }
      break;
    }
    if (n == 0) break;
    if (kind == ProcessEvent::Kind::error_output && st->error_output) {
      st->error_output(std::vector<std::uint8_t>(buf.begin(), buf.begin() + n));
      continue;
    }
    if (!receiving) continue;  // nobody listens any more: drop the output
    ProcessEvent e;
    e.kind = kind;
    e.bytes.assign(buf.begin(), buf.begin() + n);
    receiving = st->channel.send(std::move(e));
  }
  ::close(fd);
  {
    std::lock_guard lk(st->mu);
    --st->readers_left;
    st->cv.notify_all();
  }
  st->channel.sender_done();
}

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
  while (::write(st->exit_seen_write, &seen, 1) < 0 && errno == EINTR) {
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

class PosixEvents final : public ProcessEvents {
 public:
  explicit PosixEvents(std::shared_ptr<ProcessState> st) : st_(std::move(st)) {}
  ~PosixEvents() override { st_->channel.close_receiver(); }
  runtime::Task<ProcessEvent> next() override { return st_->channel.receive(); }
  std::optional<ProcessEvent> ready_output() override { return st_->channel.take_ready_output(); }
  void end_stream() noexcept override {
    try {
      st_->channel.cut(ProcessEvent{});
    } catch (...) {
      // Only an allocation can fail here; the stream then ends with the process.
    }
  }

 private:
  std::shared_ptr<ProcessState> st_;
};

ProcessEvent killed_event() {
  ProcessEvent e;
  e.kind = ProcessEvent::Kind::terminated;
  e.signal = SIGKILL;
  return e;
}

// Ends the process group and the event stream at once: the receiver gets
// the termination next, whatever output the pipes still hold.
void stop_process(ProcessState& st) noexcept {
  st.signal_kill();
  try {
    st.channel.cut(killed_event());
  } catch (...) {
    // Only an allocation can fail here; the stream then ends with the process.
  }
}

class PosixStopper final : public ChildHandle::Stopper {
 public:
  explicit PosixStopper(std::weak_ptr<ProcessState> st) : st_(std::move(st)) {}
  void stop() noexcept override {
    if (auto st = st_.lock()) stop_process(*st);
  }

 private:
  std::weak_ptr<ProcessState> st_;
};

class PosixChild final : public ChildHandle {
 public:
  PosixChild(std::shared_ptr<ProcessState> st, int stdin_fd)
      : st_(std::move(st)), writer_(std::make_unique<StdinWriter>(stdin_fd, st_->exit_seen_read)) {}

  runtime::Task<Status> write(std::string bytes) override {
    return writer_->write(std::move(bytes));
  }
  std::shared_ptr<Stopper> stopper() override { return std::make_shared<PosixStopper>(st_); }
  bool ended() override {
    std::lock_guard lk(st_->mu);
    return st_->exited;
  }

 protected:
  Status kill_process() override {
    stop_process(*st_);
    {
      std::unique_lock lk(st_->mu);
      st_->cv.wait(lk, [&] { return st_->reaped; });
    }
    writer_.reset();  // closes standard input
    return ok_status();
  }

 private:
  std::shared_ptr<ProcessState> st_;
  std::unique_ptr<StdinWriter> writer_;
};

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What a forked child needs; all of it prepared before the fork.
struct ForkPlan {
  const char* program;
  int in_read;
  int out_write;
  int err_write;
};

[[noreturn]] void fail_in_child(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Forks and execs the child. Gives its pid, or the negated errno of what
// failed (in the child too: it reports through a close-on-exec pipe). Only
// calls that are safe after a fork in a program with threads run in the child.
int fork_child(const ForkPlan& plan, pid_t parent, int open_limit) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -errno;
  char* argv[] = {const_cast<char*>(plan.program), nullptr};  // NOLINT
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -e;
  }
  if (pid == 0) {
    // Killed when the forking thread ends, that is with the program; a
    // program that ended before this line leaves the child to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // Out of the way of 0 to 3 first, so that no move overwrites another.
    const int rep = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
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
  ::close(report[1]);
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -(child_error != 0 ? child_error : ECHILD);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists once this returns
  return pid;
}

// Starts the guardian of the process group `group`: a process outside the
// program that joins the group and waits on a pipe whose only write end the
// program holds (close-on-exec, and closed in every child). When the program
// ends, however it ends (also by a signal that cannot be caught, or the
// out-of-memory killer), the pipe reads its end, and the guardian kills the
// whole group, itself with it. Being in the group, it keeps the group's id
// from being reused while it waits; a kill of the group ends it too. It is
// forked twice, so that the system, not the program, reaps it. Gives the
// write end, or an empty one when it could not be started (the engine then
// dies with the program, but what it started in its group may not).
unique_fd start_guardian(pid_t group) {
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return {};
  unique_fd read_end(lifeline[0]);
  unique_fd write_end(lifeline[1]);
  const pid_t middle = ::fork();
  if (middle < 0) return {};
  if (middle == 0) {
    // Only calls that are safe after a fork in a program with threads.
    if (::fork() != 0) ::_exit(0);
    if (::setpgid(0, group) != 0) ::_exit(0);
    if (::dup2(lifeline[0], 0) < 0) ::_exit(0);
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
  return write_end;
}

// The one thread that forks the children. It is never ended, so that the
// children's death signal, which follows the thread that forked them, comes
// only when the program ends.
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

int fork_on_spawner(const ForkPlan& plan) { return Spawner::instance().fork(plan); }

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  explicit PosixProcessLauncher(std::optional<std::filesystem::path> folder)
      : folder_(std::move(folder)) {}

  Result<SidecarCommand> sidecar(std::string_view name) override {
    std::filesystem::path folder;
    if (folder_) {
      folder = *folder_;
    } else {
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return Error{"failed to find the program's folder: " + ec.message()};
      folder = self.parent_path();
    }
    return SidecarCommand{folder / std::string(name)};
  }

  Result<SpawnedChild> spawn(const SidecarCommand& command, ErrorOutput error_output) override {
    Pipe in, out, err, exit_seen;
    for (Pipe* p : {&in, &out, &err, &exit_seen}) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        int e = errno;
        for (Pipe* q : {&in, &out, &err, &exit_seen}) {
          close_fd(q->read);
          close_fd(q->write);
        }
        return Error{"failed to create a pipe: " + system_error_text(e)};
      }
      p->read = fds[0];
      p->write = fds[1];
    }

    const std::string program = command.program.string();
    const int rc = fork_on_spawner({program.c_str(), in.read, out.write, err.write});
    const pid_t pid = rc > 0 ? rc : -1;

    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc <= 0) {
      for (int* fd : {&in.write, &out.read, &err.read, &exit_seen.read, &exit_seen.write}) {
        close_fd(*fd);
      }
      return Error{"failed to start " + program + ": " + system_error_text(-rc)};
    }
    remember_group(pid);
    for (int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto st = std::make_shared<ProcessState>(pid, exit_seen.read, exit_seen.write);
    st->lifeline = start_guardian(pid);
    st->error_output = std::move(error_output);
    try {
      std::thread(wait_for_exit, st).detach();
    } catch (const std::system_error& e) {
      forget_group(pid);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      close_fd(in.write);
      close_fd(out.read);
      close_fd(err.read);
      return Error{std::string("failed to start a thread: ") + e.what()};
    }
    for (auto [fd, kind] : {std::pair{&out.read, ProcessEvent::Kind::output},
                            std::pair{&err.read, ProcessEvent::Kind::error_output}}) {
      try {
        std::thread(read_pipe, st, *fd, kind).detach();
        *fd = -1;
      } catch (const std::system_error& e) {
        // Nobody will receive: the threads that run drop their events, and
        // the wait thread reaps the process once it has ended.
        st->channel.close_receiver();
        st->signal_kill();
        close_fd(in.write);
        close_fd(out.read);
        close_fd(err.read);
        {
          std::lock_guard lk(st->mu);
          st->readers_left -= kind == ProcessEvent::Kind::output ? 2 : 1;
          st->cv.notify_all();
        }
        return Error{std::string("failed to start a thread: ") + e.what()};
      }
    }

    {
      std::lock_guard lk(live_mu_);
      std::erase_if(live_, [](const std::weak_ptr<ProcessState>& w) { return w.expired(); });
      live_.push_back(st);
    }
    SpawnedChild spawned;
    spawned.events = std::make_unique<PosixEvents>(st);
    try {
      spawned.child = std::make_unique<PosixChild>(st, in.write);  // takes the pipe
    } catch (const std::system_error& e) {
      st->signal_kill();
      return Error{std::string("failed to start a thread: ") + e.what()};
    }
    return spawned;
  }

  void end_all() noexcept override {
    std::vector<std::shared_ptr<ProcessState>> running;
    try {
      std::lock_guard lk(live_mu_);
      for (const auto& w : live_) {
        if (auto st = w.lock()) running.push_back(std::move(st));
      }
      live_.clear();
    } catch (...) {
      kill_remembered_groups();
      return;
    }
    for (const auto& st : running) stop_process(*st);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (const auto& st : running) {
      std::unique_lock lk(st->mu);
      st->cv.wait_until(lk, until, [&] { return st->reaped; });
    }
  }

 private:
  std::optional<std::filesystem::path> folder_;
  std::mutex live_mu_;
  std::vector<std::weak_ptr<ProcessState>> live_;
};

}  // namespace
}  // namespace posix

std::shared_ptr<ProcessLauncher> make_posix_process_launcher(
    std::optional<std::filesystem::path> folder) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] {
    std::signal(SIGPIPE, SIG_IGN);
    posix::catch_terminating_signals();
  });
  return std::make_shared<posix::PosixProcessLauncher>(std::move(folder));
}

}  // namespace qm::platform
