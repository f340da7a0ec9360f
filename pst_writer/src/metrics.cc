#include "metrics.h"

#include <chrono>
#include <limits>
#include <utility>

namespace pst_writer {

namespace {

// A start entry with this value has no start: ending a timer keeps the entry
// rather than freeing it, so that timing one name repeatedly allocates once.
constexpr std::int64_t kNoStart = std::numeric_limits<std::int64_t>::min();

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Metrics& Metrics::instance() {
  static Metrics metrics;
  return metrics;
}

void Metrics::add(MetricSummary& summary, double sample) {
  if (summary.count == 0 || sample < summary.minimum) summary.minimum = sample;
  if (summary.count == 0 || sample > summary.maximum) summary.maximum = sample;
  summary.total += sample;
  summary.last = sample;
  ++summary.count;
}

void Metrics::startTimer(const std::string& name) {
  const std::int64_t now = monotonicNanoseconds();
  std::lock_guard lock(mutex_);
  starts_[name] = now;
}

void Metrics::endTimer(const std::string& name) {
  const std::int64_t now = monotonicNanoseconds();
  std::lock_guard lock(mutex_);
  auto start = starts_.find(name);
  if (start == starts_.end() || start->second == kNoStart) return;
  const std::int64_t micros = (now - start->second) / 1000;
  start->second = kNoStart;
  add(timers_[name], static_cast<double>(micros));
}

void Metrics::recordValue(const std::string& name, double value) {
  std::lock_guard lock(mutex_);
  add(values_[name], value);
}

MetricSummary Metrics::timer(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = timers_.find(name);
  return found == timers_.end() ? MetricSummary{} : found->second;
}

MetricSummary Metrics::value(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(name);
  return found == values_.end() ? MetricSummary{} : found->second;
}

ScopedTimer::ScopedTimer(std::string name) : name_(std::move(name)) {
  Metrics::instance().startTimer(name_);
}

ScopedTimer::~ScopedTimer() {
  try {
    Metrics::instance().endTimer(name_);
  } catch (...) {
    // A timer that cannot be recorded must not end the timed operation.
  }
}

}  // namespace pst_writer
