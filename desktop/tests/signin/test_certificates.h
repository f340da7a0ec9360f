// Throw-away certificates for the loopback HTTPS peers, made at test time
// with the openssl command.
#pragma once

#include <string>

namespace qm::testing {

struct TestCertificates {
  std::string ca_file;      // the test authority, to trust in the client
  std::string server_cert;  // for 127.0.0.1, issued by the test authority
  std::string server_key;
  std::string wrong_name_cert;  // issued by the test authority for another name
  std::string wrong_name_key;
  // For the mail services' own host names (kProviderHosts), issued by the
  // test authority: the fake sign-in provider reached through a proxy.
  std::string provider_cert;
  std::string provider_key;
};

inline constexpr const char* kProviderHosts[] = {"accounts.google.com", "oauth2.googleapis.com",
                                                 "www.googleapis.com", "login.microsoftonline.com",
                                                 "graph.microsoft.com"};

// Made once per test program in a temporary folder that is removed at exit.
// Throws when the openssl command fails.
const TestCertificates& test_certificates();

}  // namespace qm::testing
