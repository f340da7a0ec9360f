#include "recording_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::testing {
namespace {

bool send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void relay(int a, int b) {
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, 20000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? a : b;
      int to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!send_all(to, std::string(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

std::vector<std::string> RecordingProxy::request_lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

void RecordingProxy::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
  }
  const std::string connect_prefix = "CONNECT 127.0.0.1:";
  if (line.rfind(connect_prefix, 0) == 0) {
    auto port = static_cast<std::uint16_t>(std::stoi(line.substr(connect_prefix.size())));
    int upstream = connect_loopback(port);
    if (upstream >= 0) {
      send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      relay(fd, upstream);
      ::close(upstream);
    } else {
      send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    }
  } else if (line.rfind("CONNECT ", 0) == 0) {
    send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  } else {
    send_all(fd,
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
             "Connection: close\r\n\r\nproxied");
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace qm::testing
