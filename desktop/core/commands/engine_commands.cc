#include "core/commands/answering.h"
#include "core/commands/handlers.h"
#include "core/engine/bridge.h"

namespace qm::commands {
namespace {

runtime::Task<Answer> answered(Answer answer) { co_return answer; }

runtime::Task<Answer> answer_reply(runtime::Task<Result<nlohmann::json>> task) {
  Result<nlohmann::json> reply = co_await std::move(task);
  co_return answer_of(std::move(reply));
}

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

runtime::Task<Answer> run_execute_sidecar(AppHandle app, ArgumentReader args) {
  auto request = args.any("request");
  if (!request) return answered(Answer::failure(request.error()));
  auto task = engine::execute_sidecar(std::move(app), std::move(request).value());
  return answer_reply(std::move(task));
}

}  // namespace qm::commands
