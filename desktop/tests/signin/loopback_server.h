// The skeleton of the test servers on 127.0.0.1: a listening socket on an
// ephemeral port, an accepting thread, and a thread per connection that runs
// the server's own handler. Stopping wakes the acceptor, shuts every open
// connection down (so that handlers blocked in a read return) and joins all
// threads. A server that owns one declares it as its last member, so that it
// stops before the state its handler uses is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::testing {

class LoopbackServer {
 public:
  // serve(fd) handles one connection (reads time out after 20 s); the
  // server closes fd when it returns.
  explicit LoopbackServer(std::function<void(int fd)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void run(int fd);

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qm::testing
