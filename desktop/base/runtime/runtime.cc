#include "base/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace qm::runtime {
namespace {

unsigned default_workers() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : tasks_(workers ? workers : default_workers()),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, default_workers())) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(tasks_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "task failed: %s\n", x.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
  });
}

Task<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  tasks_.stop();
  blocking_.stop();
  walks_.stop();
  {
    std::unique_lock lk(own_threads_->mu);
    own_threads_->idle.wait(lk, [&] { return own_threads_->running == 0; });
  }
  tasks_.join();
  blocking_.join();
  walks_.join();
}

}  // namespace qm::runtime
