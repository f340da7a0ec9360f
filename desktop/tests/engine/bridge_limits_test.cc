// Hostile engines: replies nested too deep, lines too long or without end,
// helper processes that keep the pipes open, and descriptors the engine
// must not inherit.
#include "core/engine/bridge.h"
#include "core/engine/engine_steps.h"
#include "core/engine/output_limits.h"
#include "core/engine/reply_parse.h"
#include "engine_fixture.h"

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace qm::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class BridgeLimitsTest : public EngineTest {
 protected:
  Result<json> call(json request, std::chrono::seconds limit = 60s) {
    return wait_for(start(*rt_, engine::execute_sidecar(app_, std::move(request))), limit);
  }
  // A first request, then one longer than the engine's input pipe, which the
  // engine echoes.
  void echo_long_request_after_a_first() {
    auto first = run(*rt_, engine::execute_sidecar(app_, json(1)));
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string long_text(1 << 20, 'r');
    auto reply = start(*rt_, engine::execute_sidecar(app_, json(long_text)));
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "the long request hangs";
    auto second = reply.get();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), json({{"echo", long_text}}));
  }
};

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(BridgeLimitsTest, RepliesDeeperThanTheLimitAreRejectedWhileParsing) {
  const size_t limit = engine::kMaxReplyDepth;
  struct Case {
    std::string steps;  // what the engine writes for its reply
    bool accepted;
  };
  const Case cases[] = {
      {"out " + nested(limit) + "\n", true},
      {"out " + nested(limit + 1) + "\n", false},
      {"out {\"a\":" + nested(limit - 1) + "}\n", true},
      {"out {\"a\":" + nested(limit) + "}\n", false},
      // 100,000 levels closed again, and 10 MB that never close.
      {"repeat 100000 [\nrepeat 100000 ]\nout \n", false},
      {"repeat 10000000 [\nout \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.substr(0, 40));
    use_scenario("deep", "handshake\nloop\nread\n" + c.steps + "read\necho\n");
    auto reply = call(json(1));
    if (c.accepted) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_FALSE(reply.value().dump().empty());  // the value can be written out
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), engine::too_deep_text(limit));
    }
    // A rejected reply leaves the engine in place, like any invalid reply.
    auto next = call(json(2));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), json({{"echo", 2}}));
    EXPECT_EQ(launcher_->spawns, 1);
    ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
    launcher_->spawns = 0;
  }
}

// A slow page: once the pages take no more, the bridge stops reading the
// engine, whose pipe then fills and holds it back; the rest follows, in
// order, once they have room. A kill meanwhile still ends the request.
TEST_F(BridgeLimitsTest, PastWhatThePagesTakeTheBridgeWaitsForThemToCatchUp) {
  constexpr int kLines = 200000;  // of 200 bytes: 40 MB
  constexpr size_t kTaken = 1000;
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed meanwhile" : "the pages catch up");
    use_scenario("slow", "handshake\nread\nlines " + std::to_string(kLines) +
                             " {i}:" + std::string(190, 'x') + "\necho\nhang\n");
    shell_ = std::make_shared<RecordingShell>();
    app_.shell = shell_;
    shell_->stop_taking_after(kTaken);
    auto reply = start(*rt_, engine::execute_sidecar(app_, json(1)));
    ASSERT_TRUE(eventually([&] { return shell_->waiting_for_room() == 1; }, 10s))
        << "the bridge waits for room";
    std::this_thread::sleep_for(300ms);
    // What had arrived was sent on; nothing after it was read.
    EXPECT_LT(shell_->events().size(), kTaken + (size_t{2} << 20) / 200);
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    if (kill) {
      ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
    }
    shell_->make_room();
    auto r = wait_for(std::move(reply));
    if (kill) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Sidecar terminated unexpectedly");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), json({{"echo", 1}}));
    const auto events = shell_->events();
    ASSERT_EQ(events.size(), static_cast<size_t>(kLines));
    for (int i : {0, 1, kLines / 2, kLines - 1}) {
      EXPECT_EQ(events[i].payload.get<std::string>().substr(0, 7),
                (std::to_string(i) + ":xxxxxxx").substr(0, 7));
    }
    ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  }
}

TEST_F(BridgeLimitsTest, ALongReplyInManyPiecesIsTakenWhole) {
  app_.state->max_line_bytes = 8 << 20;
  use_scenario("long", "handshake\nread\npart {\"base64\":\"\nrepeat 7000000 A\nout \"}\nhang\n");
  auto reply = call(json(1));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["base64"].get<std::string>(), std::string(7000000, 'A'));
}

TEST_F(BridgeLimitsTest, ALinePastTheLimitEndsTheRequestStopsTheEngineAndGivesTheMemoryBack) {
  app_.state->max_line_bytes = 8 << 20;
  // A line that never ends, and a line just past the limit with its line feed
  // still to come.
  for (const char* steps : {"forever x\n", "repeat 9000000 y\nsleep 60000\nout \n"}) {
    SCOPED_TRACE(steps);
    use_scenario("endless", std::string("handshake\nread\n") + steps);
    launcher_->spawns = 0;
    ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
    const engine::SidecarHandles old = *app_.state->sidecar.value;
    auto reply = call(json(1));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), engine::overlong_line_text(8 << 20));
    EXPECT_FALSE(app_.state->sidecar.value.has_value());
    EXPECT_LT(old.buffer->value.bytes.capacity(), 64u);  // given back
    EXPECT_TRUE(old.child->terminated);

    // The next call starts a new engine.
    use_builtin("echo");
    auto next = call(json(2));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value(), json({{"echo", 2}}));
    EXPECT_EQ(launcher_->spawns, 2);
    ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  }
}

