#include "fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace qm::testing {
namespace {

using json = nlohmann::json;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> form_fields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos)
      out[url_decode(pair.substr(0, eq))] = url_decode(pair.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

// base64url(SHA-256(verifier)) without padding, as S256 asks.
std::string s256(const std::string& verifier) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  const int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
  std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FakeProvider::Context::~Context() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx)); }

FakeProvider::FakeProvider(const std::string& cert_file, const std::string& key_file,
                           std::string email)
    : context_{SSL_CTX_new(TLS_server_method())}, email_(std::move(email)) {
  auto* ctx = static_cast<SSL_CTX*>(context_.ctx);
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the provider certificate");
  }
}

std::string FakeProvider::token_for(const std::string& authorize_path) {
  return authorize_path.find("/common/") == 0 ? "EwB-ms-access-" + std::to_string(getpid()) + "-Zq"
                                              : "ya29.g-access-" + std::to_string(getpid()) + "-Wk";
}

std::vector<FakeProvider::Call> FakeProvider::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

int FakeProvider::verified_exchanges() const {
  std::lock_guard lk(mu_);
  return verified_;
}

std::string FakeProvider::answer(const std::string& method, const std::string& target,
                                 const std::map<std::string, std::string>& headers,
                                 const std::string& body, int& status) {
  const std::size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const auto query = form_fields(q == std::string::npos ? "" : target.substr(q + 1));
  const std::string cors =
      "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: content-type\r\n";
  auto reply = [&](int code, const std::string& extra, const std::string& text) {
    status = code;
    return "HTTP/1.1 " + std::to_string(code) + " X\r\n" + cors + extra +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\n\r\n" + text;
  };
  std::lock_guard lk(mu_);
  if (method == "OPTIONS") return reply(204, "Access-Control-Allow-Methods: POST, GET\r\n", "");
  if (method == "GET" && (path == "/o/oauth2/v2/auth" || path == "/common/oauth2/v2.0/authorize")) {
    auto get = [&](const char* k) {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    };
    if (get("code_challenge_method") != "S256" || get("code_challenge").empty() ||
        get("state").empty() || get("redirect_uri").rfind("http://127.0.0.1:", 0) != 0) {
      return reply(400, "", R"({"error":"invalid_request"})");
    }
    const std::string code = "code-" + std::to_string(next_code_++);
    grants_[code] = {get("code_challenge"), path};
    return reply(
        302,
        "Location: " + get("redirect_uri") + "/?code=" + code + "&state=" + get("state") + "\r\n",
        "{}");
  }
  if (method == "POST" && (path == "/token" || path == "/common/oauth2/v2.0/token")) {
    const auto f = form_fields(body);
    auto code = f.find("code");
    auto verifier = f.find("code_verifier");
    auto grant = code == f.end() ? grants_.end() : grants_.find(code->second);
    if (grant == grants_.end() || verifier == f.end() ||
        s256(verifier->second) != grant->second.challenge) {
      return reply(400, "", R"({"error":"invalid_grant","error_description":"bad verifier"})");
    }
    const std::string token = token_for(grant->second.authorize_path);
    grants_.erase(grant);  // a code is good once
    ++verified_;
    return reply(
        200, "",
        json{{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump());
  }
  if (method == "GET" && (path == "/oauth2/v2/userinfo" || path == "/v1.0/me")) {
    auto auth = headers.find("authorization");
    const bool google = path == "/oauth2/v2/userinfo";
    const std::string want = "Bearer " + token_for(google ? "/o/" : "/common/");
    if (auth == headers.end() || auth->second != want) return reply(401, "", "{}");
    return reply(200, "",
                 google ? json{{"email", email_}}.dump()
                        : json{{"userPrincipalName", email_}, {"mail", nullptr}}.dump());
  }
  return reply(404, "", "{}");
}

void FakeProvider::serve_tls(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_.ctx));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    auto more = [&] {
      char chunk[4096];
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (bool open = true; open;) {
      std::size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos && (open = more())) {
      }
      if (!open) break;
      const std::string head = buf.substr(0, head_end);
      buf.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string line = head.substr(0, line_end);
      const std::size_t sp1 = line.find(' ');
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      std::map<std::string, std::string> headers;
      for (std::size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
        pos += 2;
        std::size_t e = head.find("\r\n", pos);
        const std::string h = head.substr(pos, e == std::string::npos ? e : e - pos);
        const std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
          std::string v = h.substr(colon + 1);
          v.erase(0, v.find_first_not_of(' '));
          headers[lower(h.substr(0, colon))] = v;
        }
        pos = e;
      }
      const std::size_t length =
          headers.count("content-length") ? std::stoul(headers["content-length"]) : 0;
      while (buf.size() < length && (open = more())) {
      }
      if (!open) break;
      const std::string body = buf.substr(0, length);
      buf.erase(0, length);
      const std::string method = line.substr(0, sp1);
      const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      int status = 0;
      const std::string out = answer(method, target, headers, body, status);
      {
        std::lock_guard lk(mu_);
        calls_.push_back({headers["host"], method, target.substr(0, target.find('?')), status});
      }
      open = write_all(ssl, out);
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

void FakeProvider::serve_proxy(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  if (head.rfind("CONNECT ", 0) != 0) {
    const char no[] = "HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n";
    send_all(fd, no, sizeof no - 1);
    return;
  }
  const int up = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(tls_.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (up >= 0) ::close(up);
    return;
  }
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (send_all(fd, ok, sizeof ok - 1)) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    char chunk[16384];
    for (;;) {
      if (::poll(fds, 2, 30000) <= 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
        done = n <= 0 || !send_all(fds[1 - i].fd, chunk, static_cast<std::size_t>(n));
      }
      if (done) break;
    }
  }
  ::close(up);
}

}  // namespace qm::testing
