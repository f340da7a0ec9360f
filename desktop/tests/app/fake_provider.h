// A fake OAuth 2.0 provider for the sign-in flows of the real program: one
// HTTPS server with the certificate of the mail services' host names, and an
// HTTP proxy in front of it that tunnels every CONNECT to it. It answers
//   GET  /o/oauth2/v2/auth, /common/oauth2/v2.0/authorize
//        with a redirect to redirect_uri carrying a fresh code and `state`;
//   POST /token, /common/oauth2/v2.0/token
//        with an access token when code_verifier matches the code's S256
//        code_challenge, else 400 invalid_grant;
//   GET  /oauth2/v2/userinfo, /v1.0/me
//        with the profile when the bearer token is one it issued, else 401.
#pragma once

#include "loopback_server.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm::testing {

class FakeProvider {
 public:
  struct Call {
    std::string host;  // the Host header
    std::string method;
    std::string path;  // without the query
    int status = 0;
  };

  FakeProvider(const std::string& cert_file, const std::string& key_file, std::string email);
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()); }
  // The access token issued for a code of this authorize path.
  static std::string token_for(const std::string& authorize_path);
  std::vector<Call> calls() const;
  // How many token requests carried a verifier that matched.
  int verified_exchanges() const;

 private:
  struct Grant {
    std::string challenge;
    std::string authorize_path;
  };
  std::string answer(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers, const std::string& body,
                     int& status);
  void serve_tls(int fd);
  void serve_proxy(int fd);

  // Owns the SSL_CTX; declared first, so it outlives the servers' handlers.
  struct Context {
    void* ctx;
    ~Context();
  };
  Context context_;
  std::string email_;
  mutable std::mutex mu_;
  std::map<std::string, Grant> grants_;
  std::vector<Call> calls_;
  int verified_ = 0;
  int next_code_ = 1;
  LoopbackServer tls_{[this](int fd) { serve_tls(fd); }};
  LoopbackServer proxy_{[this](int fd) { serve_proxy(fd); }};  // last: stops first
};

}  // namespace qm::testing
