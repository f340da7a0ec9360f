// The sign-in listeners this program has waiting, one per port. The browser
// sign-ins redirect to fixed ports, so a sign-in that the page gave up (the
// user pressed Cancel) would hold its port until its time limit and fail
// every new sign-in before then. A new sign-in on a port that an earlier one
// of this program still holds ends the earlier one and takes the port once
// it is free; a port held by any other program still fails to bind.
#pragma once

#include "platform/tcp_listener.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qm::signin {

class PortClaims {
 public:
  class Claim;

  // Ends the listener that holds `port` (if any) and waits until it has let
  // the port go, at most `limit`; from then on `port` is the new claim's.
  std::unique_ptr<Claim> take(std::uint16_t port,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The claims of this process: ports are the machine's, not a caller's.
  static PortClaims& of_process();

 private:
  struct Holder {
    std::uint64_t id = 0;
    platform::TcpListenSocket* socket = nullptr;  // once bound
    bool superseded = false;
  };
  void hold(std::uint16_t port, std::uint64_t id, platform::TcpListenSocket* socket);
  bool superseded(std::uint16_t port, std::uint64_t id);
  void release(std::uint16_t port, std::uint64_t id,
               std::unique_ptr<platform::TcpListenSocket> socket);

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::uint16_t, Holder> holders_;
  std::uint64_t next_id_ = 0;
};

// A port taken for one listener; the socket it holds is closed and the
// port let go when it is destroyed.
class PortClaims::Claim {
 public:
  Claim(PortClaims& claims, std::uint16_t port, std::uint64_t id)
      : claims_(claims), port_(port), id_(id) {}
  ~Claim() { claims_.release(port_, id_, std::move(socket_)); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Keeps the bound socket, interrupted when a later sign-in takes the port
  // (at once if one already has).
  platform::TcpListenSocket& hold(std::unique_ptr<platform::TcpListenSocket> socket) {
    socket_ = std::move(socket);
    claims_.hold(port_, id_, socket_.get());
    return *socket_;
  }
  // Whether a later sign-in has taken the port.
  bool superseded() { return claims_.superseded(port_, id_); }

 private:
  PortClaims& claims_;
  std::uint16_t port_;
  std::uint64_t id_;
  std::unique_ptr<platform::TcpListenSocket> socket_;
};

}  // namespace qm::signin
