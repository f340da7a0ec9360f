// A window shell for tests: records every event and window request.
#pragma once

#include "platform/window_shell.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm::testing {

class RecordingShell : public platform::WindowShell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  class RecordingWindow : public platform::Window {
   public:
    RecordingWindow(RecordingShell& shell, std::string label) : shell_(shell), label_(label) {}
    void show() override { shell_.record(label_ + ".show"); }
    void focus() override { shell_.record(label_ + ".focus"); }
    void close() override {
      shell_.record(label_ + ".close");
      shell_.remove_window(label_);
    }

   private:
    RecordingShell& shell_;
    std::string label_;
  };

  void add_window(const std::string& label) {
    std::lock_guard lk(mu_);
    windows_[label] = std::make_shared<RecordingWindow>(*this, label);
  }
  void remove_window(const std::string& label) {
    std::lock_guard lk(mu_);
    windows_.erase(label);
  }
  // Makes the pages take no more output from the `after`-th event on, as a
  // slow page would, until `make_room`.
  void stop_taking_after(size_t after) {
    std::lock_guard lk(mu_);
    full_after_ = after;
  }
  void make_room() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lk(mu_);
      full_after_.reset();
      ready.swap(room_waiters_);
    }
    for (auto& r : ready) r();
  }
  bool has_room() override {
    std::lock_guard lk(mu_);
    return room_locked();
  }
  void when_room(std::function<void()> ready) override {
    {
      std::lock_guard lk(mu_);
      if (!room_locked()) {
        room_waiters_.push_back(std::move(ready));
        return;
      }
    }
    ready();
  }
  // How many are waiting for room.
  size_t waiting_for_room() const {
    std::lock_guard lk(mu_);
    return room_waiters_.size();
  }

  void fail_emits_with(std::string text) {
    std::lock_guard lk(mu_);
    emit_error_ = std::move(text);
  }

  std::optional<std::string> emit_all(const std::string& event,
                                      const nlohmann::json& payload) override {
    std::lock_guard lk(mu_);
    if (emit_error_) return emit_error_;
    events_.push_back({event, payload});
    cv_.notify_all();
    return std::nullopt;
  }

  std::shared_ptr<platform::Window> window(std::string_view label) override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    return it->second;
  }

  std::vector<Event> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::string> window_ops() const {
    std::lock_guard lk(mu_);
    return ops_;
  }
  // Waits until at least `n` events were sent, or the time runs out.
  bool wait_for_events(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
  }
  bool wait_for_ops(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ops_.size() >= n; });
  }

 private:
  bool room_locked() const { return !full_after_ || events_.size() < *full_after_; }

  void record(std::string op) {
    std::lock_guard lk(mu_);
    ops_.push_back(std::move(op));
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<platform::Window>> windows_;
  std::vector<Event> events_;
  std::vector<std::string> ops_;
  std::optional<std::string> emit_error_;
  std::optional<size_t> full_after_;
  std::vector<std::function<void()>> room_waiters_;
};

}  // namespace qm::testing
