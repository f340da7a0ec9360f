// The HTTP client over libcurl.
#pragma once

#include "platform/http_client.h"
#include "platform/linux/proxy_environment.h"

#include <chrono>
#include <cstddef>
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
  // A request ends when it has taken `total_limit` in all, whatever the
  // server sends meanwhile, and an answer body longer than `max_body_bytes`
  // is refused; no real answer of a token or profile endpoint comes near.
  std::chrono::milliseconds total_limit{std::chrono::seconds(90)};
  std::size_t max_body_bytes = std::size_t{4} << 20;
};

// The failure texts of the two bounds.
std::string http_too_long_text(std::chrono::milliseconds limit);
std::string http_too_large_text(std::size_t limit);

std::shared_ptr<HttpClient> make_curl_http_client(CurlHttpOptions options = {});

}  // namespace qm::platform
