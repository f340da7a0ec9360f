// Calls a command through the dispatcher the way the window shell does, and
// waits for its answer.
#pragma once

#include "base/runtime/runtime.h"
#include "core/commands/arguments.h"
#include "core/commands/dispatcher.h"
#include "core/engine/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qm::testing {

// One call's answers: how many, and the first.
struct AnswerLog {
  std::atomic<int> count{0};
  std::promise<commands::Answer> first;
};

// An application with a runtime and an empty engine slot; tests fill in the
// platform objects they need. At its end it waits until every task has let go
// of the application, so that the runtime is never released from one of its
// own threads.
class TestApp {
 public:
  TestApp() {
    app.runtime = std::make_shared<runtime::Runtime>(2, 2);
    app.state = std::make_shared<engine::AppState>();
  }
  ~TestApp() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.runtime.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(app.runtime.use_count(), 1) << "a task still holds the application";
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  AppHandle app;
};

// Dispatches `name` with `payload`; gives the answer, or nothing when the
// name was not handled or no answer came within the time limit.
inline std::optional<commands::Answer> call(
    const AppHandle& app, const std::string& name, commands::Payload payload,
    std::shared_ptr<AnswerLog> log = std::make_shared<AnswerLog>()) {
  auto future = log->first.get_future();
  commands::Invocation inv{name, std::move(payload), app, [log](commands::Answer a) {
                             if (log->count++ == 0) log->first.set_value(std::move(a));
                           }};
  if (!commands::dispatch_command(std::move(inv))) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return std::nullopt;
  }
  return future.get();
}

}  // namespace qm::testing
