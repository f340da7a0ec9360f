// A raw TCP client on 127.0.0.1 for driving the sign-in listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::testing {

struct ClientExchange {
  bool connected = false;
  std::string answer;  // everything the server sent until it closed
};

// Connects to 127.0.0.1:`port` (retrying while nothing listens yet, up to
// `connect_wait`), sends each chunk with a short pause between them, closes
// its sending side when `close_after_sending`, and reads until the server
// closes. With no chunks and no close it just waits for the server.
ClientExchange talk_to(std::uint16_t port, const std::vector<std::string>& chunks,
                       bool close_after_sending = false,
                       std::chrono::milliseconds connect_wait = std::chrono::seconds(20));

// A connection to 127.0.0.1:`port` that sends `first` (possibly nothing) and
// then stays open, silent, until it is destroyed: a browser's pre-connect,
// or a local process that never finishes its request.
class HeldConnection {
 public:
  explicit HeldConnection(std::uint16_t port, const std::string& first = {});
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  // What the server has sent so far, without waiting for more.
  std::string received();

 private:
  int fd_ = -1;
};

// A free loopback port: bound once and released again.
std::uint16_t free_loopback_port();

// Whether 127.0.0.1:`port` can be bound (with address reuse) right now.
bool can_bind(std::uint16_t port);

}  // namespace qm::testing
