// The loopback listener that waits for the authorization redirect.
#pragma once

#include "base/result.h"
#include "platform/tcp_listener.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::signin {

struct ListenerLimits {
  // The whole wait; the port is freed when it has passed.
  std::chrono::milliseconds overall{std::chrono::seconds(180)};
  // How long one connection may take to send its request line.
  std::chrono::milliseconds per_connection{std::chrono::seconds(5)};
  // How many connections are served at once; more wait to be accepted.
  std::size_t simultaneous = 32;
};

// The most a request line may take, its CRLF included.
inline constexpr std::size_t kMaxRequestLine = 2048;

// Serves the connections on `socket` side by side on the calling thread, so
// that a slow or silent one holds up no other: answers every request that is
// not the redirect carrying `state` with "400 Bad Request", and ends with the
// redirect's code (answered with the success page `page`), the error of a
// refused sign-in, an accept failure or the end of the overall time limit.
// The request line ends at its LF, with or without a CR before it.
Result<std::string> wait_for_oauth_code(platform::TcpListenSocket& socket, std::string_view state,
                                        std::string_view page, const ListenerLimits& limits);

}  // namespace qm::signin
