#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qm::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int bound_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ClientExchange talk_to(std::uint16_t port, const std::vector<std::string>& chunks,
                       bool close_after_sending, std::chrono::milliseconds connect_wait) {
  ClientExchange out;
  const auto give_up = std::chrono::steady_clock::now() + connect_wait;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return out;
    auto addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    fd = -1;
    if (std::chrono::steady_clock::now() >= give_up) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.connected = true;
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::string& c = chunks[i];
    std::size_t sent = 0;
    while (sent < c.size()) {
      ssize_t n = ::send(fd, c.data() + sent, c.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  if (close_after_sending) ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

HeldConnection::HeldConnection(std::uint16_t port, const std::string& first) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  auto addr = loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (!first.empty() && ::send(fd_, first.data(), first.size(), MSG_NOSIGNAL) !=
                             static_cast<ssize_t>(first.size()))) {
    ::close(fd_);
    fd_ = -1;
  }
}

HeldConnection::~HeldConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HeldConnection::received() {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = fd_ < 0 ? 0 : ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

std::uint16_t free_loopback_port() {
  int fd = bound_socket(0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool can_bind(std::uint16_t port) {
  int fd = bound_socket(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace qm::testing
