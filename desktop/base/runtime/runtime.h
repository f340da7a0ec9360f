// The asynchronous runtime of the desktop core: a multi-threaded task pool on
// which every command runs as a coroutine, a pool for short blocking work
// (path tests), a bounded pool for folder walks, threads of their own for
// blocking work that may take long (the loopback listener, network requests,
// the credential store, reaping a process) and a timer.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace qm::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // `workers` threads run tasks; `blocking_threads` run blocking work.
  // Zero picks a default from the number of cores.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Starts a task; nobody waits for it. A task that ends with an exception
  // has it written to standard error and dropped.
  void spawn(Task<void> task);

  // Runs `fn` on the blocking pool and resumes the caller on its own
  // executor with the result (or the exception `fn` threw).
  template <class F>
  auto blocking(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // The spawned task is made in a statement of its own: g++ 12 destroys a
    // temporary argument of a call inside a co_await expression twice.
    auto work = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
    auto spawned = asio::co_spawn(blocking_executor(), std::move(work), asio::use_awaitable);
    co_return co_await std::move(spawned);
  }

  // Runs `fn` on the pool for folder walks and resumes the caller on its own
  // executor with the result (or the exception `fn` threw). The pool has
  // kWalkThreads threads: walks past that many wait their turn, so that
  // however many are asked for at once, they hold a bounded number of
  // threads and of the system's handles. Any result type.
  template <class F>
  auto on_walk_pool(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "give back a value");
    // See blocking() on the statement of its own.
    auto work = [fn = std::move(fn)]() mutable -> Task<std::optional<R>> {
      co_return std::optional<R>(fn());
    };
    auto spawned = asio::co_spawn(walks_.get_executor(), std::move(work), asio::use_awaitable);
    std::optional<R> out = co_await std::move(spawned);
    co_return std::move(*out);
  }

  static constexpr unsigned kWalkThreads = 4;

  // Runs `fn` on a thread started for this call alone and resumes the caller
  // on its own executor with the result (or the exception `fn` threw). For
  // work that may block for long: it neither waits for nor takes a thread
  // of the pools, so it cannot hold up short work. Any result type.
  template <class F>
  auto on_own_thread(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "give back a value");
    auto job = std::make_shared<OwnThreadJob<F, R>>(std::move(fn));
    // The initiation captures references only: g++ 12 destroys a temporary
    // argument of a call inside a co_await expression twice.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &job](auto handler) { start_own_thread(job, std::move(handler)); },
        asio::use_awaitable);
    if (job->failure) std::rethrow_exception(job->failure);
    co_return std::move(*job->result);
  }

  // Like on_own_thread, but waits for the result no longer than `limit`:
  // gives nothing once the time is up (the thread then runs on by itself and
  // its result is dropped).
  template <class F>
  auto on_own_thread_within(std::chrono::steady_clock::duration limit, F fn)
      -> Task<std::optional<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "give back a value");
    auto job = std::make_shared<OwnThreadJob<F, R>>(std::move(fn));
    auto timed_out = std::make_shared<bool>(false);
    auto ex = co_await asio::this_coro::executor;
    // See on_own_thread on the captures.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &job, &timed_out, &ex, limit](auto handler) {
          auto first = std::make_shared<FirstOf<decltype(handler)>>(std::move(handler), timed_out);
          auto timer = std::make_shared<asio::steady_timer>(ex, limit);
          timer->async_wait([first, timer](const std::error_code&) { first->fire(true); });
          start_own_thread(job, asio::bind_executor(ex, [first] { first->fire(false); }));
        },
        asio::use_awaitable);
    if (*timed_out) co_return std::nullopt;
    if (job->failure) std::rethrow_exception(job->failure);
    co_return std::move(job->result);
  }

  // Suspends the calling task for `d` without blocking a thread.
  static Task<void> sleep(std::chrono::steady_clock::duration d);

  // Stops accepting work and joins every thread. Called by the destructor.
  void shutdown();

 private:
  template <class F, class R>
  struct OwnThreadJob {
    explicit OwnThreadJob(F f) : fn(std::move(f)) {}
    F fn;
    std::optional<R> result;
    std::exception_ptr failure;
  };

  // Resumes a waiting task once, for whichever of two completions comes
  // first, and notes whether that was the time limit.
  template <class Handler>
  struct FirstOf {
    FirstOf(Handler h, std::shared_ptr<bool> flag)
        : handler(std::move(h)), timed_out(std::move(flag)) {}
    void fire(bool by_time) {
      std::optional<Handler> taken;
      {
        std::lock_guard lk(mu);
        if (!handler) return;
        taken.emplace(std::move(*handler));
        handler.reset();
        *timed_out = by_time;
      }
      auto ex = asio::get_associated_executor(*taken);
      asio::post(ex, std::move(*taken));
    }
    std::mutex mu;
    std::optional<Handler> handler;
    std::shared_ptr<bool> timed_out;
  };

  // Counts the threads that `on_own_thread` started, so that shutdown can
  // wait for them as it waits for the pools.
  struct OwnThreads {
    std::mutex mu;
    std::condition_variable idle;
    unsigned running = 0;
  };

  template <class Job, class Handler>
  void start_own_thread(std::shared_ptr<Job> job, Handler handler) {
    auto done = std::make_shared<std::optional<Handler>>(std::move(handler));
    auto finish = [done] {
      auto h = std::move(**done);
      auto ex = asio::get_associated_executor(h);
      asio::post(ex, std::move(h));
    };
    {
      std::lock_guard lk(own_threads_->mu);
      ++own_threads_->running;
    }
    try {
      std::thread([job, finish, threads = own_threads_] {
        try {
          job->result.emplace(job->fn());
        } catch (...) {
          job->failure = std::current_exception();
        }
        finish();
        std::lock_guard lk(threads->mu);
        if (--threads->running == 0) threads->idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      job->failure = std::current_exception();
      finish();
      std::lock_guard lk(own_threads_->mu);
      if (--own_threads_->running == 0) own_threads_->idle.notify_all();
    }
  }

  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  asio::thread_pool walks_{kWalkThreads};
  std::shared_ptr<OwnThreads> own_threads_ = std::make_shared<OwnThreads>();
  bool stopped_ = false;
};

}  // namespace qm::runtime
