// The HTTP client over libcurl.
#pragma once

#include "platform/http_client.h"
#include "platform/linux/proxy_environment.h"

#include <chrono>
#include <memory>
#include <string>

namespace qm::platform {

struct CurlHttpOptions {
  // A PEM file of certificate authorities to trust besides the system's.
  std::string extra_ca_file;
  // Where the proxy variables are read; unset means the process environment.
  EnvironmentLookup environment;
  // A request fails when its connection (TLS and proxy included) is not up
  // within `connect_limit`, or when it moves fewer than `stall_bytes` bytes a
  // second for `stall_limit`: a server that stops answering frees its thread.
  std::chrono::seconds connect_limit{30};
  std::chrono::seconds stall_limit{30};
  long stall_bytes = 1;
};

std::shared_ptr<HttpClient> make_curl_http_client(CurlHttpOptions options = {});

}  // namespace qm::platform
