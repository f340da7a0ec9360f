// A tiny HTTPS/1.1 server on 127.0.0.1 with an ephemeral port: it records
// every request and answers each with the canned response of the moment.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "loopback_server.h"

namespace qm::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header named `name` (any case), "" when none.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "application/json; charset=utf-8";
  std::string body = "{}";
};

class TlsTestServer {
 public:
  TlsTestServer(const std::string& cert_file, const std::string& key_file);
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
  void respond_with(CannedResponse response);
  std::vector<RecordedRequest> requests() const;
  int connections() const { return server_.connections(); }

 private:
  // The context with the test certificate; throws when it cannot be made.
  static void* make_context(const std::string& cert_file, const std::string& key_file);
  void serve(int fd);

  // Owns the SSL_CTX; declared before server_, so it outlives the handlers.
  struct Context {
    explicit Context(void* c) : ctx(c) {}
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    void* ctx;
  };

  Context context_;
  mutable std::mutex mu_;
  CannedResponse response_;
  std::vector<RecordedRequest> requests_;
  LoopbackServer server_{[this](int fd) { serve(fd); }};  // last: stops first
};

}  // namespace qm::testing
