#include "platform/linux/process_state.h"

#include <csignal>
#include <utility>

namespace qm::platform::posix {
namespace {

ProcessEvent killed_event() {
  ProcessEvent e;
  e.kind = ProcessEvent::Kind::terminated;
  e.signal = SIGKILL;
  return e;
}

}  // namespace

ProcessState::ProcessState(pid_t p, unique_fd seen_read, unique_fd seen_write)
    : pid(p),
      channel(3),
      exit_seen_read(std::move(seen_read)),
      exit_seen_write(std::move(seen_write)) {}

void ProcessState::signal_kill() {
  std::lock_guard lk(mu);
  if (!reaped) ::kill(-pid, SIGKILL);
}

void stop_process(ProcessState& st) noexcept {
  st.signal_kill();
  try {
    st.channel.cut(killed_event());
  } catch (...) {
    // Only an allocation can fail here; the stream then ends with the process.
  }
}

}  // namespace qm::platform::posix
