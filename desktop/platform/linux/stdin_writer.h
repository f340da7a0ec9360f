// Writes to a child's standard input without blocking a runtime thread: what
// the pipe takes at once is written on the caller's thread, and the rest on a
// thread of its own, which waits while the pipe is full. Writes are done in
// the order asked. Closing hands the pipe to the thread, which closes it once
// the writes asked before are done.
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"
#include "platform/linux/completion.h"
#include "platform/linux/unique_fd.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace qm::platform::posix {

class StdinWriter {
 public:
  // Takes the pipe's write end `fd`. `ended_fd`, when given,
  // becomes readable once the child has ended: a write still waiting on a
  // full pipe then fails, although a process that the child left behind may
  // hold the pipe open. The writer keeps a copy of it.
  explicit StdinWriter(unique_fd fd, int ended_fd = -1);
  ~StdinWriter();  // closes the pipe (after pending writes)
  StdinWriter(const StdinWriter&) = delete;
  StdinWriter& operator=(const StdinWriter&) = delete;

  runtime::Task<Status> write(std::string bytes);

 private:
  struct Job {
    std::string bytes;
    Completion<Status> done;
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool closing = false;
    bool busy = false;  // the thread is writing a job
    unique_fd fd;
    unique_fd ended_fd;
  };
  static void run(std::shared_ptr<Shared> s);

  std::shared_ptr<Shared> shared_;
};

// Writes all of `bytes` to `fd` (blocking or not), or gives the system's
// error text; gives up while waiting once `ended_fd` (when not -1) is readable.
Status write_all(int fd, const std::string& bytes, int ended_fd = -1);

}  // namespace qm::platform::posix
