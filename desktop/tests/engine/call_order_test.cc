// Calls made one after the other on the shell's thread reach the engine in
// that order, whatever the task threads do: the pages match replies to their
// requests by order alone.
#include "core/commands/dispatcher.h"
#include "engine_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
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

// When the engine ends, by itself or by a kill, the answer of the call that
// reads comes before any line or answer of a later call, whichever engine
// that call reaches and whatever the task threads do. Each request carries
// the engine's steps for it; a line "L <id>:<n>" belongs to call <id>.
TEST_F(CallOrderTest, AnEndedEnginesAnswerKeepsItsPlaceBeforeLaterCalls) {
  use_scenario("play", "handshake\nloop\nread\nplay\n");
  enum class Kill { none, in_the_same_turn, once_it_reads, while_it_waits_for_the_page };
  const struct {
    const char* what;
    const char* first_steps;  // after the first call's line
    Kill kill;
  } kCases[] = {
      {"the engine ends as the first call reads", "exit 3", Kill::none},
      {"a kill made in the same turn", "hang", Kill::in_the_same_turn},
      {"a kill once the first call reads", "hang", Kill::once_it_reads},
      {"a kill while the first call waits for a slow page", "hang",
       Kill::while_it_waits_for_the_page},
  };
  constexpr int kRounds = 20;
  constexpr int kCalls = 3;
  int next_id = 1;
  auto call = [this](int id, const std::string& steps) {
    json request = {{"Command", "order"}, {"id", id}, {"Steps", steps}};
    commands::Invocation inv{"execute_sidecar", json{{"request", std::move(request)}}, app_,
                             [this, id](commands::Answer a) {
                               shell_->emit_all("answer", json{{"id", id}, {"ok", a.ok}});
                             }};
    EXPECT_TRUE(commands::dispatch_command(std::move(inv)));
  };
  auto line = [](int id, int n) { return "L " + std::to_string(id) + ":" + std::to_string(n); };
  auto answers_since = [this](std::size_t before) {
    const auto events = shell_->events();
    return std::count_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                         [](const RecordingShell::Event& e) { return e.name == "answer"; });
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int misplaced = 0;
    std::string first_misplaced;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t before = shell_->events().size();
      const int first = next_id;
      next_id += kCalls;
      if (c.kill == Kill::while_it_waits_for_the_page) shell_->stop_taking_after(before);
      call(first, "out " + line(first, 0) + "\n" + c.first_steps);
      std::optional<std::future<commands::Answer>> killed;
      if (c.kill == Kill::in_the_same_turn) killed = dispatch("kill_sidecar", json::object());
      if (c.kill == Kill::once_it_reads) {
        ASSERT_TRUE(eventually([&] {
          const auto events = shell_->events();
          return std::any_of(events.begin(), events.end(), [&](const RecordingShell::Event& e) {
            return e.payload == line(first, 0);
          });
        }));
      }
      if (c.kill == Kill::while_it_waits_for_the_page) {
        ASSERT_TRUE(eventually([&] { return shell_->waiting_for_room() > 0; }));
      }
      if (c.kill == Kill::once_it_reads || c.kill == Kill::while_it_waits_for_the_page) {
        killed = dispatch("kill_sidecar", json::object());
      }
      for (int id = first + 1; id < first + kCalls; ++id) {
        call(id, "out " + line(id, 0) + "\nout " + line(id, 1) + "\necho");
      }
      if (killed) {
        EXPECT_TRUE(wait_for(std::move(*killed)).ok);
      }
      shell_->make_room();
      ASSERT_TRUE(
          eventually([&] { return answers_since(before) == kCalls; }, std::chrono::seconds(60)));

      // Each answer and line belongs to the oldest call without an answer.
      const auto events = shell_->events();
      int answered = first - 1;
      for (auto e = events.begin() + static_cast<std::ptrdiff_t>(before); e != events.end(); ++e) {
        const bool answer = e->name == "answer";
        const int id = answer ? e->payload["id"].get<int>()
                              : std::atoi(e->payload.get<std::string>().c_str() + 2);
        if (id != answered + 1) {
          if (misplaced++ == 0) {
            first_misplaced = "round " + std::to_string(round) + ": " + e->payload.dump() +
                              " after the answer of call " + std::to_string(answered);
          }
          break;
        }
        if (answer) answered = id;
      }
    }
    EXPECT_EQ(misplaced, 0) << "rounds of " << kRounds << "; the first: " << first_misplaced;
  }
}

}  // namespace
}  // namespace qm::testing
