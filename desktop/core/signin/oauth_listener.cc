#include "core/signin/oauth_listener.h"

#include "core/signin/redirect_request.h"
#include "core/signin/success_page.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::signin {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answer may take to be written, and how long the rest of the
// request (its headers) may take to be read and thrown away before closing.
constexpr std::chrono::seconds kAnswerTime{2};
constexpr std::chrono::milliseconds kWindDownTime{500};
// The most that is read and thrown away from one answered connection.
constexpr std::size_t kMaxDrained = 256 * 1024;

// One accepted connection: reading its request line, or answered and
// reading what is left of the request until the peer closes.
struct Client {
  std::unique_ptr<platform::TcpConnection> conn;
  Clock::time_point deadline;
  std::string received;
  bool answered = false;
  std::size_t drained = 0;
};

// Writes the refusal and stops sending; what the peer still sends is read
// and thrown away, so that closing does not reset the connection and throw
// away the answer in the peer's stack.
void refuse(Client& c) {
  // A failure to deliver the answer changes nothing for the listener.
  (void)c.conn->write_all(kRefusalAnswer, Clock::now() + kAnswerTime);
  c.conn->stop_sending();
  c.answered = true;
  c.deadline = Clock::now() + kWindDownTime;
}

// Answers the connection that ends the wait, and closes it gracefully.
void answer_last(platform::TcpConnection& conn, std::string_view text) {
  (void)conn.write_all(text, Clock::now() + kAnswerTime);
  conn.finish(Clock::now() + kWindDownTime);
}

// The request line received so far, without its line end; nothing while
// its LF has not arrived.
std::optional<std::string_view> request_line(const std::string& received) {
  const std::size_t lf = received.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  std::string_view line(received.data(), lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string time_out_text(const ListenerLimits& limits, std::uint16_t port) {
  const auto ms = limits.overall.count();
  const std::string span =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "No sign-in redirect arrived within " + span + "; the listener on port " +
         std::to_string(port) + " has stopped";
}

}  // namespace

Result<std::string> wait_for_oauth_code(platform::TcpListenSocket& socket, std::string_view state,
                                        std::string_view page, const ListenerLimits& limits) {
  const auto end = Clock::now() + limits.overall;
  const std::size_t most = std::max<std::size_t>(limits.simultaneous, 1);
  std::vector<Client> clients;
  std::vector<platform::TcpConnection*> waiting_on;
  std::array<char, kMaxRequestLine> buffer{};
  for (;;) {
    // Connections past their time: a request line that has not arrived is
    // refused, an answered connection is closed.
    const auto now = Clock::now();
    for (Client& c : clients) {
      if (now < c.deadline) continue;
      if (c.answered)
        c.conn.reset();
      else
        refuse(c);
    }
    std::erase_if(clients, [](const Client& c) { return !c.conn; });
    if (now >= end) return Error{time_out_text(limits, socket.port())};

    auto next = end;
    waiting_on.clear();
    for (const Client& c : clients) {
      next = std::min(next, c.deadline);
      waiting_on.push_back(c.conn.get());
    }
    auto ready = socket.wait_any(waiting_on, clients.size() < most, next);
    if (!ready) return Error{ready.error()};

    for (std::size_t i : ready.value().readable) {
      Client& c = clients[i];
      if (c.answered) {
        auto n = c.conn->read_some(buffer, Clock::now());
        if (!n || n.value() == 0 || (c.drained += n.value()) > kMaxDrained) c.conn.reset();
        continue;
      }
      auto room = std::span<char>(buffer.data(), kMaxRequestLine - c.received.size());
      auto n = c.conn->read_some(room, Clock::now());
      // Closed or failed before the end of its request line.
      if (!n || n.value() == 0) {
        refuse(c);
        continue;
      }
      c.received.append(buffer.data(), n.value());
      const std::optional<std::string_view> line = request_line(c.received);
      if (!line) {
        if (c.received.size() >= kMaxRequestLine) refuse(c);
        continue;
      }
      RedirectVerdict verdict = judge_redirect(*line, state);
      switch (verdict.kind) {
        case RedirectVerdict::Kind::code:
          answer_last(*c.conn, success_answer(page));
          return std::move(verdict.text);
        case RedirectVerdict::Kind::error:
          answer_last(*c.conn, kRefusalAnswer);
          return Error{std::move(verdict.text)};
        case RedirectVerdict::Kind::refuse:
          refuse(c);
          break;
      }
    }

    if (ready.value().acceptable) {
      auto accepted = socket.accept(Clock::now());
      if (!accepted) return Error{accepted.error()};
      if (accepted.value()) {
        clients.push_back(
            Client{std::move(accepted).value(), Clock::now() + limits.per_connection, {}});
      }
    }
  }
}

}  // namespace qm::signin
