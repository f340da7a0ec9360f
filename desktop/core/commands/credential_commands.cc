#include "core/commands/answering.h"
#include "core/commands/handlers.h"
#include "core/engine/app_state.h"
#include "platform/credential_store.h"

#include <chrono>
#include <memory>
#include <string>

namespace qm::commands {
namespace {

constexpr char kNoStore[] = "no credential store is available";

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return "the keyring did not answer within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// The store waits on a keyring service that may be slow or hung: each call
// runs on a thread of its own, so that it holds up neither the path tests
// nor other calls, and the command waits for it no longer than the limit.
// A hung service fails the call with its own time-out error well before.
template <class F>
auto ask_store(const AppHandle& app, F fn) -> runtime::Task<std::invoke_result_t<F&>> {
  const auto limit = app.state->credential_time_limit;
  auto task = app.runtime->on_own_thread_within(limit, std::move(fn));
  auto answered = co_await std::move(task);
  if (!answered) co_return Error{no_answer_text(limit)};
  co_return std::move(*answered);
}

}  // namespace

runtime::Task<Answer> run_credential_get(AppHandle app, ArgumentReader args) {
  auto key = args.string("key");
  if (!key) co_return Answer::failure(key.error());
  std::shared_ptr<platform::CredentialStore> store = app.credentials;
  if (!store) co_return Answer::failure(kNoStore);
  auto work = [store, k = std::move(key).value()] { return store->get(k); };
  auto task = ask_store(app, std::move(work));
  auto stored = co_await std::move(task);
  if (!stored) co_return Answer::failure(stored.error());
  if (!stored.value()) co_return Answer::success(nullptr);
  co_return Answer::success(std::move(*stored.value()));
}

runtime::Task<Answer> run_credential_set(AppHandle app, ArgumentReader args) {
  auto key = args.string("key");
  if (!key) co_return Answer::failure(key.error());
  auto value = args.string("value");
  if (!value) co_return Answer::failure(value.error());
  std::shared_ptr<platform::CredentialStore> store = app.credentials;
  if (!store) co_return Answer::failure(kNoStore);
  auto work = [store, k = std::move(key).value(), v = std::move(value).value()] {
    return store->set(k, v);
  };
  auto task = ask_store(app, std::move(work));
  Status stored = co_await std::move(task);
  co_return answer_of(stored);
}

runtime::Task<Answer> run_credential_delete(AppHandle app, ArgumentReader args) {
  auto key = args.string("key");
  if (!key) co_return Answer::failure(key.error());
  std::shared_ptr<platform::CredentialStore> store = app.credentials;
  if (!store) co_return Answer::failure(kNoStore);
  auto work = [store, k = std::move(key).value()] { return store->erase(k); };
  auto task = ask_store(app, std::move(work));
  Status erased = co_await std::move(task);
  co_return answer_of(erased);
}

}  // namespace qm::commands
