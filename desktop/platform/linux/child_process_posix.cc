// Child processes with posix_spawn: pipes, reader threads, a wait thread.
// The child leads a process group of its own, so that a kill also ends the
// processes it started, and inherits no descriptor beyond its three pipes.
#include "platform/linux/posix_process_launcher.h"

#include "platform/linux/process_event_channel.h"
#include "platform/linux/stdin_writer.h"
#include "platform/linux/system_error_text.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: the process environment

namespace qm::platform {
namespace posix {
namespace {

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

  Result<SpawnedChild> spawn(const SidecarCommand& command) override {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // Descriptors that another thread opened without close-on-exec stay
    // behind as well.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string program = command.program.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};  // NOLINT
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) {
      for (int* fd : {&in.write, &out.read, &err.read, &exit_seen.read, &exit_seen.write}) {
        close_fd(*fd);
      }
      return Error{"failed to start " + program + ": " + system_error_text(rc)};
    }
    for (int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto st = std::make_shared<ProcessState>(pid, exit_seen.read, exit_seen.write);
    try {
      std::thread(wait_for_exit, st).detach();
    } catch (const std::system_error& e) {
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

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace
}  // namespace posix

std::shared_ptr<ProcessLauncher> make_posix_process_launcher(
    std::optional<std::filesystem::path> folder) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  return std::make_shared<posix::PosixProcessLauncher>(std::move(folder));
}

}  // namespace qm::platform
