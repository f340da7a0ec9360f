// The application state: the slot that holds the running engine's handles.
#pragma once

#include "base/runtime/async_mutex.h"
#include "core/engine/output_limits.h"
#include "platform/child_process.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::engine {

// A value behind an asynchronous lock of its own.
template <class T>
struct Locked {
  runtime::AsyncMutex lock;
  T value{};
};

// The engine's child handle; empty for good once a kill has taken it.
struct EngineChild {
  runtime::AsyncMutex lock;
  std::unique_ptr<platform::ChildHandle> handle;
  // Ends the process without waiting for `lock`, so that a kill is not held
  // up by a write that waits on a full pipe.
  std::shared_ptr<platform::ChildHandle::Stopper> stopper;
  // Set once the engine is known to be gone (killed, or its termination
  // seen): every request of this engine still waiting, or still to write
  // its line, is rejected as terminated without reading or writing.
  std::atomic<bool> terminated{false};

  // Ends the wait of the request that waits for room in the pages, once the
  // engine is gone: its kill is answered without waiting for slow pages.
  void wake_reader() {
    std::function<void()> wake;
    {
      std::lock_guard held(reader_mu);
      wake = std::move(reader_wake);
    }
    if (wake) wake();
  }
  std::mutex reader_mu;
  std::function<void()> reader_wake;  // guarded by reader_mu
};

// Standard output received but not yet consumed as lines.
struct OutputBuffer {
  std::string bytes;
  // The bytes before this offset hold no line feed, so that a long line
  // arriving in many pieces is searched once.
  std::size_t scanned = 0;
};

// The handles of one running engine. Two handles belong to the same engine
// when their `child` fields point to the same object.
struct SidecarHandles {
  std::shared_ptr<EngineChild> child;
  // Read only by the request that holds its turn at `AppState::output`.
  std::shared_ptr<platform::ProcessEvents> events;
  std::shared_ptr<Locked<OutputBuffer>> buffer;

  bool same_engine(const SidecarHandles& other) const { return child == other.child; }
};

struct AppState {
  // Empty when no engine is running as far as the bridge knows.
  Locked<std::optional<SidecarHandles>> sidecar;
  // The engines' output, one request at a time, in the order of the calls
  // (a place is taken when the call is made): a request reads its engine's
  // output and is answered, however it ends, while it holds its turn, so
  // that its answer reaches the pages before any line or answer of a later
  // call, whichever engine that call reaches.
  runtime::AsyncMutex output;
  // The longest output line the bridge takes (tests lower it).
  std::size_t max_line_bytes = kMaxLineBytes;
  // How long a credential command waits for the keyring (tests lower it).
  // Longer than the message bus's own 25 s time-out, so that a service that
  // never answers fails with the bus's error.
  std::chrono::milliseconds credential_time_limit{30000};
};

}  // namespace qm::engine
