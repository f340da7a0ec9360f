// The one place where the exported functions turn a failure into their
// failure result. The text of the failure behind that result stays behind,
// one per thread, for the library's own tests and tools: none of it crosses
// the exported interface, and nothing here is exported.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace pst_writer::api {

// The text of the failure behind the failure result of the last guarded call
// on this thread: the exception's text, or what was wrong with an argument.
// Empty once a guarded call has gone through. Valid until the next call into
// the library on this thread.
std::string_view lastFailure() noexcept;

// Keeps text as this thread's failure, cut at a character boundary to the
// 4 KiB that a thread keeps (no memory is allocated for it).
void keepFailure(std::string_view text) noexcept;

// Keeps text as the failure and returns the failure result.
template <typename Result>
Result refuse(Result failure, std::string_view text) noexcept {
  keepFailure(text);
  return failure;
}

// Runs body and returns what it returns; an exception of any kind, running
// out of memory included, is kept as the failure and gives failure instead.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
  keepFailure({});
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    keepFailure(error.what());
  } catch (...) {
    keepFailure("unknown failure");
  }
  return failure;
}

// The same for the functions without a result: a failure ends the call
// quietly.
template <typename Body>
void guarded(Body&& body) noexcept {
  guarded(false, [&] {
    std::forward<Body>(body)();
    return true;
  });
}

}  // namespace pst_writer::api
