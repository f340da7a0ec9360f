// An HTTP client over TLS 1.2 and 1.3 with server certificates verified,
// HTTP/1.1 and HTTP/2, a connection pool shared by every request of one
// client, and the proxy settings of the environment. `send` blocks its
// thread; the core runs it on a thread of its own.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace qm::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty, or when the method is POST
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  std::string body;          // the body's bytes as they came
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole answer, whatever its status. Fails
  // with the client's description when the address is not usable, the server
  // cannot be reached, the connection or TLS fails, a header name or value
  // holds characters a header may not carry, or the body cannot be read.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace qm::platform
