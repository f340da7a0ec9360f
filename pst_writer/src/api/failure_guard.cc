#include "api/failure_guard.h"

#include <cstddef>

#include "errors.h"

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
  const std::string_view kept = utf8Prefix(text, sizeof failure.bytes);
  kept.copy(failure.bytes, kept.size());
  failure.size = kept.size();
}

}  // namespace pst_writer::api
