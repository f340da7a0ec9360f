#include "test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

struct CertificateFolder {
  fs::path dir;
  TestCertificates certs;
  ~CertificateFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

void run(const std::string& command) {
  std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
}

void issue(const fs::path& dir, const std::string& name, const std::string& san) {
  const std::string d = dir.string() + "/";
  write(dir / (name + ".ext"),
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
            san + "\n");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + name +
      ".key -out " + d + name + ".csr -subj /CN=" + name);
  run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
      "ca.key -CAcreateserial -days 2 -out " + d + name + ".pem -extfile " + d + name + ".ext");
}

CertificateFolder make() {
  CertificateFolder f;
  std::string templ = (fs::temp_directory_path() / "qm-signin-certs-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  f.dir = templ;
  const std::string d = f.dir.string() + "/";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
      "ca.key -out " + d + "ca.pem -days 2 -subj /CN=Signin-Test-CA" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  issue(f.dir, "server", "IP:127.0.0.1");
  issue(f.dir, "wrong", "DNS:wrong-name.invalid");
  std::string names;
  for (const char* host : kProviderHosts)
    names += std::string(names.empty() ? "" : ",") + "DNS:" + host;
  issue(f.dir, "provider", names);
  f.certs = {d + "ca.pem",    d + "server.pem",   d + "server.key",  d + "wrong.pem",
             d + "wrong.key", d + "provider.pem", d + "provider.key"};
  return f;
}

}  // namespace

const TestCertificates& test_certificates() {
  static CertificateFolder folder = make();
  return folder.certs;
}

}  // namespace qm::testing
