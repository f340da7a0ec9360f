// A tiny HTTP proxy on 127.0.0.1 with an ephemeral port: it records the
// request line of every client, tunnels CONNECT to 127.0.0.1 targets only,
// and answers a plain request itself with "proxied".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace qm::testing {

class RecordingProxy {
 public:
  RecordingProxy() = default;
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> request_lines() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LoopbackServer server_{[this](int fd) { serve(fd); }};  // last: stops first
};

}  // namespace qm::testing
