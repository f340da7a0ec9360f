// One request line written while the request reads the engine's output: an
// engine that is held up writing output reads its input only once that
// output is read, so the reading must not wait for the write.
#pragma once

#include "base/result.h"
#include "base/runtime/async_mutex.h"
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/engine/app_state.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qm::engine {

// How the write of one request line went, shared between the writing task
// and the request that reads.
class LineWrite {
 public:
  // A failed write: its rejection text.
  struct Failure {
    std::string text;
  };

  // Starts writing `line` to the child on a task of its own, which keeps
  // `child` (the held lock of `handles.child`) until the write has
  // completed or failed, so that the lines of concurrent calls go out in the
  // order in which the lock was granted. A failed write empties the slot
  // and, once the request reads, ends its reading.
  static std::shared_ptr<LineWrite> start(const asio::any_io_executor& executor,
                                          const AppHandle& app, const SidecarHandles& handles,
                                          runtime::AsyncMutex::Guard child, std::string line);

  // The request is about to read the engine's output: gives the failure if
  // the write has failed already; otherwise a later failure ends the read.
  std::optional<Failure> begin_reading();
  // The request has read what it waits for (or the engine is gone); a later
  // failure leaves the output alone.
  void end_reading();

  // Waits until the write has completed or failed; gives the failure.
  runtime::Task<std::optional<Failure>> finished();

 private:
  runtime::Task<void> run(AppHandle app, SidecarHandles handles, runtime::AsyncMutex::Guard child,
                          std::string line);

  std::mutex mu_;
  bool done_ = false;               // guarded by mu_
  bool reading_ = false;            // guarded by mu_
  std::optional<Failure> failure_;  // guarded by mu_
  std::function<void()> on_done_;   // guarded by mu_
};

}  // namespace qm::engine
