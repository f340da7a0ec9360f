// One command call of a page, as the window shell hands it to the dispatcher.
#pragma once

#include "core/app.h"
#include "core/commands/payload.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace qm::commands {

// The call's outcome: the result value, or the error text sent as a JSON string.
struct Answer {
  bool ok = true;
  nlohmann::json value;
  // Set on the answers of a command whose calls the page ties events to
  // (an engine request: the engine's lines go to the oldest request without
  // an answer): such an answer reaches the page behind every event sent
  // before it. Any other answer may overtake events that wait for the page.
  bool in_turn = false;
  static Answer success(nlohmann::json v) { return {true, std::move(v)}; }
  static Answer failure(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

struct Invocation {
  std::string name;
  // The named arguments as JSON, or a raw bytes payload.
  Payload payload;
  AppHandle app;
  // Completes the page's call; called exactly once, from any thread.
  std::function<void(Answer)> answer;
};

}  // namespace qm::commands
