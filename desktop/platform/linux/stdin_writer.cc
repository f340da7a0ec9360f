#include "platform/linux/stdin_writer.h"

#include "platform/linux/system_error_text.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qm::platform::posix {
namespace {

constexpr char kEndedText[] = "the child process has ended";
// How long a broken pipe waits for the child's end (see write_all).
constexpr int kEndAfterBrokenPipeMs = 1000;

// Writes what the pipe takes now, without waiting; gives the system's error
// number, or 0 (`done` tells how far it got).
int write_some(int fd, const std::string& bytes, size_t& done) {
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Status write_all(int fd, const std::string& bytes, int ended_fd) {
  size_t done = 0;
  for (;;) {
    int err = write_some(fd, bytes, done);
    if (err == 0) return ok_status();
    if (err == EPIPE && ended_fd >= 0) {
      // The child closes its end as it exits, a moment before it counts as
      // ended: wait that moment, so that the caller can tell an ended child
      // from one that closed its input and runs on.
      pollfd p{ended_fd, POLLIN, 0};
      int rc;
      while ((rc = ::poll(&p, 1, kEndAfterBrokenPipeMs)) < 0 && errno == EINTR) {
      }
      if (rc > 0 && (p.revents & POLLIN) != 0) return Error{kEndedText};
    }
    if (err != EAGAIN && err != EWOULDBLOCK) return Error{system_error_text(err)};
    // The pipe is full: wait until the reader takes some, or is gone (then
    // the next write fails with a broken pipe), or the child has ended.
    pollfd p[2] = {{fd, POLLOUT, 0}, {ended_fd, POLLIN, 0}};
    while (::poll(p, ended_fd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0 && (p[1].revents & POLLIN) != 0) {
      return Error{kEndedText};
    }
  }
}

StdinWriter::StdinWriter(unique_fd fd, int ended_fd) : shared_(std::make_shared<Shared>()) {
  // Non-blocking, so that a write that fits in the pipe completes at once on
  // the caller's thread; only the rest waits on the writer thread.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  shared_->fd = std::move(fd);
  if (ended_fd >= 0) shared_->ended_fd.reset(::fcntl(ended_fd, F_DUPFD_CLOEXEC, 0));
  // A thread that fails to start throws, and both descriptors close with
  // `shared_`.
  std::thread(run, shared_).detach();
}

StdinWriter::~StdinWriter() {
  std::lock_guard lk(shared_->mu);
  shared_->closing = true;
  shared_->cv.notify_all();
}

runtime::Task<Status> StdinWriter::write(std::string bytes) {
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->jobs.empty() && !shared_->busy) {
      size_t done = 0;
      int err = write_some(shared_->fd.get(), bytes, done);
      if (err == 0) co_return ok_status();
      // A broken pipe goes to the thread as well, which waits there for the
      // child's end (see write_all).
      if (err != EAGAIN && err != EWOULDBLOCK && err != EPIPE) {
        co_return Error{system_error_text(err)};
      }
      bytes.erase(0, done);
    }
  }
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Status)>(
      [this, &bytes](auto handler) {
        std::lock_guard lk(shared_->mu);
        shared_->jobs.push_back(Job{std::move(bytes), Completion<Status>(std::move(handler))});
        shared_->cv.notify_all();
      },
      asio::use_awaitable);
}

void StdinWriter::run(std::shared_ptr<Shared> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    s->cv.wait(lk, [&] { return s->closing || !s->jobs.empty(); });
    if (s->jobs.empty()) break;
    Job job = std::move(s->jobs.front());
    s->jobs.pop_front();
    s->busy = true;
    lk.unlock();
    Status st = write_all(s->fd.get(), job.bytes, s->ended_fd.get());
    job.done.complete(std::move(st));
    lk.lock();
    s->busy = false;
  }
  s->fd.reset();
  s->ended_fd.reset();
}

}  // namespace qm::platform::posix
