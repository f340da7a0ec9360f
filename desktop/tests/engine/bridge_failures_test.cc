// Failures of the child-process plugin that a real engine cannot show on
// demand: a failed preparation, the end of events before termination, a
// failed kill, a failed handshake write.
#include "core/engine/bridge.h"
#include "engine_fixture.h"

#include <deque>

namespace qm::testing {
namespace {

using nlohmann::json;
using platform::ProcessEvent;

class ScriptedEvents : public platform::ProcessEvents {
 public:
  explicit ScriptedEvents(std::deque<ProcessEvent> events) : events_(std::move(events)) {}
  runtime::Task<ProcessEvent> next() override {
    if (events_.empty()) co_return ProcessEvent{};
    ProcessEvent e = std::move(events_.front());
    events_.pop_front();
    co_return e;
  }

 private:
  std::deque<ProcessEvent> events_;
};

class ScriptedChild : public platform::ChildHandle {
 public:
  ScriptedChild(std::optional<std::string> write_error, std::optional<std::string> kill_error,
                std::shared_ptr<std::vector<std::string>> written)
      : write_error_(std::move(write_error)),
        kill_error_(std::move(kill_error)),
        written_(std::move(written)) {}
  runtime::Task<Status> write(std::string bytes) override {
    written_->push_back(bytes);
    if (write_error_) co_return Error{*write_error_};
    co_return ok_status();
  }
  std::shared_ptr<Stopper> stopper() override { return nullptr; }
  bool ended() override { return false; }

 protected:
  Status kill_process() override {
    if (kill_error_) return Error{*kill_error_};
    return ok_status();
  }

 private:
  std::optional<std::string> write_error_;
  std::optional<std::string> kill_error_;
  std::shared_ptr<std::vector<std::string>> written_;
};

class ScriptedLauncher : public platform::ProcessLauncher {
 public:
  std::optional<std::string> prepare_error;
  std::optional<std::string> write_error;
  std::optional<std::string> kill_error;
  std::deque<ProcessEvent> events;
  std::shared_ptr<std::vector<std::string>> written = std::make_shared<std::vector<std::string>>();

  Result<platform::SidecarCommand> sidecar(std::string_view name) override {
    if (prepare_error) return Error{*prepare_error};
    return platform::SidecarCommand{std::string(name)};
  }
  Result<platform::SpawnedChild> spawn(const platform::SidecarCommand&,
                                       platform::ErrorOutput) override {
    platform::SpawnedChild s;
    s.events = std::make_unique<ScriptedEvents>(events);
    s.child = std::make_unique<ScriptedChild>(write_error, kill_error, written);
    return s;
  }
};

ProcessEvent output(const std::string& text) {
  ProcessEvent e;
  e.kind = ProcessEvent::Kind::output;
  e.bytes.assign(text.begin(), text.end());
  return e;
}

ProcessEvent of_kind(ProcessEvent::Kind kind) {
  ProcessEvent e;
  e.kind = kind;
  e.text = "read failed";
  return e;
}

class BridgeFailuresTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    scripted_ = std::make_shared<ScriptedLauncher>();
    app_.processes = scripted_;
  }
  std::shared_ptr<ScriptedLauncher> scripted_;
};

TEST_F(BridgeFailuresTest, APreparationFailureRejectsWithThePluginsText) {
  scripted_->prepare_error = "no program folder";
  auto init = run(*rt_, engine::init_sidecar(app_));
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error(), "no program folder");
  auto call = run(*rt_, engine::execute_sidecar(app_, json(1)));
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "no program folder");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
}

TEST_F(BridgeFailuresTest, TheEndOfEventsBeforeAReplyClosesTheChannel) {
  // A read error is ignored; the end of events fails the request.
  scripted_->events = {output("PROGRESS:5|1|20\n{\"unfinished\""),
                       of_kind(ProcessEvent::Kind::error), of_kind(ProcessEvent::Kind::closed)};
  ::testing::internal::CaptureStdout();
  auto call = run(*rt_, engine::execute_sidecar(app_, json(1)));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "Sidecar channel closed");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  EXPECT_EQ(shell_->events().size(), 1u);
}

TEST_F(BridgeFailuresTest, AFailedHandshakeIsDroppedAndAFailedRequestWriteEmptiesTheSlot) {
  scripted_->write_error = "pipe gone";
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());  // the handshake's failure is dropped
  EXPECT_TRUE(app_.state->sidecar.value.has_value());
  auto call = run(*rt_, engine::execute_sidecar(app_, json({{"b", 1}, {"a", 2}})));
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error(), "Failed to write to sidecar (process dead?): pipe gone");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
  ASSERT_EQ(scripted_->written->size(), 2u);
  EXPECT_EQ(scripted_->written->at(1), "{\"a\":2,\"b\":1}\n");
}

TEST_F(BridgeFailuresTest, AFailedKillRejectsWithThePluginsTextAndEmptiesTheSlot) {
  scripted_->kill_error = "operation not permitted";
  ASSERT_TRUE(run(*rt_, engine::init_sidecar(app_)).ok());
  auto killed = run(*rt_, engine::kill_sidecar(app_));
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "operation not permitted");
  EXPECT_FALSE(app_.state->sidecar.value.has_value());
}

}  // namespace
}  // namespace qm::testing
