// The queue of one event between a child's reader and wait threads (senders)
// and the task that receives its events. A sender blocks its own thread until
// its event is taken; senders are served in the order in which they came.
#pragma once

#include "platform/child_process.h"
#include "platform/linux/completion.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qm::platform::posix {

class ProcessEventChannel {
 public:
  explicit ProcessEventChannel(int senders) : senders_(senders) {}

  // Hands `event` over, waiting while the queue is full. Gives false when
  // the receiver is gone (the event is dropped).
  bool send(ProcessEvent event);
  // A sender is done; once all are and the queue is empty, the receiver
  // gets `closed`.
  void sender_done();

  // Ends the stream now, whatever the senders still hold: the receiver gets
  // `last` next (an event not yet taken is dropped), then `closed`; every
  // later send is refused. Does nothing after the first time.
  void cut(ProcessEvent last);

  // Receiver side.
  runtime::Task<ProcessEvent> receive();
  // The waiting event when it is standard output, taken without waiting.
  std::optional<ProcessEvent> take_ready_output();
  void close_receiver();

 private:
  void start_receive(Completion<ProcessEvent> done);

  std::mutex mu_;
  std::condition_variable turn_;
  std::optional<ProcessEvent> slot_;
  Completion<ProcessEvent> waiting_;
  int senders_;
  bool receiver_gone_ = false;  // or the stream was cut: senders are refused
  bool cut_ = false;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace qm::platform::posix
