// The sign-in listener over real loopback sockets.
#include "base/runtime/runtime.h"
#include "core/signin/oauth_listener.h"
#include "core/signin/port_claims.h"
#include "core/signin/signin.h"
#include "core/signin/success_page.h"
#include "loopback_client.h"
#include "platform/linux/tcp_listener_posix.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qm::signin {
namespace {

using namespace std::chrono_literals;
using testing::ClientExchange;
using testing::talk_to;

constexpr char kState[] = "st4te-Random_value";
constexpr char kRefusal[] = "HTTP/1.1 400 Bad Request\r\n\r\n";

std::string redirect(const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}
const std::string kGood = redirect(std::string("code=the-code&state=") + kState);

Endpoints test_endpoints(ListenerLimits limits = {}) {
  Endpoints e;
  e.google_userinfo = "https://127.0.0.1:1";
  e.microsoft_graph = "https://127.0.0.1:1";
  e.success_page_font_url = "https://127.0.0.1:1/font.css";
  e.maker_web_site = "https://maker.example/";
  e.listener = limits;
  return e;
}

// Checks that `answer` is the complete success answer.
void expect_success_answer(const std::string& answer) {
  const std::string prefix = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer.substr(0, 200);
  std::size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::size_t length = std::stoul(answer.substr(prefix.size(), end - prefix.size()));
  std::string page = answer.substr(end + 4);
  EXPECT_EQ(page.size(), length);
  EXPECT_NE(page.find("<title>Authentication Successful</title>"), std::string::npos);
  EXPECT_NE(page.find("Redirecting in 7s..."), std::string::npos);
  EXPECT_NE(page.find("QM Connected"), std::string::npos);
  EXPECT_NE(page.find("https://maker.example/"), std::string::npos);
  EXPECT_NE(page.find("@import url('https://127.0.0.1:1/font.css')"), std::string::npos);
}

// One client connection of a case.
struct Visit {
  std::vector<std::string> chunks;
  bool close_after_sending = false;
  bool expect_success = false;  // else the refusal answer
};

struct Case {
  const char* what;
  std::vector<Visit> visits;
  bool ends_with_code;
  std::string outcome;  // the code, or a text the failure holds
};

const std::string kLong(2100, 'x');

std::vector<Case> cases() {
  return {
      {"good code", {{{kGood}, false, true}}, true, "the-code"},
      {"percent-encoded code is decoded",
       {{{redirect(std::string("state=") + kState + "&code=4%2F0Ab%2B%3D")}, false, true}},
       true,
       "4/0Ab+="},
      {"wrong state, then the real redirect",
       {{{redirect("code=forged&state=guess")}}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"missing state, then the real redirect",
       {{{redirect("code=forged")}}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"favicon, then the real redirect",
       {{{"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"POST, then the real redirect",
       {{{"POST /?code=x&state=" + std::string(kState) + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}},
        {{kGood}, false, true}},
       true,
       "the-code"},
      {"request split across several writes",
       {{{"GET /?code=sp", "lit&state=", std::string(kState) + " HTTP/1.1\r", "\nHost: x\r\n\r\n"},
         false,
         true}},
       true,
       "split"},
      {"closed without sending, then the real redirect",
       {{{}, true}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"closed before the end of the request line, then the real redirect",
       {{{"GET /?code=cut&state=" + std::string(kState)}, true}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"request line over the cap, then the real redirect",
       {{{"GET /?state=" + std::string(kState) + "&code=" + kLong + " HTTP/1.1\r\n\r\n"}},
        {{kGood}, false, true}},
       true,
       "the-code"},
      {"idle connection times out, then the real redirect",
       {{{}}, {{kGood}, false, true}},
       true,
       "the-code"},
      {"error redirect ends the wait",
       {{{redirect("error=access_denied&error_description=User+cancelled&state=" +
                   std::string(kState))}}},
       false,
       "Authorization failed: access_denied: User cancelled"},
      {"error redirect with a wrong state is refused",
       {{{redirect("error=access_denied&state=nope")}}, {{kGood}, false, true}},
       true,
       "the-code"},
  };
}

TEST(OAuthListener, AnswersEachRequestOfTheTable) {
  auto listener = platform::make_posix_tcp_listener();
  const std::string page =
      oauth_success_page("https://127.0.0.1:1/font.css", "https://maker.example/");
  ListenerLimits limits{60s, 500ms};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto socket = listener->listen_loopback(0);
    ASSERT_TRUE(socket.ok()) << socket.error();
    const std::uint16_t port = socket.value()->port();
    auto waiting = std::async(std::launch::async, [&] {
      return wait_for_oauth_code(*socket.value(), kState, page, limits);
    });
    for (const Visit& v : c.visits) {
      ClientExchange ex = talk_to(port, v.chunks, v.close_after_sending);
      ASSERT_TRUE(ex.connected);
      if (v.expect_success)
        expect_success_answer(ex.answer);
      else
        EXPECT_EQ(ex.answer, kRefusal);
    }
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    Result<std::string> r = waiting.get();
    if (c.ends_with_code) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), c.outcome);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.outcome);
    }
  }
}

// A listener for the tests below, waiting on a free port of its own.
class WaitingListener {
 public:
  explicit WaitingListener(ListenerLimits limits) {
    auto socket = listener_->listen_loopback(0);
    if (!socket) {
      ADD_FAILURE() << socket.error();
      return;
    }
    socket_ = std::move(socket).value();
    waiting_ = std::async(std::launch::async, [this, limits] {
      return wait_for_oauth_code(*socket_, kState, page_, limits);
    });
  }
  ~WaitingListener() {
    if (waiting_.valid()) waiting_.wait();
  }
  std::uint16_t port() const { return socket_ ? socket_->port() : 0; }
  std::future<Result<std::string>>& result() { return waiting_; }

 private:
  std::shared_ptr<platform::TcpListener> listener_ = platform::make_posix_tcp_listener();
  std::unique_ptr<platform::TcpListenSocket> socket_;
  const std::string page_ =
      oauth_success_page("https://127.0.0.1:1/font.css", "https://maker.example/");
  std::future<Result<std::string>> waiting_;
};

// The connection time limit of the tests below lies beyond the listener's
// whole wait (itself only a guard against a hang): a connection the
// listener waited on until its time ran out is never answered there, it is
// closed with nothing when the wait ends.
constexpr std::chrono::milliseconds kGuard = 60s;
constexpr std::chrono::milliseconds kNever = 3600s;

// Silent connections (a browser's pre-connects), a request line that stops
// half-way and an unfinished request are served beside the real redirect,
// which is answered while they are still open; they are not waited for.
TEST(OAuthListener, IdleAndSlowConnectionsDelayNoOther) {
  WaitingListener l({kGuard, kNever});
  ASSERT_NE(l.port(), 0);
  std::vector<std::unique_ptr<testing::HeldConnection>> held;
  for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<testing::HeldConnection>(l.port()));
  held.push_back(std::make_unique<testing::HeldConnection>(l.port(), "GET /?code=slow&st"));
  held.push_back(std::make_unique<testing::HeldConnection>(l.port(), "GE"));
  for (const auto& h : held) ASSERT_TRUE(h->connected());
  std::this_thread::sleep_for(200ms);  // most likely they reach the listener first

  ClientExchange ex = talk_to(l.port(), {kGood});
  expect_success_answer(ex.answer);
  ASSERT_EQ(l.result().wait_for(kGuard), std::future_status::ready);
  auto r = l.result().get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "the-code");
  for (const auto& h : held) EXPECT_EQ(h->received(), "");
}

// A request line ended by a bare LF is judged at once: the connection does
// not have to wait for a CR that never comes (nor for its time limit,
// which would not be reached within the listener's wait).
TEST(OAuthListener, ABareLineFeedEndsTheRequestLine) {
  WaitingListener l({kGuard, kNever});
  ASSERT_NE(l.port(), 0);
  ClientExchange refused = talk_to(l.port(), {"GET /favicon.ico HTTP/1.1\nHost: x\n\n"});
  EXPECT_EQ(refused.answer, kRefusal) << "the refusal waited for the connection's time limit";

  ClientExchange ok = talk_to(
      l.port(), {std::string("GET /?code=lf-code&state=") + kState + " HTTP/1.1\nHost: x\n\n"});
  expect_success_answer(ok.answer);
  ASSERT_EQ(l.result().wait_for(kGuard), std::future_status::ready);
  auto r = l.result().get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "lf-code");
}

