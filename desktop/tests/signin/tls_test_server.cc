#include "tls_test_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <stdexcept>

namespace qm::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool read_more(SSL* ssl, std::string& buf) {
  char chunk[4096];
  int n = SSL_read(ssl, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return true;
  return false;
}

void* TlsTestServer::make_context(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load the test certificate");
  }
  return ctx;
}

TlsTestServer::Context::~Context() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx)); }

TlsTestServer::TlsTestServer(const std::string& cert_file, const std::string& key_file)
    : context_(make_context(cert_file, key_file)) {}

void TlsTestServer::respond_with(CannedResponse response) {
  std::lock_guard lk(mu_);
  response_ = std::move(response);
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void TlsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_.ctx));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    for (;;) {
      std::size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(ssl, buf)) goto done;
      RecordedRequest req;
      {
        std::string head = buf.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          std::size_t e = head.find("\r\n", pos);
          if (e == std::string::npos) e = head.size();
          std::string h = head.substr(pos, e - pos);
          std::size_t colon = h.find(':');
          std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          req.headers.emplace_back(h.substr(0, colon), value);
          pos = e + 2;
        }
      }
      buf.erase(0, head_end + 4);
      std::size_t length = 0;
      if (req.has_header("Content-Length")) length = std::stoul(req.header("Content-Length"));
      while (buf.size() < length)
        if (!read_more(ssl, buf)) goto done;
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      CannedResponse r;
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
        r = response_;
      }
      std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
      if (!r.content_type.empty()) answer += "Content-Type: " + r.content_type + "\r\n";
      answer += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
      if (!write_all(ssl, answer)) break;
    }
  }
done:
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace qm::testing
