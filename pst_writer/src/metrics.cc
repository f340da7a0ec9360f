/*
 * Keeps running summaries of durations and values by name, with one mutex guarding both maps and
 * the slots in them. Callers either pass a name, which costs a lookup, or keep a slot pointer;
 * both ways end in add, which does not lock and relies on its caller holding the mutex.
 * ScopedTimer collects its start and first values without locking and hands them over together
 * when it is destroyed.
 */
#include "metrics.h"

#include <chrono>
#include <utility>

namespace pst_writer {

// A steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
// differences between two readings mean anything.
std::int64_t Metrics::monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Metrics& Metrics::instance() {
  static Metrics metrics;
  return metrics;
}

// The count test lets the first sample replace the zero defaults: 5 then 3 gives minimum 3,
// maximum 5, total 8, last 3.
void Metrics::add(MetricSummary& summary, double sample) {
  if (summary.count == 0 || sample < summary.minimum) summary.minimum = sample;
  if (summary.count == 0 || sample > summary.maximum) summary.maximum = sample;
  summary.total += sample;
  summary.last = sample;
  ++summary.count;
}

TimerSlot* Metrics::timerSlot(const std::string& name) {
  std::lock_guard lock(mutex_);
  return &timers_[name];
}

MetricSummary* Metrics::valueSlot(const std::string& name) {
  std::lock_guard lock(mutex_);
  return &values_[name];
}

void Metrics::startTimer(TimerSlot* slot) {
  const std::int64_t now = monotonicNanoseconds();
  std::lock_guard lock(mutex_);
  slot->start = now;
  slot->started = true;
}

void Metrics::endTimer(TimerSlot* slot) {
  // Read before locking, so that waiting for the mutex does not lengthen the measured time.
  const std::int64_t now = monotonicNanoseconds();
  std::lock_guard lock(mutex_);
  if (!slot->started) return;
  slot->started = false;
  // Integer division drops the remainder: 1,999 ns counts as 1 microsecond and 999 ns as 0.
  add(slot->summary, static_cast<double>((now - slot->start) / 1000));
}

void Metrics::recordValue(MetricSummary* slot, double value) {
  std::lock_guard lock(mutex_);
  add(*slot, value);
}

// Leaves the slot's pending start alone, so timings of one name may overlap across threads, which
// startTimer and endTimer cannot do with their single start.
void Metrics::recordTime(TimerSlot* slot, std::int64_t startNanoseconds,
                         std::span<const Sample> values) {
  const std::int64_t now = monotonicNanoseconds();
  std::lock_guard lock(mutex_);
  add(slot->summary, static_cast<double>((now - startNanoseconds) / 1000));
  for (const Sample& sample : values) add(*sample.slot, sample.value);
}

void Metrics::startTimer(const std::string& name) { startTimer(timerSlot(name)); }

void Metrics::endTimer(const std::string& name) {
  TimerSlot* slot = nullptr;
  {
    // The lock ends with this block because the slot overload takes the same non-recursive mutex.
    // Using find keeps an unknown name from creating an entry.
    std::lock_guard lock(mutex_);
    auto found = timers_.find(name);
    if (found == timers_.end()) return;
    slot = &found->second;
  }
  endTimer(slot);
}

void Metrics::recordValue(const std::string& name, double value) {
  std::lock_guard lock(mutex_);
  add(values_[name], value);
}

MetricSummary Metrics::timer(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = timers_.find(name);
  return found == timers_.end() ? MetricSummary{} : found->second.summary;
}

MetricSummary Metrics::value(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(name);
  return found == values_.end() ? MetricSummary{} : found->second;
}

// The slot lookup finishes before the delegated constructor reads the clock, so it is not part of
// the time.
ScopedTimer::ScopedTimer(const std::string& name)
    : ScopedTimer(Metrics::instance().timerSlot(name)) {}

ScopedTimer::ScopedTimer(TimerSlot* slot) : slot_(slot), start_(Metrics::monotonicNanoseconds()) {}

void ScopedTimer::recordWith(MetricSummary* slot, double value) {
  if (valueCount_ < kHeldValues) {
    values_[valueCount_++] = Metrics::Sample{slot, value};
  } else {
    Metrics::instance().recordValue(slot, value);
  }
}

ScopedTimer::~ScopedTimer() {
  try {
    // The span covers only the filled entries; the rest have null slots, which recordTime would
    // dereference.
    Metrics::instance().recordTime(slot_, start_,
                                   std::span<const Metrics::Sample>(values_.data(), valueCount_));
  } catch (...) {
    // A timer that cannot be recorded must not end the timed operation.
  }
}

}  // namespace pst_writer
