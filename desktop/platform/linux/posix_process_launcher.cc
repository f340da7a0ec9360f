// Child processes: pipes, reader threads, a wait thread. The child leads a
// process group of its own, so that a kill also ends the processes it
// started, and inherits no descriptor beyond its three pipes. No child
// outlives the program: it is forked from a thread that lives as long as the
// program and asks to be killed when that thread ends (spawner_thread.h), the
// program ends its children as it quits, a terminating signal kills their
// groups first (terminating_signals.h), and a guardian in each child's group
// kills that group once the program is gone, however it ended
// (group_guardian.h).
#include "platform/linux/posix_process_launcher.h"

#include "platform/linux/exit_waiter.h"
#include "platform/linux/group_guardian.h"
#include "platform/linux/output_reader.h"
#include "platform/linux/pipe_ends.h"
#include "platform/linux/process_state.h"
#include "platform/linux/spawner_thread.h"
#include "platform/linux/stdin_writer.h"
#include "platform/linux/system_error_text.h"
#include "platform/linux/terminating_signals.h"
#include "platform/linux/unique_fd.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace qm::platform {
namespace posix {
namespace {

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
  PosixChild(std::shared_ptr<ProcessState> st, unique_fd stdin_fd)
      : st_(std::move(st)),
        writer_(std::make_unique<StdinWriter>(std::move(stdin_fd), st_->exit_seen_read.get())) {}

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

  // Every descriptor is owned here until it is handed on: the child's ends
  // close once the fork is done, the rest as a failure returns.
  Result<SpawnedChild> spawn(const SidecarCommand& command, ErrorOutput error_output) override {
    PipeEnds in, out, err, exit_seen;
    for (PipeEnds* p : {&in, &out, &err, &exit_seen}) {
      if (const int e = open_pipe(*p); e != 0) {
        return Error{"failed to create a pipe: " + system_error_text(e)};
      }
    }

    const std::string program = command.program.string();
    const int rc =
        fork_on_spawner({program.c_str(), in.read.get(), out.write.get(), err.write.get()});
    const pid_t pid = rc > 0 ? rc : -1;

    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc <= 0) return Error{"failed to start " + program + ": " + system_error_text(-rc)};
    remember_group(pid);
    for (const unique_fd* fd : {&out.read, &err.read}) {
      ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    }

    auto st =
        std::make_shared<ProcessState>(pid, std::move(exit_seen.read), std::move(exit_seen.write));
    st->lifeline = start_guardian(pid);
    st->error_output = std::move(error_output);
    try {
      std::thread(wait_for_exit, st).detach();
    } catch (const std::system_error& e) {
      forget_group(pid);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return Error{std::string("failed to start a thread: ") + e.what()};
    }
    for (auto [fd, kind] : {std::pair{&out.read, ProcessEvent::Kind::output},
                            std::pair{&err.read, ProcessEvent::Kind::error_output}}) {
      try {
        // The thread takes the read end; a thread that fails to start
        // closes it.
        std::thread(read_output, st, std::move(*fd), kind).detach();
      } catch (const std::system_error& e) {
        // Nobody will receive: the threads that run drop their events, and
        // the wait thread reaps the process once it has ended.
        st->channel.close_receiver();
        st->signal_kill();
        in.write.reset();
        out.read.reset();
        err.read.reset();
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
      spawned.child = std::make_unique<PosixChild>(st, std::move(in.write));  // takes the pipe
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