// At most `simultaneous` connections are served at once: a redirect behind
// that many silent ones is taken when the first of them ends, and then
// served beside the others, still open and unanswered.
TEST(OAuthListener, ServesABoundedNumberOfConnectionsAtOnce) {
  WaitingListener l({kGuard, kNever, 3});
  ASSERT_NE(l.port(), 0);
  std::vector<std::unique_ptr<testing::HeldConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<testing::HeldConnection>(l.port()));
  for (const auto& h : held) ASSERT_TRUE(h->connected());
  auto redirect = std::async(std::launch::async, [&] { return talk_to(l.port(), {kGood}); });
  // Given time to, a listener serving more than three would answer it now.
  EXPECT_EQ(redirect.wait_for(500ms), std::future_status::timeout)
      << "more connections were served than allowed";
  held.pop_back();  // closes the last one
  ASSERT_EQ(redirect.wait_for(kGuard), std::future_status::ready);
  expect_success_answer(redirect.get().answer);
  for (const auto& h : held) EXPECT_EQ(h->received(), "");
  ASSERT_EQ(l.result().wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(l.result().get().ok());
}

class StartOAuthServer : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::Runtime> rt = std::make_shared<runtime::Runtime>(2, 4);
  AppHandle app{rt,      nullptr, nullptr, nullptr, platform::make_posix_tcp_listener(),
                nullptr, nullptr, nullptr};
  std::uint16_t port = testing::free_loopback_port();

  // Joins the runtime's threads while this thread still holds it, so that
  // the runtime is never destroyed on one of its own threads.
  ~StartOAuthServer() override { rt->shutdown(); }

  std::future<Result<std::string>> start(std::uint16_t p, std::string state, Endpoints e) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto f = promise->get_future();
    auto endpoints = std::make_shared<Endpoints>(std::move(e));
    rt->spawn(
        [](AppHandle app, std::uint16_t p, std::string state, std::shared_ptr<Endpoints> e,
           std::shared_ptr<std::promise<Result<std::string>>> promise) -> runtime::Task<void> {
          // A statement of its own: g++ 12 destroys a temporary argument of a
          // call inside a co_await expression twice.
          auto task = start_oauth_server(std::move(app), p, std::move(state), *e);
          Result<std::string> r = co_await std::move(task);
          promise->set_value(std::move(r));
        }(app, p, std::move(state), endpoints, promise));
    return f;
  }
};

