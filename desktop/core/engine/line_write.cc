#include "core/engine/line_write.h"

#include "core/engine/engine_steps.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace qm::engine {

std::shared_ptr<LineWrite> LineWrite::start(const asio::any_io_executor& executor,
                                            const AppHandle& app, const SidecarHandles& handles,
                                            runtime::AsyncMutex::Guard child, std::string line) {
  auto write = std::make_shared<LineWrite>();
  // The task keeps the shared state, the handles and the lock for as long as
  // the write takes, whether or not the request still waits.
  auto task = [](std::shared_ptr<LineWrite> self, AppHandle app, SidecarHandles handles,
                 runtime::AsyncMutex::Guard child, std::string line) -> runtime::Task<void> {
    co_await self->run(std::move(app), std::move(handles), std::move(child), std::move(line));
  };
  asio::co_spawn(executor, task(write, app, handles, std::move(child), std::move(line)),
                 asio::detached);
  return write;
}

runtime::Task<void> LineWrite::run(AppHandle app, SidecarHandles handles,
                                   runtime::AsyncMutex::Guard child, std::string line) {
  // The write runs on the plugin's own thread; a kill can end the process
  // meanwhile through the stopper, and the write then fails.
  Status written = co_await handles.child->handle->write(std::move(line));
  std::optional<Failure> failure;
  if (!written) {
    // A write that failed because the engine has ended is that end, as for
    // every other request of the engine.
    const bool ended = handles.child->terminated || handles.child->handle->ended();
    failure = Failure{ended ? std::string(kTerminatedText)
                            : "Failed to write to sidecar (process dead?): " + written.error()};
  }
  child.unlock();

  std::function<void()> resume;
  {
    std::lock_guard held(mu_);
    done_ = true;
    failure_ = failure;
    resume = std::move(on_done_);
    if (failure && reading_) {
      // The engine never gets this request whole: its output stream is let
      // go (further output is dropped), and the request stops waiting for
      // it. Under the lock, so that it cannot reach the next request's read.
      handles.events->end_stream();
      handles.child->wake_reader();
    }
  }
  if (resume) resume();
  if (failure) co_await discard_sidecar(app, handles);
}

std::optional<LineWrite::Failure> LineWrite::begin_reading() {
  std::lock_guard held(mu_);
  reading_ = true;
  return failure_;
}

void LineWrite::end_reading() {
  std::lock_guard held(mu_);
  reading_ = false;
}

runtime::Task<std::optional<LineWrite::Failure>> LineWrite::finished() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h] {
          auto executor = asio::get_associated_executor(*h);
          asio::post(executor, std::move(*h));
        };
        std::unique_lock held(mu_);
        if (done_) {
          held.unlock();
          resume();
          return;
        }
        on_done_ = std::move(resume);
      },
      asio::use_awaitable);
  std::optional<Failure> failure;
  {
    std::lock_guard held(mu_);
    failure = failure_;
  }
  co_return failure;
}

}  // namespace qm::engine
