// The page commands of the engine bridge and the start-up task.
#include "core/engine/bridge.h"

#include "core/engine/engine_steps.h"
#include "core/engine/line_write.h"
#include "core/engine/protocol_lines.h"

#include <asio/this_coro.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qm::engine {
runtime::Task<void> discard_sidecar(const AppHandle& app, const SidecarHandles& handles) {
  auto& sidecar = app.state->sidecar;
  std::optional<SidecarHandles> dropped;
  auto held = co_await sidecar.lock.lock();
  if (sidecar.value && sidecar.value->same_engine(handles)) {
    dropped = std::exchange(sidecar.value, std::nullopt);
  }
  // `dropped` is released before the lock (reverse order of declaration).
  held.unlock();
}

runtime::Task<void> launch_engine_on_startup(AppHandle app) {
  auto& sidecar = app.state->sidecar;
  auto held = co_await sidecar.lock.lock();
  if (sidecar.value) co_return;
  // A failure is dropped: nothing is reported, and the slot stays empty.
  (void)co_await start_sidecar(app, sidecar.value);
}

namespace {

runtime::Task<Status> init_in_turn(AppHandle app, runtime::AsyncMutex::Place place) {
  auto& sidecar = app.state->sidecar;
  auto held = co_await place.acquire();
  if (sidecar.value) co_return ok_status();
  co_return co_await start_sidecar(app, sidecar.value);
}

// A request on its way to the engine: its line is being written, or the
// text it is rejected with.
struct Sending {
  SidecarHandles handles;
  std::shared_ptr<LineWrite> write;  // empty when rejected
  std::string rejection;
};

// Starts an engine unless one runs and starts writing the request's line.
runtime::Task<Sending> send_in_turn(AppHandle app, nlohmann::json request,
                                    runtime::AsyncMutex::Place place) {
  Sending sending;
  SidecarHandles& handles = sending.handles;
  runtime::AsyncMutex::Place child_place;
  {
    auto& sidecar = app.state->sidecar;
    auto held = co_await place.acquire();
    if (!sidecar.value) {
      Status started = co_await start_sidecar(app, sidecar.value);
      if (!started) {
        sending.rejection = started.error();
        co_return sending;
      }
    }
    handles = *sidecar.value;
    // The place at the child is taken before the state's lock is let go, so
    // that the request lines keep the order of the calls.
    child_place = handles.child->lock.reserve();
  }

  auto child = co_await child_place.acquire();
  // A kill under way, or an end that an earlier request met, rejects the
  // line unwritten: another holder of the pipe may keep it from failing.
  const bool dead = !handles.child->handle;
  if (dead || handles.child->terminated) {
    child.unlock();
    co_await discard_sidecar(app, handles);
    sending.rejection = dead ? "Sidecar process is dead" : kTerminatedText;
    co_return sending;
  }
  // The line goes out while this request reads: an engine held up writing
  // output reads its input only once that output is read. The write keeps
  // the child's lock until it is done, so the next request's line follows.
  std::string line = request_line(request);
  sending.write = LineWrite::start(co_await asio::this_coro::executor, app, handles,
                                   std::move(child), std::move(line));
  co_return sending;
}

// Reads the engine's output up to the request's reply; the caller holds its
// turn at the output. An engine that is gone is out of the slot by the time
// this gives its rejection, so that a call the answer prompts starts a new
// engine.
runtime::Task<Result<nlohmann::json>> read_reply(AppHandle app, Sending sending) {
  if (!sending.write) co_return Error{std::move(sending.rejection)};
  const SidecarHandles& handles = sending.handles;
  LineWrite& write = *sending.write;
  if (auto failed = write.begin_reading()) {
    co_await discard_sidecar(app, handles);
    co_return Error{std::move(failed->text)};
  }
  PumpOutcome outcome = co_await pump_engine_output(handles, app);
  write.end_reading();
  if (outcome.end == PumpOutcome::End::reply) co_return std::move(outcome.value);
  if (outcome.end == PumpOutcome::End::parse_failure) co_return Error{std::move(outcome.text)};

  std::string text = kTerminatedText;
  if (outcome.end == PumpOutcome::End::overlong) {
    // The rest of that line would be read as lines of its own: the engine
    // is ended, and the next call starts a new one.
    handles.child->terminated = true;
    if (handles.child->stopper) handles.child->stopper->stop();
    text = std::move(outcome.text);
  } else if (outcome.end == PumpOutcome::End::closed) {
    text = "Sidecar channel closed";
  }
  // With the engine or its output gone, the write ends too; a write that
  // failed names the failure.
  if (auto failed = co_await write.finished()) {
    if (outcome.end != PumpOutcome::End::overlong) text = std::move(failed->text);
  }
  co_await discard_sidecar(app, handles);
  co_return Error{std::move(text)};
}

runtime::Task<void> execute_in_turn(AppHandle app, nlohmann::json request,
                                    runtime::AsyncMutex::Place place,
                                    runtime::AsyncMutex::Place output_place, ReplySink settle) {
  Sending sending = co_await send_in_turn(app, std::move(request), std::move(place));
  // However the request ends, it is answered before its turn at the output
  // is let go: the next call may forward lines, or be answered, only behind
  // it. (Its place was taken with the call, so the order holds whatever
  // engine either reaches.)
  auto output = co_await output_place.acquire();
  settle(co_await read_reply(app, std::move(sending)));
}

runtime::Task<Status> kill_in_turn(AppHandle app, runtime::AsyncMutex::Place place) {
  auto& sidecar = app.state->sidecar;
  auto held = co_await place.acquire();
  std::optional<SidecarHandles> taken = std::exchange(sidecar.value, std::nullopt);
  // Ending and reaping the engine does not hold up the calls that start the
  // next one.
  held.unlock();
  if (!taken) co_return ok_status();
  EngineChild& child = *taken->child;

  // Every request of this engine ends now as terminated: the waiting reader
  // through the end of the event stream that the stopper brings at once,
  // the others as they come to write or read. A request that holds the
  // child's lock while its write waits on a full pipe sees that write fail.
  child.terminated = true;
  if (child.stopper) child.stopper->stop();
  child.wake_reader();
  auto child_held = co_await child.lock.lock();
  std::unique_ptr<platform::ChildHandle> handle = std::move(child.handle);
  child_held.unlock();
  if (!handle) co_return ok_status();

  // Reaping waits for the process to go: on a thread of its own, not one of
  // the pools. (The call captures a reference only; the handle stays in this
  // frame; the call is a statement of its own, see Runtime::blocking.)
  auto reaping = app.runtime->on_own_thread(
      [&handle] { return platform::ChildHandle::kill(std::move(handle)); });
  Status killed = co_await std::move(reaping);
  co_return killed;
}

}  // namespace