// Listeners past what the descriptor limit allows are refused with the
// system's text while descriptors remain for the rest of the program.
TEST(LoopbackListener, RefusesSocketsBeforeTheProgramRunsOutOfDescriptors) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 400;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto listener = platform::make_posix_tcp_listener();
  std::vector<std::unique_ptr<platform::TcpListenSocket>> held;
  std::string refusal;
  while (held.size() < 1000) {
    auto socket = listener->listen_loopback(0);
    if (!socket) {
      refusal = socket.error();
      break;
    }
    held.push_back(std::move(socket).value());
  }
  // Descriptors the program still has for itself.
  std::vector<int> spare;
  for (int i = 0; i < 40; ++i) {
    int fds[2];
    if (pipe(fds) != 0) break;
    spare.insert(spare.end(), {fds[0], fds[1]});
  }
  const std::size_t spare_pairs = spare.size() / 2;
  for (int fd : spare) close(fd);
  const std::size_t listened = held.size();
  held.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_GT(listened, 200u);
  EXPECT_EQ(refusal, "Cannot open a socket for 127.0.0.1:0: Too many open files");
  EXPECT_EQ(spare_pairs, 40u);
}

TEST_F(StartOAuthServer, ReturnsTheCodeAndFreesThePortForTheNextSignIn) {
  ASSERT_NE(port, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto waiting = start(port, kState, test_endpoints());
    ClientExchange ex = talk_to(port, {kGood});
    ASSERT_TRUE(ex.connected);
    expect_success_answer(ex.answer);
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "the-code");
  }
}

