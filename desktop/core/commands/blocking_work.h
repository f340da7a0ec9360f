// Runs a function on the runtime's blocking pool from a command task.
//
// Coroutine calls in this folder are made in a statement of their own and
// then awaited (`auto task = f(x); co_await std::move(task);`): g++ 12 may
// destroy a temporary argument twice when the call sits inside the co_await
// expression.
#pragma once

#include "base/runtime/runtime.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace qm::commands {

// Like Runtime::blocking, also for results that have no default value
// (Result, Status).
template <class F>
auto on_blocking_pool(runtime::Runtime& rt, F fn) -> runtime::Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto wrapped = [fn = std::move(fn)]() mutable { return std::optional<R>(fn()); };
  auto task = rt.blocking(std::move(wrapped));
  std::optional<R> out = co_await std::move(task);
  co_return std::move(*out);
}

}  // namespace qm::commands