// The commands are no coroutines: each takes its place in the line of the
// state's lock on the caller's thread, so that calls reach the engine in the
// order in which they were made, whichever task thread runs them first.
runtime::Task<Status> init_sidecar(AppHandle app) {
  auto place = app.state->sidecar.lock.reserve();
  return init_in_turn(std::move(app), std::move(place));
}

runtime::Task<void> execute_sidecar(AppHandle app, nlohmann::json request, ReplySink settle) {
  auto place = app.state->sidecar.lock.reserve();
  auto output_place = app.state->output.reserve();
  return execute_in_turn(std::move(app), std::move(request), std::move(place),
                         std::move(output_place), std::move(settle));
}

namespace {

using Outcome = std::shared_ptr<std::optional<Result<nlohmann::json>>>;

runtime::Task<Result<nlohmann::json>> outcome_of(runtime::Task<void> call, Outcome outcome) {
  co_await std::move(call);
  co_return std::move(**outcome);
}

}  // namespace

runtime::Task<Result<nlohmann::json>> execute_sidecar(AppHandle app, nlohmann::json request) {
  auto outcome = std::make_shared<std::optional<Result<nlohmann::json>>>();
  auto call = execute_sidecar(std::move(app), std::move(request),
                              [outcome](Result<nlohmann::json> r) { *outcome = std::move(r); });
  return outcome_of(std::move(call), std::move(outcome));
}

runtime::Task<Status> kill_sidecar(AppHandle app) {
  auto place = app.state->sidecar.lock.reserve();
  return kill_in_turn(std::move(app), std::move(place));
}

}  // namespace qm::engine