TEST_F(StartOAuthServer, EndsAfterItsTimeLimitAndFreesThePort) {
  auto waiting = start(port, kState, test_endpoints({1500ms, 500ms}));
  // Hold a connection open without sending: the time limit still holds.
  ClientExchange idle = talk_to(port, {});
  EXPECT_EQ(idle.answer, kRefusal);
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("within 1500 ms"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(std::to_string(port)), std::string::npos) << r.error();
  EXPECT_TRUE(testing::can_bind(port));
}

// A sign-in the page gave up still waits on its fixed port; the next one on
// that port ends it and takes the port, however soon it comes.
TEST_F(StartOAuthServer, ANewSignInTakesThePortOfAnEarlierOneThatStillWaits) {
  auto first = start(port, kState, test_endpoints());
  // Wait until the first one listens: a refused request proves it.
  ASSERT_EQ(talk_to(port, {"GET /favicon.ico HTTP/1.1\r\n\r\n"}).answer, kRefusal);
  auto second = start(port, "other-state", test_endpoints());
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  auto r1 = first.get();
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error(),
            "A newer sign-in took over port " + std::to_string(port) + "; this one has ended");
  // The earlier sign-in's redirect is refused; the new one's gives its code.
  EXPECT_EQ(talk_to(port, {kGood}).answer, kRefusal);
  expect_success_answer(talk_to(port, {redirect("code=new-code&state=other-state")}).answer);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  auto r2 = second.get();
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r2.value(), "new-code");
  EXPECT_TRUE(testing::can_bind(port));
}

// A sign-in that takes the port before the earlier one has bound it: the
// earlier one's socket is interrupted as soon as it is bound, and the port
// passes on once it is closed.
TEST(PortClaims, ATakeBeforeTheEarlierListenerIsBoundEndsItOnceBound) {
  const std::uint16_t port = testing::free_loopback_port();
  PortClaims claims;
  auto earlier = claims.take(port);
  std::promise<void> taken;
  std::thread later([&] {
    auto claim = claims.take(port);
    taken.set_value();
  });
  // The later take has come (it now waits for the port) before the bind.
  while (!earlier->superseded()) std::this_thread::yield();
  auto bound = platform::make_posix_tcp_listener()->listen_loopback(port);
  ASSERT_TRUE(bound.ok()) << bound.error();
  platform::TcpListenSocket& socket = earlier->hold(std::move(bound).value());
  auto ready = socket.wait_any({}, true, std::chrono::steady_clock::now() + 3600s);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), platform::kInterruptedText);
  // Still held: the later take waits for the earlier listener to let go.
  auto later_took = taken.get_future();
  EXPECT_EQ(later_took.wait_for(0s), std::future_status::timeout);
  earlier.reset();
  later_took.wait();
  later.join();
  EXPECT_TRUE(testing::can_bind(port));
}

// A port that another program holds is not taken: the sign-in fails at once.
TEST_F(StartOAuthServer, APortHeldByAnotherProgramFailsWithTheSystemsText) {
  auto other = platform::make_posix_tcp_listener()->listen_loopback(port);
  ASSERT_TRUE(other.ok()) << other.error();
  auto waiting = start(port, kState, test_endpoints());
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Address already in use"), std::string::npos) << r.error();
}

TEST_F(StartOAuthServer, RefusesPortZeroAndAnEmptyState) {
  auto r0 = start(0, kState, test_endpoints()).get();
  ASSERT_FALSE(r0.ok());
  EXPECT_NE(r0.error().find("Port 0"), std::string::npos);
  auto rs = start(port, "", test_endpoints()).get();
  ASSERT_FALSE(rs.ok());
  EXPECT_NE(rs.error().find("state"), std::string::npos);
  EXPECT_TRUE(testing::can_bind(port));
}

}  // namespace
}  // namespace qm::signin
