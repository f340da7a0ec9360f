// Long sign-in work that runs on a thread of its own: an exception never
// leaves that thread, it becomes the work's error.
#pragma once

#include "base/result.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace qm::signin {

// `work` (giving a Result<T>) with every exception turned into an error that
// reads `failed`, followed by ": " and the exception's text when it has one.
template <class T, class Work>
auto guarded(Work work, std::string failed) {
  return
      [work = std::move(work), failed = std::move(failed)]() mutable -> std::optional<Result<T>> {
        try {
          return Result<T>(work());
        } catch (const std::exception& e) {
          return Result<T>(Error{failed + ": " + e.what()});
        } catch (...) {
          return Result<T>(Error{failed});
        }
      };
}

}  // namespace qm::signin
