#include "platform/linux/output_reader.h"

#include "platform/linux/system_error_text.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace qm::platform::posix {

// Waits in poll() for data or the end of the process; a read that does not
// fill the buffer has emptied the pipe, so each piece costs one poll and one
// read.
void read_output(const std::shared_ptr<ProcessState>& st, unique_fd fd, ProcessEvent::Kind kind) {
  std::vector<std::uint8_t> buf(64 * 1024);
  bool receiving = true;
  bool more = false;  // the last read filled the buffer: read again at once
  for (;;) {
    if (!more) {
      pollfd p[2] = {{fd.get(), POLLIN, 0}, {st->exit_seen_read.get(), POLLIN, 0}};
      int rc;
      while ((rc = ::poll(p, 2, -1)) < 0 && errno == EINTR) {
      }
      // Ended, and nothing left to read (a hang-up reads as the end below).
      if (rc > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && (p[1].revents & POLLIN)) {
        break;
      }
    }
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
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
  fd.reset();
  {
    std::lock_guard lk(st->mu);
    --st->readers_left;
    st->cv.notify_all();
  }
  st->channel.sender_done();
}

}  // namespace qm::platform::posix
