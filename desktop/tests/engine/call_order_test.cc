// Calls made one after the other on the shell's thread reach the engine in
// that order, whatever the task threads do: the pages match replies to their
// requests by order alone.
#include "core/commands/dispatcher.h"
#include "engine_fixture.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace qm::testing {
namespace {

using nlohmann::json;

class CallOrderTest : public EngineTest {
 protected:
  // Dispatches `name` as the window shell does; the future gives the answer.
  std::future<commands::Answer> dispatch(const std::string& name, json args) {
    auto p = std::make_shared<std::promise<commands::Answer>>();
    auto f = p->get_future();
    commands::Invocation inv{name, std::move(args), app_,
                             [p](commands::Answer a) { p->set_value(std::move(a)); }};
    EXPECT_TRUE(commands::dispatch_command(std::move(inv)));
    return f;
  }

  // The request lines the engines received, the handshakes left out.
  std::vector<json> requests() const {
    std::vector<json> lines;
    std::istringstream in(received());
    for (std::string line; std::getline(in, line);) {
      json v = json::parse(line);
      if (!(v.is_object() && v.value("Command", "") == "handshake")) lines.push_back(v);
    }
    return lines;
  }
};

TEST_F(CallOrderTest, RequestsDispatchedTogetherAreWrittenInTheOrderMade) {
  use_builtin("echo");
  constexpr int kRounds = 30;
  constexpr int kCalls = 40;
  std::vector<json> made;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<commands::Answer>> answers;
    // Every third round begins with a kill, which comes before the requests
    // made after it: they all go to a new engine.
    if (round % 3 == 2) answers.push_back(dispatch("kill_sidecar", json::object()));
    std::vector<json> sent;
    for (int i = 0; i < kCalls; ++i) {
      json request = {{"Command", "list-messages"}, {"Skip", round * kCalls + i}};
      sent.push_back(request);
      made.push_back(request);
      answers.push_back(dispatch("execute_sidecar", json{{"request", request}}));
    }
    if (round % 3 == 2) {
      commands::Answer killed = wait_for(std::move(answers.front()));
      EXPECT_TRUE(killed.ok) << killed.value;
      answers.erase(answers.begin());
    }
    for (int i = 0; i < kCalls; ++i) {
      commands::Answer a = wait_for(std::move(answers[i]));
      ASSERT_TRUE(a.ok) << a.value;
      EXPECT_EQ(a.value, json({{"echo", sent[i]}})) << "call " << i;
    }
  }
  EXPECT_EQ(requests(), made);
  EXPECT_EQ(launcher_->spawns, 1 + kRounds / 3);
}

// The pages tie each engine line to the oldest request without an answer,
// so an answer reaches them before any line of the next request, whatever
// the task threads do: also when the engine writes a reply and the next
// request's lines in one write.
TEST_F(CallOrderTest, AnAnswerReachesThePagesBeforeTheNextRequestsLines) {
  const struct {
    const char* what;
    const char* steps;
  } kEngines[] = {
      {"one write",
       "handshake\nloop\nread\nread\nout {\"r\":\"A\"}\\nB 1\\nB 2\\nB 3\\n{\"r\":\"B\"}\n"},
      {"a write per line",
       "handshake\nloop\nread\nread\nout {\"r\":\"A\"}\nout B 1\nout B 2\nout B 3\nout "
       "{\"r\":\"B\"}\n"},
  };
  constexpr int kRounds = 300;
  // The answers are recorded among the events, as the shell queues them.
  auto answer_to = [this](std::string label) {
    return [this, label](commands::Answer a) {
      shell_->emit_all("answer", json{{label, a.value}});
    };
  };
  for (const auto& engine : kEngines) {
    SCOPED_TRACE(engine.what);
    ASSERT_TRUE(wait_for(dispatch("kill_sidecar", json::object())).ok);
    use_scenario("replies", engine.steps);
    const std::vector<RecordingShell::Event> expected = {
        {"answer", {{"A", {{"r", "A"}}}}},
        {"sidecar-log", "B 1"},
        {"sidecar-log", "B 2"},
        {"sidecar-log", "B 3"},
        {"answer", {{"B", {{"r", "B"}}}}},
    };
    int out_of_order = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t before = shell_->events().size();
      for (const char* label : {"A", "B"}) {
        commands::Invocation inv{"execute_sidecar", json{{"request", {{"Command", label}}}}, app_,
                                 answer_to(label)};
        ASSERT_TRUE(commands::dispatch_command(std::move(inv)));
      }
      ASSERT_TRUE(shell_->wait_for_events(before + expected.size(), std::chrono::seconds(60)));
      const auto events = shell_->events();
      std::vector<RecordingShell::Event> got(events.begin() + before, events.end());
      ASSERT_EQ(got.size(), expected.size());
      bool same = true;
      for (std::size_t i = 0; i < got.size(); ++i) {
        same = same && got[i].name == expected[i].name && got[i].payload == expected[i].payload;
      }
      if (!same) ++out_of_order;
    }
    EXPECT_EQ(out_of_order, 0) << "rounds of " << kRounds;
  }
}

}  // namespace
}  // namespace qm::testing
