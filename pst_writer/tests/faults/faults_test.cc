// Faults that a hostile caller found, each through the exported functions:
// recurrence intervals that killed the process or wrapped, durations that
// wrapped, two writers sharing one file and a removed file reported as
// finished.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/record_handles.h"
#include "failure_text.h"
#include "folderwell/pstw.h"
#include "pst_checker.h"
#include "records.h"
#include "test_support.h"

using messaging_test::addMessage;
using messaging_test::failedWith;
using messaging_test::TempFolder;

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

struct IntervalCase {
  bool weekly;
  int32_t interval;
  bool accepted;
};

// A calendar holds every 1 to 999 days and every 1 to 99 weeks; anything
// else is refused and the record keeps what it had.
TEST(RecurrenceFaults, IntervalsOutsideTheCalendarsRangeAreRefused) {
  const IntervalCase cases[] = {
      {false, 1, true},         {false, 999, true},        {false, 0, false},
      {false, -1, false},       {false, 1000, false},      {false, 1 << 27, false},
      {false, 2982617, false},  {false, kInt32Max, false}, {false, kInt32Min, false},
      {true, 1, true},          {true, 99, true},          {true, 0, false},
      {true, -5, false},        {true, 100, false},        {true, 1 << 27, false},
      {true, kInt32Max, false},
  };
  for (const IntervalCase& c : cases) {
    pstw_event event = pstw_create_event();
    ASSERT_NE(event, nullptr);
    // An earlier recurrence that a refused call must leave in place.
    pstw_event_set_recurrence_weekly(event, 7, 0x2A);
    if (c.weekly) {
      pstw_event_set_recurrence_weekly(event, c.interval, 0x41);
    } else {
      pstw_event_set_recurrence_daily(event, c.interval);
    }
    const pst_writer::EventRecord& record = *pst_writer::api::eventOf(event);
    if (c.accepted) {
      EXPECT_EQ(record.recurrence_type, c.weekly ? 2U : 1U) << c.interval;
      EXPECT_EQ(record.recurrence_interval, static_cast<uint32_t>(c.interval)) << c.interval;
      EXPECT_EQ(record.recurrence_weekdays, c.weekly ? 0x41U : 0x2AU) << c.interval;
    } else {
      EXPECT_EQ(record.recurrence_type, 2U) << c.interval;
      EXPECT_EQ(record.recurrence_interval, 7U) << c.interval;
      EXPECT_EQ(record.recurrence_weekdays, 0x2AU) << c.interval;
    }
    pstw_destroy_event(event);
  }
}

// Writes one event per interval, daily and weekly, and exits 0 only when
// every add and the close succeeded and the file is sound. A hardware trap
// (division by zero) ends the child instead, which fails the test.
[[noreturn]] void writeEveryInterval(const std::string& path) {
  const int32_t intervals[] = {1,       999,       1000,      1 << 27, 2 << 27, -(1 << 27),
                               2982617, kInt32Max, kInt32Min, 0,       -1,      99};
  pstw_writer writer = pstw_create_writer(path.c_str());
  bool ok = writer != nullptr;
  for (int32_t interval : intervals) {
    for (bool weekly : {false, true}) {
      pstw_event event = pstw_create_event();
      pstw_event_set_start_time(event, 1700000000);
      pstw_event_set_end_time(event, 1700003600);
      if (weekly) {
        pstw_event_set_recurrence_weekly(event, interval, 0x7F);
      } else {
        pstw_event_set_recurrence_daily(event, interval);
      }
      ok = ok && pstw_writer_add_event(writer, "Calendar", event) != 0;
      pstw_destroy_event(event);
    }
  }
  ok = ok && pstw_close(writer) == 1;
  pstw_destroy_writer(writer);
  ok = ok && pst_checker::checkFile(path).ok();
  std::exit(ok ? 0 : 1);
}

TEST(RecurrenceFaults, NoIntervalEndsTheCallersProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const std::string path = folder.file("intervals.pst");
  EXPECT_EXIT(writeEveryInterval(path), ::testing::ExitedWithCode(0), "");
}

struct DurationCase {
  int64_t start;
  int64_t end;
  bool accepted;
};

// The duration in minutes is a 32-bit property: an event longer than
// 2^31 - 1 minutes, either way, is refused at the add instead of wrapping.
TEST(DurationFaults, DurationsThatDoNotFitAreRefusedAtTheAdd) {
  const int64_t longest = kInt32Max;
  const DurationCase cases[] = {
      {0, 5400, true},
      {60, 0, true},
      {0, longest * 60, true},
      {0, longest * 60 + 59, true},
      {0, (longest + 1) * 60, false},
      {longest * 60, 0, true},
      {longest * 60 + 59, 0, true},
      {(longest + 1) * 60, 0, false},
      {(longest + 2) * 60, 0, false},
      {PSTW_TIME_MIN, PSTW_TIME_MAX, false},
      {PSTW_TIME_MAX, PSTW_TIME_MIN, false},
  };
  TempFolder folder;
  const std::string path = folder.file("durations.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  for (const DurationCase& c : cases) {
    pstw_event event = pstw_create_event();
    pstw_event_set_start_time(event, c.start);
    pstw_event_set_end_time(event, c.end);
    const uint64_t id = pstw_writer_add_event(writer, "Long", event);
    EXPECT_EQ(id != 0, c.accepted) << c.start << " to " << c.end;
    if (id == 0) {
      EXPECT_TRUE(failedWith("event duration of ")) << c.start << " to " << c.end;
      EXPECT_TRUE(failedWith(" minutes is longer than 2147483647 minutes either way"))
          << c.start << " to " << c.end;
    }
    pstw_destroy_event(event);
  }
  EXPECT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  const pst_checker::Report report = pst_checker::checkFile(path);
  EXPECT_TRUE(report.ok()) << report.text();
}

