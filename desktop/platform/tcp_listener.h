// A TCP listener on the loopback address: bind, accept with a deadline, wait
// for any of the accepted connections, and read and write on them. Every call
// blocks its thread; the core runs them on a thread of their own.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qm::platform {

using Deadline = std::chrono::steady_clock::time_point;

// One accepted connection; closed when destroyed.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Waits until `deadline` for data and reads what has arrived, at most
  // `buffer.size()` bytes. Zero means the peer closed its side. Fails with a
  // text on a socket error or when the deadline passes first.
  virtual Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) = 0;
  // Writes all of `data`, failing when the deadline passes first.
  virtual Status write_all(std::string_view data, Deadline deadline) = 0;
  // Ends the connection gracefully: stops sending, discards what the peer
  // still sends until it closes or the deadline passes, and closes, so that
  // an answer already written reaches a peer that has not read everything.
  virtual void finish(Deadline deadline) = 0;
  // Stops sending (the peer sees the end of what was written) at once; the
  // connection stays open for reading until it is destroyed.
  virtual void stop_sending() = 0;
};

// What `TcpListenSocket::wait_any` found ready.
struct TcpReadiness {
  bool acceptable = false;            // a connection waits to be accepted
  std::vector<std::size_t> readable;  // indexes of connections with data, their end or an error
};

// A bound, listening socket; the port is freed when it is destroyed.
class TcpListenSocket {
 public:
  virtual ~TcpListenSocket() = default;
  virtual std::uint16_t port() const = 0;
  // The next connection, or nullptr when the deadline passes first. Fails
  // with the system's text when accepting fails.
  virtual Result<std::unique_ptr<TcpConnection>> accept(Deadline deadline) = 0;
  // Waits until `deadline` for a connection to accept (only when
  // `with_accept`) or for one of `connections` (all accepted here) to have
  // something to read, so that one thread serves many connections side by
  // side. Nothing ready means the deadline passed. Fails with the system's text.
  virtual Result<TcpReadiness> wait_any(std::span<TcpConnection* const> connections,
                                        bool with_accept, Deadline deadline) = 0;
  // Makes the `accept` or `wait_any` under way on another thread, and every
  // later one, fail with kInterruptedText. Safe from any thread, any number
  // of times, while the socket lives.
  virtual void interrupt() = 0;
};

// What `accept` and `wait_any` fail with once the socket is interrupted.
inline constexpr const char* kInterruptedText = "The listener was interrupted";

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // Binds 127.0.0.1:`port` (address reuse on, so a port that an ended
  // listener left in TIME_WAIT can be bound again at once) and listens.
  // Port 0 takes a free port. Fails with the system's text.
  virtual Result<std::unique_ptr<TcpListenSocket>> listen_loopback(std::uint16_t port) = 0;
};

}  // namespace qm::platform
