// The text that the library keeps, for this thread, of the failure behind
// its last failure result: tests assert the reason as well as the result.
// Only for tests linked to the static library (the text is not exported).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/failure_guard.h"

namespace messaging_test {

// Success when the kept failure text holds part.
inline ::testing::AssertionResult failedWith(const std::string& part) {
  const std::string text(pst_writer::api::lastFailure());
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the failure text \"" << text << "\" lacks \"" << part << "\"";
}

}  // namespace messaging_test
