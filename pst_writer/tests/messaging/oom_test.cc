// Running out of memory anywhere, through the exported interface: this
// binary's operator new fails after a chosen number of allocations. Every
// call then gives its failure result, nothing crashes or leaks, a failed
// close can be repeated once memory is back and finishes the file without
// writing anything twice, a file is only reported finished when it is, and
// the reason kept for every failure result is the allocation failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api/failure_guard.h"
#include "folderwell/pstw.h"
#include "pst_checker.h"
#include "test_support.h"

namespace {
std::atomic<long> allocationsLeft{-1};  // below 0: never fail
std::atomic<long> allocationCount{0};

bool allocationFails() {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  long left = allocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (allocationFails()) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocationFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (allocationFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using messaging_test::TempFolder;

// What one run did, gathered while allocations may fail.
struct Outcome {
  bool created = false;
  int added = 0;
  int firstClose = 0;
  int retryClose = 0;
  int failures = 0;     // failure results
  int unexplained = 0;  // of them, those whose kept reason is not the allocation failure
};

// Counts a failure result and whether its reason names the allocation
// failure (which may stand inside the text of a wrapping failure).
void countFailure(Outcome& out) {
  ++out.failures;
  if (pst_writer::api::lastFailure().find("bad_alloc") == std::string_view::npos) ++out.unexplained;
}

struct Inputs {
  std::string path;
  std::vector<std::string> subjects;
  std::vector<uint8_t> attachment = std::vector<uint8_t>(12000, 0x42);
};

// Creates, fills and closes a writer with allocations failing after
// failAfter of them (never when negative). Allocates nothing of its own.
Outcome run(const Inputs& in, long failAfter) {
  Outcome out;
  allocationsLeft.store(failAfter);
  pstw_writer writer = pstw_create_writer(in.path.c_str());
  if (writer == nullptr) countFailure(out);
  if (writer != nullptr) {
    out.created = true;
    pstw_create_folder(writer, "Projects");
    for (size_t i = 0; i < in.subjects.size(); ++i) {
      pstw_message m = pstw_create_message();
      if (m == nullptr) countFailure(out);
      pstw_message_set_subject(m, in.subjects[i].c_str());
      pstw_message_set_body_plain(m, "body");
      pstw_message_add_recipient(m, "Bob", "bob@example.com", 1);
      if (i % 2 == 0)
        pstw_message_add_attachment(m, "a.bin", in.attachment.data(), in.attachment.size());
      if (m != nullptr) {
        if (pstw_writer_add_message(writer, i % 3 == 0 ? "Inbox" : "Projects", m) != 0) {
          ++out.added;
        } else {
          countFailure(out);
        }
      }
      pstw_destroy_message(m);
    }
    pstw_event e = pstw_create_event();
    if (e == nullptr) countFailure(out);
    pstw_event_set_subject(e, "event");
    pstw_event_add_attendee(e, "Req", "req@example.com", 1);
    pstw_event_set_recurrence_daily(e, 1);
    if (e != nullptr) {
      if (pstw_writer_add_event(writer, "Work/Calendar", e) != 0) {
        ++out.added;
      } else {
        countFailure(out);
      }
    }
    pstw_destroy_event(e);
    out.firstClose = pstw_close(writer);
    if (out.firstClose == 0) countFailure(out);
    allocationsLeft.store(-1);
    out.retryClose = out.firstClose == 1 ? 1 : pstw_close(writer);
    pstw_destroy_writer(writer);
  }
  allocationsLeft.store(-1);
  return out;
}

std::set<uint32_t> nodeIds(const pst_checker::Report& report) {
  std::set<uint32_t> out;
  for (const auto& node : report.nodes) out.insert(node.nid);
  return out;
}

TEST(OutOfMemory, EveryFailureIsAResultAndAFailedCloseResumes) {
  TempFolder folder;
  Inputs in;
  in.path = folder.file("oom.pst");
  for (int i = 0; i < 6; ++i) in.subjects.push_back("message " + std::to_string(i));

  const long before = allocationCount.load();
  const Outcome clean = run(in, -1);
  const long total = allocationCount.load() - before;
  ASSERT_TRUE(clean.created);
  ASSERT_EQ(clean.added, 7);
  ASSERT_EQ(clean.firstClose, 1);
  const pst_checker::Report cleanReport = pst_checker::checkFile(in.path);
  ASSERT_TRUE(cleanReport.ok()) << cleanReport.text();
  const std::set<uint32_t> cleanNodes = nodeIds(cleanReport);

  const long stride = std::max<long>(1, total / 600);
  int failedCloses = 0;
  int failures = 0;
  for (long n = 0; n < total; n += (n < 300 ? 1 : stride)) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(n));
    const Outcome o = run(in, n);
    failures += o.failures;
    EXPECT_EQ(o.unexplained, 0) << "a failure result kept another reason than the allocation";
    if (!o.created) continue;
    if (o.firstClose == 0) ++failedCloses;
    ASSERT_EQ(o.retryClose, 1) << "a close that failed for want of memory resumes";
    const pst_checker::Report report = pst_checker::checkFile(in.path);
    ASSERT_TRUE(report.ok()) << report.text();
    size_t messages = 0;
    for (const auto& node : report.nodes) messages += (node.nid & 0x1F) == 0x04 ? 1 : 0;
    EXPECT_EQ(messages, static_cast<size_t>(o.added));
    if (o.added == clean.added) {
      EXPECT_EQ(nodeIds(report), cleanNodes) << "a resumed close wrote nodes twice";
    }
  }
  EXPECT_GT(failedCloses, 0) << "no run failed inside the close";
  EXPECT_GT(failures, 0);
}

}  // namespace
