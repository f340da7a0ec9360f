#include "platform/linux/terminating_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace qm::platform::posix {
namespace {

// Read by a terminating signal's handler, which may only read them and call
// kill.
constexpr std::size_t kGroupSlots = 64;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};

// The handler is reset as it is entered, so the signal raised again does what
// it would have done.
void on_terminating_signal(int sig) {
  const int saved = errno;
  kill_remembered_groups();
  ::raise(sig);
  errno = saved;
}

}  // namespace

void remember_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
  // More children than slots: the others still die with the forking thread.
}

void forget_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void kill_remembered_groups() {
  for (auto& slot : g_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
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

}  // namespace qm::platform::posix
