// Answers a command call exactly once.
#pragma once

#include "base/result.h"
#include "core/commands/invocation.h"

#include <functional>
#include <string>
#include <utility>

namespace qm::commands {

// Holds the call's answer function and calls it once. A call that was never
// answered (its task was dropped before it ended) is answered with a failure
// when this is destroyed.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(Answer)> fn) : fn_(std::move(fn)) {}
  AnswerOnce(AnswerOnce&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  AnswerOnce& operator=(AnswerOnce&&) = delete;
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce();

  // Sends `answer`; later calls do nothing.
  void operator()(Answer answer) noexcept;

 private:
  std::function<void(Answer)> fn_;
};

// The answer for a body's result.
Answer answer_of(const Status& status);
Answer answer_of(Result<std::string> result);
Answer answer_of(Result<nlohmann::json> result);

}  // namespace qm::commands
