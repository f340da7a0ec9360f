// The libcurl client's time limits against a loopback server that accepts a
// connection and then never answers.
#include "loopback_server.h"
#include "platform/linux/http_client_curl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

namespace qm::platform {
namespace {

TEST(CurlHttpLimits, AServerThatStopsAnsweringFailsTheRequest) {
  // Takes the request, then sends nothing until the client gives up.
  testing::LoopbackServer silent([](int fd) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  CurlHttpOptions options;
  options.environment = [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  options.stall_limit = std::chrono::seconds(1);
  auto client = make_curl_http_client(options);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/token";
  auto started = std::chrono::steady_clock::now();
  auto answer = client->send(request);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("too slow"), std::string::npos) << answer.error();
  // Well before the server's own 20 s read limit would end the connection.
  EXPECT_LT(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace qm::platform
