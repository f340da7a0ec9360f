// A large read-only range of zero pages that are reserved but never touched,
// so that a test can hand a huge payload to the writer without using memory.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace pst_writer::ndb::testing {

class ReservedPages {
 public:
  explicit ReservedPages(std::size_t size) : size_(size) {
#if defined(_WIN32)
    // Committed pages read as zeros and take memory only when touched.
    data_ = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
#else
    void* mem =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = mem == MAP_FAILED ? nullptr : mem;
#endif
  }
  ~ReservedPages() {
    if (data_ == nullptr) return;
#if defined(_WIN32)
    ::VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, size_);
#endif
  }
  ReservedPages(const ReservedPages&) = delete;
  ReservedPages& operator=(const ReservedPages&) = delete;

  // Null when the range could not be reserved.
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

}  // namespace pst_writer::ndb::testing
