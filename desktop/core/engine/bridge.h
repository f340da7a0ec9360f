// The bridge to the conversion engine: starts it with a handshake, writes one
// request line per call, hands back the first reply line as JSON, forwards
// every other output line to the pages as a "sidecar-log" event, and kills it.
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/engine/app_state.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace qm::engine {

// Takes the outcome of one `execute_sidecar` call: the reply, or the text
// of its rejection. Called exactly once, from any thread.
using ReplySink = std::function<void(Result<nlohmann::json>)>;

// Page commands. Each takes its turn at the engine when it is called, not
// when its task first runs: calls made one after the other on one thread
// reach the engine in that order.
runtime::Task<Status> init_sidecar(AppHandle app);
runtime::Task<Result<nlohmann::json>> execute_sidecar(AppHandle app, nlohmann::json request);
// The same call, its outcome handed to `settle`. Every outcome (a reply, a
// reply line that is no JSON, the engine's end, a kill, a failed start) is
// handed on while the call still holds its turn at the engines' output,
// taken when the call is made: whatever `settle` sends the pages comes
// before any line or answer of a later call, whichever engine that call
// reaches. (The pages tie each engine line to the oldest request without an
// answer.)
runtime::Task<void> execute_sidecar(AppHandle app, nlohmann::json request, ReplySink settle);
runtime::Task<Status> kill_sidecar(AppHandle app);

// The start-up task: starts the engine unless one runs; failures are dropped.
runtime::Task<void> launch_engine_on_startup(AppHandle app);

}  // namespace qm::engine
