#include "platform/linux/process_event_channel.h"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace qm::platform::posix {

bool ProcessEventChannel::send(ProcessEvent event) {
  std::unique_lock lk(mu_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lk, [&] { return receiver_gone_ || (serving_ == ticket && !slot_); });
  ++serving_;
  if (receiver_gone_) {
    turn_.notify_all();
    return false;
  }
  if (waiting_) {
    auto done = std::move(waiting_);
    waiting_ = {};
    turn_.notify_all();
    lk.unlock();
    done.complete(std::move(event));
    return true;
  }
  slot_ = std::move(event);
  turn_.notify_all();
  return true;
}

void ProcessEventChannel::sender_done() {
  std::unique_lock lk(mu_);
  if (--senders_ > 0 || slot_ || !waiting_) return;
  auto done = std::move(waiting_);
  waiting_ = {};
  lk.unlock();
  done.complete(ProcessEvent{ProcessEvent::Kind::closed, {}, {}, {}, {}});
}

runtime::Task<ProcessEvent> ProcessEventChannel::receive() {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ProcessEvent)>(
      [this](auto handler) { start_receive(Completion<ProcessEvent>(std::move(handler))); },
      asio::use_awaitable);
}

std::optional<ProcessEvent> ProcessEventChannel::take_ready_output() {
  std::lock_guard lk(mu_);
  if (!slot_ || slot_->kind != ProcessEvent::Kind::output) return std::nullopt;
  std::optional<ProcessEvent> e = std::move(slot_);
  slot_.reset();
  turn_.notify_all();
  return e;
}

void ProcessEventChannel::start_receive(Completion<ProcessEvent> done) {
  std::unique_lock lk(mu_);
  if (slot_) {
    ProcessEvent e = std::move(*slot_);
    slot_.reset();
    turn_.notify_all();
    lk.unlock();
    done.complete(std::move(e));
    return;
  }
  if (senders_ <= 0 || cut_) {
    lk.unlock();
    done.complete(ProcessEvent{ProcessEvent::Kind::closed, {}, {}, {}, {}});
    return;
  }
  waiting_ = std::move(done);
}

void ProcessEventChannel::cut(ProcessEvent last) {
  std::unique_lock lk(mu_);
  if (cut_) return;
  cut_ = true;
  const bool receiving = !receiver_gone_;
  receiver_gone_ = true;
  slot_.reset();
  turn_.notify_all();
  if (!receiving) return;
  if (waiting_) {
    auto done = std::move(waiting_);
    waiting_ = {};
    lk.unlock();
    done.complete(std::move(last));
    return;
  }
  slot_ = std::move(last);
}

void ProcessEventChannel::close_receiver() {
  std::lock_guard lk(mu_);
  receiver_gone_ = true;
  slot_.reset();
  turn_.notify_all();
}

}  // namespace qm::platform::posix
