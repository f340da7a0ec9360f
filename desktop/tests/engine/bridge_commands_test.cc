// Starting, killing and restarting the engine through the page commands.
#include "core/engine/bridge.h"
#include "core/engine/engine_steps.h"
#include "engine_fixture.h"

namespace qm::testing {
namespace {

using nlohmann::json;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class BridgeCommandsTest : public EngineTest {
 protected:
  std::shared_ptr<engine::EngineChild> running_child() {
    auto& slot = app_.state->sidecar.value;
    return slot ? slot->child : nullptr;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(BridgeCommandsTest, KillWhileARequestWaitsThenTheNextRequestStartsAnEngine) {
  use_builtin("silent");  // reads requests, never answers
  auto waiting = start(*rt_, engine::execute_sidecar(app_, json({{"Command", "export-pst"}})));
  ASSERT_TRUE(eventually([&] { return received().ends_with("\"export-pst\"}\n"); }));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  auto killed = run(*rt_, engine::kill_sidecar(app_));
  EXPECT_TRUE(killed.ok());
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  auto rejected = wait_for(std::move(waiting));
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "Sidecar terminated unexpectedly");

  use_builtin("echo");
  auto reply = run(*rt_, engine::execute_sidecar(app_, json({{"Command", "resume"}})));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), json({{"echo", {{"Command", "resume"}}}}));
  EXPECT_EQ(launcher_->spawns, 2);
  EXPECT_EQ(count(received(), "\"handshake\""), 2u);  // a new handshake for the new engine
}

TEST_F(BridgeCommandsTest, KillWithoutAnEngineOrTwiceResolves) {
  use_builtin("echo");
  EXPECT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
  ASSERT_TRUE(app_.state->sidecar.value.has_value());
  EXPECT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  EXPECT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  EXPECT_EQ(launcher_->spawns, 1);
}

TEST_F(BridgeCommandsTest, InitRacingTheStartUpTaskStartsOneEngine) {
  use_builtin("echo");
  for (int round = 0; round < 5; ++round) {
    app_.state = std::make_shared<engine::AppState>();
    launcher_->spawns = 0;
    auto launched = start(*rt_, engine::launch_engine_on_startup(app_));
    std::vector<std::future<Status>> inits;
    for (int i = 0; i < 3; ++i) inits.push_back(start(*rt_, engine::init_sidecar(app_)));
    wait_for(std::move(launched));
    for (auto& f : inits) EXPECT_TRUE(wait_for(std::move(f)).ok());
    EXPECT_EQ(launcher_->spawns, 1) << "round " << round;
    ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  }
}

TEST_F(BridgeCommandsTest, KillIsNotHeldUpByAWriteOnAFullPipe) {
  use_builtin("hang");  // never reads: a large request fills the pipe
  auto stuck = start(*rt_, engine::execute_sidecar(app_, json(std::string(4 << 20, 'x'))));
  ASSERT_TRUE(eventually([&] {
    auto child = running_child();
    return child && child->lock.is_locked();
  }));
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  auto killed = wait_for(start(*rt_, engine::kill_sidecar(app_)));
  EXPECT_TRUE(killed.ok());
  auto rejected = wait_for(std::move(stuck));
  ASSERT_FALSE(rejected.ok());
  // Killed, not a write that went wrong.
  EXPECT_EQ(rejected.error(), "Sidecar terminated unexpectedly");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());

  use_builtin("echo");
  EXPECT_TRUE(run(*rt_, engine::execute_sidecar(app_, json(1))).ok());
}

// A slow page holds the request that streams (it waits for room), and the
// request behind it holds the child's lock while it queues for the output:
// the kill is answered once the engine is killed, not once the page has
// caught up.
TEST_F(BridgeCommandsTest, KillIsNotHeldUpByASlowPage) {
  use_builtin("stream");
  ::setenv("QM_ENGINE_LINES", "100000", 1);
  shell_->stop_taking_after(10);
  auto streaming = start(*rt_, engine::execute_sidecar(app_, json({{"Command", "export-pst"}})));
  ASSERT_TRUE(eventually([&] { return shell_->waiting_for_room() > 0; }));
  auto behind = start(*rt_, engine::execute_sidecar(app_, json({{"Command", "list-messages"}})));
  // It has taken its references (the slot, the streaming call, this call and
  // the copy here) and queues behind the streaming call.
  ASSERT_TRUE(eventually([&] {
    auto child = running_child();
    return child && child.use_count() >= 4;
  }));

  auto killed = start(*rt_, engine::kill_sidecar(app_));
  // The page still takes nothing; only the hang guard bounds this wait.
  EXPECT_TRUE(wait_for(std::move(killed)).ok());
  for (auto* call : {&streaming, &behind}) {
    auto rejected = wait_for(std::move(*call));
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(), "Sidecar terminated unexpectedly");
  }
  EXPECT_GT(shell_->waiting_for_room(), 0u) << "the page has not caught up";
  ::unsetenv("QM_ENGINE_LINES");
  shell_->make_room();
}

