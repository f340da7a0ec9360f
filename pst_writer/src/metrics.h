// Process-wide recorder of operation times and measured values. Nothing in
// the file or at the exported interface reads it; it serves diagnostics.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

namespace pst_writer {

// What is kept per timer or value name: a running summary, so that the
// recorder's memory does not grow with the number of recordings.
struct MetricSummary {
  std::uint64_t count = 0;
  double total = 0;
  double minimum = 0;
  double maximum = 0;
  double last = 0;
};

// One timer name's state: its pending start and its summary. Made by
// Metrics::timerSlot, it lives as long as the recorder, so that a call site
// can find it once and then record through it without a lookup.
struct TimerSlot {
  std::int64_t start = 0;  // monotonic ns, while started
  bool started = false;
  MetricSummary summary;
};

class Metrics {
 public:
  // The one recorder of the process, made on first use (thread-safe).
  static Metrics& instance();

  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Stores the current monotonic time as the start of name, replacing any
  // earlier start of that name.
  void startTimer(const std::string& name);
  // If name has a start, records the microseconds since it (truncated) and
  // removes the start; otherwise does nothing.
  void endTimer(const std::string& name);
  // Records one value under name.
  void recordValue(const std::string& name, double value);

  // The slot of a timer or value name, made on first use; the same slot for
  // the same name for the life of the process. The names are fixed, so a
  // call site finds its slot once (a function-local static) and then each
  // recording through it is one lock and one addition.
  TimerSlot* timerSlot(const std::string& name);
  MetricSummary* valueSlot(const std::string& name);
  void startTimer(TimerSlot* slot);
  void endTimer(TimerSlot* slot);
  void recordValue(MetricSummary* slot, double value);
  // A time that the caller measured from startNanoseconds (monotonicNanoseconds) to now, in
  // microseconds (truncated), and the values given with it, all under one lock.
  struct Sample {
    MetricSummary* slot = nullptr;
    double value = 0;
  };
  void recordTime(TimerSlot* slot, std::int64_t startNanoseconds, std::span<const Sample> values);
  // The monotonic clock, in nanoseconds.
  static std::int64_t monotonicNanoseconds();

  // Inspection, for diagnostics and tests: the summary of a timer (in
  // microseconds) or of a value list; an empty summary for an unknown name.
  MetricSummary timer(const std::string& name) const;
  MetricSummary value(const std::string& name) const;

 private:
  Metrics() = default;

  static void add(MetricSummary& summary, double sample);

  mutable std::mutex mutex_;
  // Node-based maps: a slot's address never changes.
  std::unordered_map<std::string, TimerSlot> timers_;
  std::unordered_map<std::string, MetricSummary> values_;
};

// Times the scope it lives in under a name: reads the clock when made and
// records the time on every exit, by return or by exception, with the values
// given to it meanwhile, under one lock: two clock reads and one lock for a
// timed operation and its figures.
class ScopedTimer {
 public:
  explicit ScopedTimer(const std::string& name);
  // Through a slot that the call site keeps (Metrics::timerSlot).
  explicit ScopedTimer(TimerSlot* slot);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  // Records value under slot together with the time when the scope ends (at
  // once past the first kHeldValues values).
  void recordWith(MetricSummary* slot, double value);

 private:
  static constexpr std::size_t kHeldValues = 2;
  TimerSlot* slot_;
  std::int64_t start_;
  std::array<Metrics::Sample, kHeldValues> values_{};
  std::size_t valueCount_ = 0;
};

}  // namespace pst_writer
