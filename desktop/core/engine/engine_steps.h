// The bridge's inner operations (see bridge.h for the commands).
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/engine/app_state.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace qm::engine {

// The rejection of a request whose engine has ended.
inline constexpr char kTerminatedText[] = "Sidecar terminated unexpectedly";

// The caller holds the lock of the application state's slot, and the slot is
// empty. Fills it, or gives the child-process plugin's error text.
runtime::Task<Status> start_sidecar(const AppHandle& app, std::optional<SidecarHandles>& slot);

// Writes the handshake line in one write; the outcome is not looked at.
runtime::Task<void> send_handshake(platform::ChildHandle& child);

// How reading the engine's output for one request ended.
struct PumpOutcome {
  enum class End { reply, parse_failure, terminated, closed, overlong };
  End end = End::closed;
  nlohmann::json value;  // reply
  std::string text;      // parse_failure, overlong
};

// The rejection text for an output line longer than `limit` bytes.
std::string overlong_line_text(std::size_t limit);

// Reads output until a reply line; forwards every other line. Ends with
// `terminated` at once once the engine is known to be gone, and with
// `overlong` (the buffer emptied) when a line grows past the limit. The
// caller holds its turn at the application state's output.
runtime::Task<PumpOutcome> pump_engine_output(const SidecarHandles& handles, const AppHandle& app);

// Empties the slot when it still holds the same engine as `handles`. The
// caller holds none of the bridge's locks.
runtime::Task<void> discard_sidecar(const AppHandle& app, const SidecarHandles& handles);

}  // namespace qm::engine
