// The libcurl client's limits of time and size against loopback servers that
// stop answering, answer slowly or answer too much.
#include "loopback_server.h"
#include "platform/linux/http_client_curl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>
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

// Reads the request's head, so that the client is waiting for the answer.
void read_head(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

CurlHttpOptions direct_options() {
  CurlHttpOptions options;
  options.environment = [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  return options;
}

// Two bytes a second never trip the stall limit; the total limit ends it.
TEST(CurlHttpLimits, AServerThatTricklesItsAnswerIsEndedAfterTheTotalLimit) {
  for (bool in_body : {false, true}) {
    SCOPED_TRACE(in_body ? "in the body" : "in the head");
    testing::LoopbackServer trickle([in_body](int fd) {
      read_head(fd);
      const std::string head = in_body ? "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nX-Slow: ";
      if (!send_text(fd, head)) return;
      const std::string drip = in_body ? "{}" : "ab";
      // For 20 s at most, so that a client without the limit fails too.
      for (int i = 0; i < 20 && send_text(fd, drip); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    });
    CurlHttpOptions options = direct_options();
    options.total_limit = std::chrono::milliseconds(1500);
    auto client = make_curl_http_client(options);
    HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(trickle.port()) + "/token";
    auto started = std::chrono::steady_clock::now();
    auto answer = client->send(request);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), http_too_long_text(std::chrono::milliseconds(1500)));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(CurlHttpLimits, ABodyPastTheBoundIsRefusedWithItsLengthGivenOrNot) {
  constexpr std::size_t kBound = 1 << 20;
  struct Case {
    const char* name;
    std::size_t size;
    bool announced;  // Content-Length given, or chunked
    bool accepted;
  };
  const Case cases[] = {
      {"at the bound, announced", kBound, true, true},
      {"at the bound, chunked", kBound, false, true},
      {"one past, announced", kBound + 1, true, false},
      {"one past, chunked", kBound + 1, false, false},
      // Far past the bound: the server would go on for 300 MB.
      {"300 MB chunked", std::size_t{300} << 20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackServer big([c](int fd) {
      read_head(fd);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      head += c.announced ? "Content-Length: " + std::to_string(c.size) + "\r\n\r\n"
                          : std::string("Transfer-Encoding: chunked\r\n\r\n");
      if (!send_text(fd, head)) return;
      const std::string piece(64 * 1024, 'a');
      for (std::size_t sent = 0; sent < c.size;) {
        const std::size_t n = std::min(piece.size(), c.size - sent);
        std::string out = piece.substr(0, n);
        if (!c.announced) {
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
          out = size_line + out + "\r\n";
        }
        if (!send_text(fd, out)) return;
        sent += n;
      }
      if (!c.announced) send_text(fd, "0\r\n\r\n");
    });
    CurlHttpOptions options = direct_options();
    options.max_body_bytes = kBound;
    auto client = make_curl_http_client(options);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(big.port()) + "/me";
    auto answer = client->send(request);
    if (c.accepted) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().body.size(), c.size);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), http_too_large_text(kBound));
    }
  }
}

}  // namespace
}  // namespace qm::platform