TEST_F(BridgeCommandsTest, ARequestThatFindsTheHandleTakenIsRejectedAndEmptiesTheSlot) {
  use_builtin("echo");
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
  engine::SidecarHandles ours = *app_.state->sidecar.value;
  // Hold the child's lock, as a kill does, while the request takes its references.
  auto held = ours.child->lock.try_lock();
  ASSERT_TRUE(held.owns_lock());
  auto call = start(*rt_, engine::execute_sidecar(app_, json(1)));
  ASSERT_TRUE(eventually([&] { return ours.child.use_count() > 2; }));
  EXPECT_TRUE(platform::ChildHandle::kill(std::move(ours.child->handle)).ok());
  held.unlock();
  auto rejected = wait_for(std::move(call));
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "Sidecar process is dead");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
}

TEST_F(BridgeCommandsTest, DiscardingLeavesANewerEngineInPlace) {
  use_builtin("echo");
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
  engine::SidecarHandles old = *app_.state->sidecar.value;
  ASSERT_TRUE(run(*rt_, engine::kill_sidecar(app_)).ok());
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
  auto newer = running_child();
  run(*rt_, engine::discard_sidecar(app_, old));
  EXPECT_EQ(running_child(), newer);
  engine::SidecarHandles current = *app_.state->sidecar.value;
  run(*rt_, engine::discard_sidecar(app_, current));
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  (void)platform::ChildHandle::kill(std::move(current.child->handle));
}

TEST_F(BridgeCommandsTest, AReplyThatIsNoJsonLeavesTheEngineInPlace) {
  use_scenario("bad", "handshake\nread\nout   [INFO] starting up\\r\nloop\nread\necho\n");
  auto first = run(*rt_, engine::execute_sidecar(app_, json("a")));
  ASSERT_FALSE(first.ok());
  std::string reader_text;
  try {
    json ignored = json::parse("[INFO] starting up");
    ADD_FAILURE() << ignored;
  } catch (const json::exception& e) {
    reader_text = e.what();
  }
  EXPECT_EQ(first.error(), "JSON Parse Error: " + reader_text + " | Raw: [INFO] starting up");
  auto child = running_child();
  ASSERT_NE(child, nullptr);
  auto second = run(*rt_, engine::execute_sidecar(app_, json("b")));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), json({{"echo", "b"}}));
  EXPECT_EQ(running_child(), child);
  EXPECT_EQ(launcher_->spawns, 1);
}

TEST_F(BridgeCommandsTest, ALastLineWithoutLineFeedIsNeverRead) {
  use_scenario("cut", "handshake\nread\nout PROGRESS:1|1|1\npart {\"never\":1}\nexit 0\n");
  CaptureStdout();
  auto reply = run(*rt_, engine::execute_sidecar(app_, json::object()));
  GetCapturedStdout();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Sidecar terminated unexpectedly");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  ASSERT_EQ(shell_->events().size(), 1u);
  EXPECT_EQ(shell_->events()[0].payload, "PROGRESS:1|1|1");
}

TEST_F(BridgeCommandsTest, AMissingEngineFailsEachCallAndIsTriedAgain) {
  app_.processes = platform::make_posix_process_launcher(dir_);
  const std::string text =
      "failed to start " + (dir_ / "qm-pst").string() + ": No such file or directory (os error 2)";
  CaptureStdout();
  run(*rt_, engine::launch_engine_on_startup(app_));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());

  auto init = run(*rt_, engine::init_sidecar(app_));
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error(), text);
  for (int i = 0; i < 2; ++i) {
    auto call = run(*rt_, engine::execute_sidecar(app_, json(nullptr)));
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), text);
  }

  std::filesystem::copy_file(program_folder() / "qm-pst", dir_ / "qm-pst");
  use_builtin("echo");
  auto reply = run(*rt_, engine::execute_sidecar(app_, json(nullptr)));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), json({{"echo", nullptr}}));
}

}  // namespace
}  // namespace qm::testing
