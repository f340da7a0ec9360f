// A first-in, first-out asynchronous mutex: `lock` suspends the calling task
// without blocking a thread, and waiting tasks are granted the lock in the
// order in which they asked for it.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace qm::runtime {

class AsyncMutex {
  struct Turn;

 public:
  // Held lock; releasing it (destruction or `unlock`) hands the mutex to the
  // next waiter in line.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // A place in the line of the lock, taken at once on the caller's thread
  // without waiting: `acquire` later waits until the place comes round, so
  // that the order of the places, not of the threads that run the tasks,
  // decides the order of the grants. A place given up unused (destroyed
  // before `acquire` completed) hands the lock on when its turn comes.
  class Place {
   public:
    Place() = default;
    Place(Place&& o) noexcept : m_(std::exchange(o.m_, nullptr)), turn_(std::move(o.turn_)) {}
    Place& operator=(Place&& o) noexcept {
      if (this != &o) {
        give_up();
        m_ = std::exchange(o.m_, nullptr);
        turn_ = std::move(o.turn_);
      }
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { give_up(); }

    bool empty() const { return m_ == nullptr; }

    // Waits for the place's turn and gives the held lock. Once only.
    asio::awaitable<Guard> acquire() {
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler) { turn_->wait(std::move(handler)); }, asio::use_awaitable);
      turn_.reset();
      co_return Guard(std::exchange(m_, nullptr));
    }

   private:
    friend class AsyncMutex;
    void give_up() {
      if (m_ == nullptr) return;
      AsyncMutex* m = std::exchange(m_, nullptr);
      if (std::exchange(turn_, nullptr)->abandon()) m->unlock();
    }
    AsyncMutex* m_ = nullptr;
    std::shared_ptr<Turn> turn_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    if (try_lock_raw()) co_return Guard(this);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes a place in line now (see Place).
  Place reserve() {
    Place place;
    place.m_ = this;
    place.turn_ = std::make_shared<Turn>();
    std::unique_lock lk(mu_);
    if (!locked_) {
      locked_ = true;
      place.turn_->granted = true;
      return place;
    }
    waiters_.push_back(Waiter{std::make_unique<TurnWaiter>(place.turn_, this)});
    return place;
  }

  // Takes the lock when it is free, without waiting.
  Guard try_lock() { return try_lock_raw() ? Guard(this) : Guard(); }

  bool is_locked() const {
    std::lock_guard lk(mu_);
    return locked_;
  }

  // How many wait in line for the lock.
  std::size_t waiting() const {
    std::lock_guard lk(mu_);
    return waiters_.size();
  }

 private:
  // A move-only, type-erased call that resumes one waiter.
  struct Waiter {
    struct Base {
      virtual ~Base() = default;
      virtual void resume() = 0;
    };
    template <class H>
    struct Impl final : Base {
      explicit Impl(H h) : handler(std::move(h)) {}
      void resume() override {
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, std::move(handler));
      }
      H handler;
    };
    std::unique_ptr<Base> impl;
  };

  // The state of one Place: granted or not, the task waiting for it, or
  // given up.
  struct Turn {
    std::mutex mu;
    bool granted = false;
    bool abandoned = false;
    std::unique_ptr<Waiter::Base> waiting;

    template <class H>
    void wait(H handler) {
      auto w = std::make_unique<Waiter::Impl<H>>(std::move(handler));
      std::unique_lock lk(mu);
      if (!granted) {
        waiting = std::move(w);
        return;
      }
      lk.unlock();
      w->resume();
    }
    // The lock has come to this place.
    void grant(AsyncMutex* m) {
      std::unique_lock lk(mu);
      if (abandoned) {
        lk.unlock();
        m->unlock();
        return;
      }
      granted = true;
      std::unique_ptr<Waiter::Base> w = std::move(waiting);
      lk.unlock();
      if (w) w->resume();
    }
    // Gives the place up; true when the lock was already granted to it.
    bool abandon() {
      std::lock_guard lk(mu);
      abandoned = true;
      return granted;
    }
  };

  struct TurnWaiter final : Waiter::Base {
    TurnWaiter(std::shared_ptr<Turn> t, AsyncMutex* m) : turn(std::move(t)), mutex(m) {}
    void resume() override { turn->grant(mutex); }
    std::shared_ptr<Turn> turn;
    AsyncMutex* mutex;
  };

  bool try_lock_raw() {
    std::lock_guard lk(mu_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  template <class H>
  void enqueue(H handler) {
    Waiter w{std::make_unique<Waiter::Impl<H>>(std::move(handler))};
    std::unique_lock lk(mu_);
    if (!locked_) {
      // Released between the fast path and here: take it now.
      locked_ = true;
      lk.unlock();
      w.impl->resume();
      return;
    }
    waiters_.push_back(std::move(w));
  }

  void unlock() {
    std::unique_lock lk(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the first waiter; `locked_` stays set.
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    lk.unlock();
    next.impl->resume();
  }

  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace qm::runtime