// Exits 0 when the path is refused to a writer in this (child) process, for
// the other writer's claim.
[[noreturn]] void createMustBeRefused(const std::string& path) {
  pstw_writer writer = pstw_create_writer(path.c_str());
  const bool refused = writer == nullptr && failedWith("in use by another writer");
  pstw_destroy_writer(writer);
  std::exit(refused ? 0 : 1);
}

TEST(LockFaults, ASecondWriterOnOneFileIsRefusedUntilTheFirstCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const std::string path = folder.file("shared.pst");
  pstw_writer first = pstw_create_writer(path.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(addMessage(first, "Inbox", "first writer's mail", 20000), 0u);

  // In this process and in another one.
  pstw_writer second = pstw_create_writer(path.c_str());
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(failedWith("file locking on '" + path + "': in use by another writer"));
  pstw_destroy_writer(second);
  EXPECT_EXIT(createMustBeRefused(path), ::testing::ExitedWithCode(0), "");

  // The refused writers left the file alone: the first finishes it whole.
  ASSERT_NE(addMessage(first, "Inbox", "more of it"), 0u);
  EXPECT_EQ(pstw_close(first), 1);
  const pst_checker::Report report = pst_checker::checkFile(path);
  EXPECT_TRUE(report.ok()) << report.text();
  const size_t nodes = report.nodes.size();

  // Closed, the file is free for the next writer, before the handle is
  // destroyed.
  pstw_writer next = pstw_create_writer(path.c_str());
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(pstw_close(next), 1);
  pstw_destroy_writer(next);
  pstw_destroy_writer(first);
  EXPECT_LT(pst_checker::checkFile(path).nodes.size(), nodes) << "the next writer's empty file";

  // A writer destroyed without a close gives its file up as well.
  pstw_writer dropped = pstw_create_writer(path.c_str());
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(pstw_create_writer(path.c_str()), nullptr);
  EXPECT_TRUE(failedWith("in use by another writer"));
  pstw_destroy_writer(dropped);
  pstw_writer again = pstw_create_writer(path.c_str());
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(pstw_close(again), 1);
  pstw_destroy_writer(again);
}

// A file that no longer stands where it was written is not a finished file.
TEST(LockFaults, ADeviceIsNotClaimed) {
#if defined(_WIN32)
  GTEST_SKIP() << "no /dev/null";
#else
  // Many writers may write to a device at once (tests run side by side on
  // /dev/full): only regular files are claimed.
  pstw_writer first = pstw_create_writer("/dev/null");
  pstw_writer second = pstw_create_writer("/dev/null");
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  pstw_destroy_writer(second);
  pstw_destroy_writer(first);
#endif
}

TEST(CloseFaults, AFileRemovedBeforeItsCloseIsNotReportedFinished) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps a file that a writer holds from being removed";
#endif
  TempFolder folder;
  struct Case {
    const char* what;
    std::filesystem::path removed;  // relative to the test's folder
  };
  const Case cases[] = {{"folder deleted", "sub"}, {"file deleted", "sub/out.pst"}};
  for (const Case& c : cases) {
    const std::filesystem::path path = folder.path() / "sub" / "out.pst";
    pstw_writer writer = pstw_create_writer(path.string().c_str());
    ASSERT_NE(writer, nullptr) << c.what;
    ASSERT_NE(addMessage(writer, "Inbox", "lost with its folder", 5000), 0u) << c.what;
    std::error_code error;
    std::filesystem::remove_all(folder.path() / c.removed, error);
    ASSERT_FALSE(error) << c.what << ": " << error.message();
    EXPECT_EQ(pstw_close(writer), 0) << c.what;
    EXPECT_TRUE(failedWith("closing on '" + path.string() + "': file removed")) << c.what;
    EXPECT_EQ(pstw_close(writer), 0) << c.what << ": a retry cannot bring it back";
    EXPECT_TRUE(failedWith("closing on '" + path.string() + "': file not open")) << c.what;
    EXPECT_EQ(addMessage(writer, "Inbox", "after"), 0u) << c.what;
    EXPECT_TRUE(failedWith("file not open")) << c.what;
    pstw_destroy_writer(writer);
    std::filesystem::remove_all(folder.path() / "sub");
  }
  // A file left where it was is finished as before.
  const std::string kept = folder.file("kept.pst");
  pstw_writer writer = pstw_create_writer(kept.c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
}

}  // namespace
