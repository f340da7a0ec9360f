#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "errors.h"
#include "metrics.h"

namespace pst_writer {
namespace {

TEST(Errors, TextsAreBuiltPieceByPiece) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {FileIOException("write at", "C:\\out\\a.pst", "seek failed").what(),
       "PSTWriter Error: File I/O failed during write at on 'C:\\out\\a.pst': seek failed"},
      {FileIOException("closing", "", "").what(),
       "PSTWriter Error: File I/O failed during closing on '': "},
      {SerializationException("message", "allocate: size must be > 0").what(),
       "PSTWriter Error: Serialization failed for message: allocate: size must be > 0"},
      {PSTWriterException("x").what(), "PSTWriter Error: x"},
      // Wrapped texts nest whole.
      {FileIOException("file creation", "p",
                       FileIOException("file opening", "p", "unknown reason").what())
           .what(),
       "PSTWriter Error: File I/O failed during file creation on 'p': PSTWriter Error: File I/O "
       "failed during file opening on 'p': unknown reason"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Errors, KindsAreCaughtThroughTheirBases) {
  try {
    throw FileIOException("a", "b", "c");
  } catch (const PSTWriterException& e) {
    const FileIOException copy = dynamic_cast<const FileIOException&>(e);
    EXPECT_STREQ(copy.what(), e.what());
  }
  EXPECT_THROW(throw SerializationException("a", "b"), std::runtime_error);
}

TEST(Metrics, EndingATimerThatWasNotStartedRecordsNothing) {
  Metrics& metrics = Metrics::instance();
  metrics.endTimer("metrics_test_never_started");
  EXPECT_EQ(metrics.timer("metrics_test_never_started").count, 0U);
  metrics.startTimer("metrics_test_twice");
  metrics.endTimer("metrics_test_twice");
  metrics.endTimer("metrics_test_twice");
  EXPECT_EQ(metrics.timer("metrics_test_twice").count, 1U);
  EXPECT_GE(metrics.timer("metrics_test_twice").last, 0.0);
}

TEST(Metrics, ValuesAreSummarised) {
  Metrics& metrics = Metrics::instance();
  for (double v : {3.0, -1.0, 10.0}) metrics.recordValue("metrics_test_values", v);
  const MetricSummary s = metrics.value("metrics_test_values");
  EXPECT_EQ(s.count, 3U);
  EXPECT_EQ(s.total, 12.0);
  EXPECT_EQ(s.minimum, -1.0);
  EXPECT_EQ(s.maximum, 10.0);
  EXPECT_EQ(s.last, 10.0);
  EXPECT_EQ(metrics.timer("metrics_test_values").count, 0U);  // separate maps
}

TEST(Metrics, ScopedTimerRecordsOnEveryExit) {
  Metrics& metrics = Metrics::instance();
  { ScopedTimer timer("metrics_test_scope"); }
  EXPECT_EQ(metrics.timer("metrics_test_scope").count, 1U);
  try {
    ScopedTimer timer("metrics_test_scope");
    throw std::runtime_error("leaves by exception");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(metrics.timer("metrics_test_scope").count, 2U);
}

// Values given to a timer are recorded once each with its time, on every exit; two are held
// until then, more go in at once.
TEST(Metrics, ValuesGivenToATimerAreRecordedWithIt) {
  Metrics& metrics = Metrics::instance();
  MetricSummary* sizes = metrics.valueSlot("metrics_test_with_sizes");
  MetricSummary* counts = metrics.valueSlot("metrics_test_with_counts");
  try {
    ScopedTimer timer(metrics.timerSlot("metrics_test_with"));
    timer.recordWith(sizes, 4.0);
    timer.recordWith(counts, 1.0);
    timer.recordWith(sizes, 8.0);
    EXPECT_EQ(metrics.value("metrics_test_with_sizes").count, 1U) << "the third at once";
    EXPECT_EQ(metrics.timer("metrics_test_with").count, 0U);
    throw std::runtime_error("leaves by exception");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(metrics.timer("metrics_test_with").count, 1U);
  const MetricSummary s = metrics.value("metrics_test_with_sizes");
  EXPECT_EQ(s.count, 2U);
  EXPECT_EQ(s.total, 12.0);
  EXPECT_EQ(s.last, 4.0) << "the held value goes in when the scope ends";
  EXPECT_EQ(metrics.value("metrics_test_with_counts").total, 1.0);
}

}  // namespace
}  // namespace pst_writer
