// What the reader, wait and writer threads and the handles share of one
// child, and the kill that ends it.
#pragma once

#include "platform/child_process.h"
#include "platform/linux/process_event_channel.h"
#include "platform/linux/unique_fd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/types.h>

namespace qm::platform::posix {

struct ProcessState {
  // `seen_read` and `seen_write`: the two ends of the exit-seen pipe.
  ProcessState(pid_t p, unique_fd seen_read, unique_fd seen_write);

  pid_t pid;                    // also the id of its process group
  ProcessEventChannel channel;  // senders: two readers and the wait thread
  // The write end of the group's guardian's pipe (see group_guardian.h).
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
  unique_fd exit_seen_read;
  unique_fd exit_seen_write;

  // Sends SIGKILL to the process group unless the process has been reaped.
  // The zombie is reaped only under `mu`; until then it keeps its id, and
  // so the group's, from being reused.
  void signal_kill();
};

// Ends the process group and the event stream at once: the receiver gets
// the termination (by SIGKILL) next, whatever output the pipes still hold.
void stop_process(ProcessState& st) noexcept;

}  // namespace qm::platform::posix
