#include "base/runtime/runtime.h"
#include "base/runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::runtime {
namespace {

using namespace std::chrono_literals;

template <class T>
T run_sync(Runtime& rt, Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  rt.spawn([](Task<T> t, std::promise<T>& p) -> Task<void> {
    try {
      p.set_value(co_await std::move(t));
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  }(std::move(task), p));
  return f.get();
}

TEST(AsyncMutex, GrantsWaitersInArrivalOrder) {
  Runtime rt(4, 2);
  AsyncMutex m;
  std::mutex order_mu;
  std::vector<int> order;
  auto holder = m.try_lock();
  ASSERT_TRUE(holder.owns_lock());

  std::atomic<int> queued{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    rt.spawn([](AsyncMutex& m, int i, std::mutex& omu, std::vector<int>& order,
                std::atomic<int>& queued, std::shared_ptr<std::promise<void>> p) -> Task<void> {
      queued++;
      auto g = co_await m.lock();
      {
        std::lock_guard lk(omu);
        order.push_back(i);
      }
      co_await Runtime::sleep(1ms);
      g.unlock();
      p->set_value();
    }(m, i, order_mu, order, queued, p));
    // Each task is in line before the next one starts.
    while (queued.load() <= i || m.waiting() <= static_cast<std::size_t>(i)) {
      std::this_thread::yield();
    }
  }
  holder.unlock();
  for (auto& f : done) f.get();
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(m.is_locked());
}

// Places taken one after the other are granted in that order, whichever task
// asks first; a place given up unused hands the lock on.
TEST(AsyncMutex, PlacesAreGrantedInTheOrderTakenNotTheOrderAwaited) {
  Runtime rt(4, 2);
  AsyncMutex m;
  for (bool first_free : {true, false}) {
    SCOPED_TRACE(first_free ? "free at first" : "held at first");
    auto holder = first_free ? AsyncMutex::Guard() : m.try_lock();
    std::vector<AsyncMutex::Place> places;
    for (int i = 0; i < 10; ++i) places.push_back(m.reserve());
    places[3] = AsyncMutex::Place();  // given up before its turn
    std::mutex order_mu;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    // Awaited in the reverse order.
    for (int i = 9; i >= 0; --i) {
      if (places[i].empty()) continue;
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      rt.spawn([](AsyncMutex::Place place, int i, std::mutex& omu, std::vector<int>& order,
                  std::shared_ptr<std::promise<void>> p) -> Task<void> {
        auto g = co_await place.acquire();
        {
          std::lock_guard lk(omu);
          order.push_back(i);
        }
        g.unlock();
        p->set_value();
      }(std::move(places[i]), i, order_mu, order, p));
      std::this_thread::sleep_for(1ms);
    }
    holder.unlock();
    for (auto& f : done) f.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(m.is_locked());
  }
}

TEST(AsyncMutex, ExcludesUnderContention) {
  Runtime rt(8, 2);
  AsyncMutex m;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 200; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    rt.spawn([](AsyncMutex& m, int& inside, int& max_inside, int& total,
                std::shared_ptr<std::promise<void>> p) -> Task<void> {
      for (int k = 0; k < 10; ++k) {
        auto g = co_await m.lock();
        ++inside;
        max_inside = std::max(max_inside, inside);
        ++total;
        --inside;
      }
      p->set_value();
    }(m, inside, max_inside, total, p));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 2000);
}

TEST(Runtime, BlockingWorkResumesWithResultOrException) {
  Runtime rt(2, 2);
  EXPECT_EQ(run_sync(rt, rt.blocking([] { return 42; })), 42);
  EXPECT_THROW(run_sync(rt, rt.blocking([]() -> int { throw std::runtime_error("boom"); })),
               std::runtime_error);
}

TEST(Runtime, WorkOnItsOwnThreadTakesNoPooledThread) {
  Runtime rt(1, 1);
  // Long work, more of it than the runtime has threads, all waiting at once.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<int>> long_work;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<int>>();
    long_work.push_back(p->get_future());
    auto work = [released, i] {
      released.wait();
      return i;
    };
    rt.spawn(
        [](Runtime& rt, decltype(work) work, std::shared_ptr<std::promise<int>> p) -> Task<void> {
          auto pending = rt.on_own_thread(std::move(work));
          p->set_value(co_await std::move(pending));
        }(rt, std::move(work), p));
  }
  // Short work and tasks still run.
  EXPECT_EQ(run_sync(rt, rt.blocking([] { return 7; })), 7);
  release.set_value();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(long_work[i].get(), i);
  EXPECT_THROW(run_sync(rt, rt.on_own_thread([]() -> int { throw std::runtime_error("boom"); })),
               std::runtime_error);
}

TEST(Runtime, SleepWaitsWithoutHoldingAThread) {
  Runtime rt(1, 1);  // one worker: a sleep that held it would stop every other task
  std::atomic<int> asleep{0};
  std::atomic<int> woke{0};
  for (int i = 0; i < 10; ++i) {
    rt.spawn([](std::atomic<int>& asleep, std::atomic<int>& woke) -> Task<void> {
      asleep++;
      co_await Runtime::sleep(std::chrono::hours(1));
      woke++;
    }(asleep, woke));
  }
  // Tasks run in the order they were started: this one comes after all ten
  // sleepers began their sleeps, on the same worker.
  auto p = std::make_shared<std::promise<std::pair<int, int>>>();
  auto seen = p->get_future();
  rt.spawn([](std::atomic<int>& asleep, std::atomic<int>& woke,
              std::shared_ptr<std::promise<std::pair<int, int>>> p) -> Task<void> {
    p->set_value({asleep.load(), woke.load()});
    co_return;
  }(asleep, woke, p));
  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready) << "a sleep held the only worker";
  EXPECT_EQ(seen.get(), std::make_pair(10, 0));

  // A sleep ends, and not before its time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_sync(rt,
                     []() -> Task<int> {
                       co_await Runtime::sleep(20ms);
                       co_return 1;
                     }()),
            1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  rt.shutdown();  // the hour-long sleeps are dropped
}

}  // namespace
}  // namespace qm::runtime
