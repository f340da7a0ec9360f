#include "platform/linux/tcp_listener_posix.h"

#include "platform/linux/system_error_text.h"
#include "platform/linux/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {
namespace {

using posix::errno_description;
using posix::unique_fd;

// Milliseconds left until `deadline` for poll(), at least 0.
int poll_timeout(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Round up so that a poll never wakes just before the deadline.
  auto ms = left.count() + 1;
  if (ms <= 0) return 0;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Waits for `events` on `fd`. 1: ready, 0: deadline passed, -1: error (errno).
int wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int timeout = poll_timeout(deadline);
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return 1;
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// Descriptors that sockets of the listener leave to the rest of the program
// (the window shell, the web views and the engine's pipes): a listener or a
// connection that would take one of them is refused, so that no number of
// sign-in listeners can starve the program of descriptors.
constexpr rlim_t kReservedDescriptors = 256;

// Whether descriptor `fd`, just made, lies in the reserve. A new descriptor
// is the lowest free one, so every number below it is in use.
bool in_reserve(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const rlim_t reserve = std::min(kReservedDescriptors, limit.rlim_cur / 4);
  return static_cast<rlim_t>(fd) + reserve >= limit.rlim_cur;
}

class PosixConnection final : public TcpConnection {
 public:
  explicit PosixConnection(unique_fd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
    if (!fd_) return Error{"The connection is closed"};
    for (;;) {
      int w = wait_for(fd_.get(), POLLIN, deadline);
      if (w == 0) return Error{"Timed out waiting for the client to send its request"};
      if (w < 0) return Error{errno_description(errno)};
      ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Error{errno_description(errno)};
    }
  }

  Status write_all(std::string_view data, Deadline deadline) override {
    if (!fd_) return Error{"The connection is closed"};
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Error{errno_description(errno)};
      int w = wait_for(fd_.get(), POLLOUT, deadline);
      if (w == 0) return Error{"Timed out writing to the client"};
      if (w < 0) return Error{errno_description(errno)};
    }
    return ok_status();
  }

  void finish(Deadline deadline) override {
    if (!fd_) return;
    ::shutdown(fd_.get(), SHUT_WR);
    // Closing with unread data would reset the connection and could throw
    // away the answer in the peer's stack, so read until the peer closes.
    char sink[4096];
    std::size_t drained = 0;
    while (drained < 256 * 1024) {
      auto n = read_some(sink, deadline);
      if (!n || n.value() == 0) break;
      drained += n.value();
    }
    fd_.reset();
  }

  void stop_sending() override {
    if (fd_) ::shutdown(fd_.get(), SHUT_WR);
  }

  int fd() const { return fd_.get(); }

 private:
  unique_fd fd_;
};

class PosixListenSocket final : public TcpListenSocket {
 public:
  PosixListenSocket(unique_fd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<TcpConnection>> accept(Deadline deadline) override {
    for (;;) {
      auto ready = wait_any({}, true, deadline);
      if (!ready) return Error{ready.error()};
      if (!ready.value().acceptable) return std::unique_ptr<TcpConnection>();
      unique_fd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // Turned away (closed as `c` goes): the client sees its connection
      // closed, and the listener waits for the next.
      if (c && in_reserve(c.get())) continue;
      if (c) return std::unique_ptr<TcpConnection>(std::make_unique<PosixConnection>(std::move(c)));
      // A connection that went away between poll and accept, or a signal.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO)
        continue;
      return Error{"Failed to accept a connection: " + errno_description(errno)};
    }
  }

  Result<TcpReadiness> wait_any(std::span<TcpConnection* const> connections, bool with_accept,
                                Deadline deadline) override {
    std::vector<pollfd> fds;
    fds.reserve(connections.size() + 1);
    for (TcpConnection* c : connections) {
      auto* own = dynamic_cast<PosixConnection*>(c);
      if (own == nullptr) return Error{"A connection of another listener cannot be waited for"};
      // A closed connection is never ready; poll skips negative descriptors.
      fds.push_back(pollfd{own->fd(), POLLIN, 0});
    }
    // The listening socket is polled also without `with_accept`: an
    // interruption shows on it.
    fds.push_back(pollfd{fd_.get(), static_cast<short>(with_accept ? POLLIN : 0), 0});
    for (;;) {
      if (interrupted_.load()) return Error{kInterruptedText};
      const int n = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{errno_description(errno)};
      if (interrupted_.load()) return Error{kInterruptedText};
      TcpReadiness ready;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (fds[i].revents != 0) ready.readable.push_back(i);
      }
      ready.acceptable = with_accept && fds[connections.size()].revents != 0;
      if (n > 0 || std::chrono::steady_clock::now() >= deadline) return ready;
    }
  }

  // Shutting a listening socket down stops it listening and wakes every
  // poll on it (Linux); the descriptor stays this object's until destroyed.
  void interrupt() override {
    interrupted_.store(true);
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  unique_fd fd_;
  std::uint16_t port_;
  std::atomic<bool> interrupted_{false};
};

class PosixTcpListener final : public TcpListener {
 public:
  Result<std::unique_ptr<TcpListenSocket>> listen_loopback(std::uint16_t port) override {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Error{"Cannot open a socket for " + where + ": " + errno_description(errno)};
    if (in_reserve(fd.get()))
      return Error{"Cannot open a socket for " + where + ": " + errno_description(EMFILE)};
    int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
      return Error{"Cannot set address reuse on " + where + ": " + errno_description(errno)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      return Error{"Cannot bind " + where + ": " + errno_description(errno)};
    if (::listen(fd.get(), 16) != 0)
      return Error{"Cannot listen on " + where + ": " + errno_description(errno)};
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
      return Error{"Cannot read the address of " + where + ": " + errno_description(errno)};
    return std::unique_ptr<TcpListenSocket>(
        std::make_unique<PosixListenSocket>(std::move(fd), ntohs(bound.sin_port)));
  }
};

}  // namespace

std::shared_ptr<TcpListener> make_posix_tcp_listener() {
  return std::make_shared<PosixTcpListener>();
}

}  // namespace qm::platform