// Each helper keeps the engine's standard streams open for a minute.
TEST_F(BridgeLimitsTest, AKillEndsEveryWaitingRequestWhateverTheEnginesHelpersHold) {
  for (const char* helper : {"helper 60000", "detached_helper 60000"}) {
    SCOPED_TRACE(helper);
    use_scenario("helper", std::string("handshake\n") + helper + "\nloop\nread\n");
    launcher_->spawns = 0;
    std::vector<std::future<Result<json>>> waiting;
    for (int i = 0; i < 3; ++i) {
      waiting.push_back(start(*rt_, engine::execute_sidecar(app_, json(i))));
    }
    ASSERT_TRUE(eventually([&] {
      const std::string lines = received();
      // The handshake and the three lines: each goes out while the requests
      // before it wait for their replies.
      return std::count(lines.begin(), lines.end(), '\n') == 4;
    })) << received();
    auto killed = wait_for(start(*rt_, engine::kill_sidecar(app_)), 10s);
    EXPECT_TRUE(killed.ok()) << killed.error();
    for (auto& w : waiting) {
      auto rejected = wait_for(std::move(w), 10s);
      ASSERT_FALSE(rejected.ok());
      EXPECT_EQ(rejected.error(), "Sidecar terminated unexpectedly");
    }
    use_builtin("echo");
    auto next = wait_for(start(*rt_, engine::execute_sidecar(app_, json(3))), 10s);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(launcher_->spawns, 2);
    ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
    std::filesystem::remove(record_);
  }
}

// The engine reads nothing more, and a helper that left its group keeps its
// standard input open, so a long request waits on a full pipe that never
// breaks: the kill still ends it.
TEST_F(BridgeLimitsTest, AKillEndsAWriteWaitingOnAPipeThatAHelperHoldsOpen) {
  use_scenario("stuck", "handshake\ndetached_helper 60000\nhang\n");
  auto waiting = start(*rt_, engine::execute_sidecar(app_, json(std::string(1 << 20, 'x'))));
  ASSERT_TRUE(eventually([&] { return received().size() > 0; })) << "the handshake was read";
  std::this_thread::sleep_for(200ms);  // the request fills the pipe meanwhile
  auto killed = wait_for(start(*rt_, engine::kill_sidecar(app_)), 10s);
  EXPECT_TRUE(killed.ok()) << killed.error();
  auto rejected = wait_for(std::move(waiting), 10s);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "Sidecar terminated unexpectedly");
}

// The engine ends by itself while a long request waits on its full input
// pipe, which a helper outside its group may keep open: the request ended
// with the engine, like every other request of it.
TEST_F(BridgeLimitsTest, AWriteThatTheEnginesEndCutsShortIsTerminated) {
  for (const char* helper : {"", "detached_helper 60000\n"}) {
    SCOPED_TRACE(helper);
    use_scenario("ends", std::string("handshake\n") + helper + "sleep 300\nexit 0\n");
    auto reply = call(json(std::string(1 << 20, 'x')), 10s);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Sidecar terminated unexpectedly");
    EXPECT_FALSE(app_.state->sidecar.value.has_value());
  }
}

TEST_F(BridgeLimitsTest, AnEngineThatEndsWhileAHelperHoldsItsOutputEndsTheRequest) {
  use_scenario("exits", "handshake\ndetached_helper 60000\nread\nout PROGRESS:1|1|1\nexit 0\n");
  auto reply = call(json(1), 10s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Sidecar terminated unexpectedly");
  // What the engine wrote before it ended was read first.
  EXPECT_EQ(shell_->events().size(), 1u);
}

TEST_F(BridgeLimitsTest, TheEngineInheritsOnlyItsThreePipes) {
  // A descriptor opened without close-on-exec, as a library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  use_scenario("fds", "handshake\nread\nfds\nhang\n");
  ::unsetenv("QM_ENGINE_RECORD");  // the engine's own file
  auto reply = call(json(1));
  ::close(stray);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), json({{"fds", {0, 1, 2}}}));
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// After its reply the engine writes much to standard error and only then
// reads the next request, which is longer than its input pipe: standard
// error is read all the time, so the engine is never held up by it, and the
// long request reaches it whole.
TEST_F(BridgeLimitsTest, MuchStandardErrorBetweenRequestsHoldsUpNoLongRequest) {
  std::string steps = "handshake\nread\necho\n";
  for (int i = 0; i < 40; ++i) steps += "err " + std::string(10000, 'e') + "\n";
  steps += "read\necho\nhang\n";
  use_scenario("stderr", steps);
  echo_long_request_after_a_first();
  ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
}

// After its reply the engine writes more standard output than its pipe and
// the bridge hold, and blocks on it; only then does it read the next
// request, which is longer than its input pipe. The request reads the
// engine's output while its line is still being written, so the long line
// goes out whole, the waiting lines reach the pages in order, and the reply
// follows them.
TEST_F(BridgeLimitsTest, MuchOutputBetweenRequestsHoldsUpNoLongRequest) {
  constexpr int kLines = 2000;  // of 200 bytes: 400 KB
  const std::string text = std::string(190, 'o');
  use_scenario("stdout", "handshake\nread\necho\nlines " + std::to_string(kLines) + " {i}:" + text +
                             "\nread\necho\nhang\n");
  echo_long_request_after_a_first();
  if (HasFatalFailure()) return;
  const auto events = shell_->events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(events[i].payload, json(std::to_string(i) + ":" + text)) << "line " << i;
  }
  ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
}

}  // namespace
}  // namespace qm::testing
