#include "api/failure_guard.h"

#include <cstddef>

namespace pst_writer::api {

namespace {

// A fixed buffer, so that keeping the text of an allocation failure needs no
// allocation of its own.
struct FailureText {
  char bytes[4096];
  std::size_t size;
};

thread_local FailureText failure{};

}  // namespace

std::string_view lastFailure() noexcept { return {failure.bytes, failure.size}; }

void keepFailure(std::string_view text) noexcept {
  std::size_t size = text.size();
  if (size > sizeof failure.bytes) {
    size = sizeof failure.bytes;
    // Back to the first byte of a UTF-8 sequence: no character is cut.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  text.copy(failure.bytes, size);
  failure.size = size;
}

}  // namespace pst_writer::api
