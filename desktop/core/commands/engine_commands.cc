#include "core/commands/answering.h"
#include "core/commands/handlers.h"
#include "core/engine/bridge.h"

#include <memory>

namespace qm::commands {
namespace {

runtime::Task<void> done() { co_return; }

runtime::Task<Answer> answer_status(runtime::Task<Status> task) {
  Status status = co_await std::move(task);
  co_return answer_of(status);
}

}  // namespace

// No coroutines: each call takes its turn at the engine while the
// dispatcher calls it (see engine/bridge.h), so that a kill made before a
// request, or two requests, keep their order.
runtime::Task<Answer> run_init_sidecar(AppHandle app, ArgumentReader /*args*/) {
  auto task = engine::init_sidecar(std::move(app));
  return answer_status(std::move(task));
}

runtime::Task<Answer> run_kill_sidecar(AppHandle app, ArgumentReader /*args*/) {
  auto task = engine::kill_sidecar(std::move(app));
  return answer_status(std::move(task));
}

runtime::Task<void> run_execute_sidecar(AppHandle app, ArgumentReader args, AnswerOnce answer) {
  auto request = args.any("request");
  if (!request) {
    answer(Answer::failure(request.error()));
    return done();
  }
  auto once = std::make_shared<AnswerOnce>(std::move(answer));
  return engine::execute_sidecar(
      std::move(app), std::move(request).value(),
      [once](Result<nlohmann::json> reply) { (*once)(answer_of(std::move(reply))); });
}

}  // namespace qm::commands
