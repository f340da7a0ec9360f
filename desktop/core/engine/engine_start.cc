// Starting the engine and its handshake.
#include "core/engine/diagnostics.h"
#include "core/engine/engine_steps.h"
#include "core/engine/line_text.h"
#include "core/engine/protocol_lines.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm::engine {
namespace {

void print_error_output(std::vector<std::uint8_t> bytes) {
  print_diagnostic("Sidecar Stderr: ", decode_utf8_lossy(bytes));
}

}  // namespace

runtime::Task<void> send_handshake(platform::ChildHandle& child) {
  // A failed write is dropped: the engine is kept all the same.
  (void)co_await child.write(std::string(handshake_line()));
}

runtime::Task<Status> start_sidecar(const AppHandle& app, std::optional<SidecarHandles>& slot) {
  if (!app.processes) co_return Error{"no child-process plugin"};
  auto command = app.processes->sidecar("qm-pst");
  if (!command) co_return Error{command.error()};
  // Standard error is printed as it comes, whether or not a request reads:
  // an engine that writes much of it between requests never blocks on it.
  auto spawned = app.processes->spawn(command.value(), print_error_output);
  if (!spawned) co_return Error{spawned.error()};
  platform::SpawnedChild& s = spawned.value();

  co_await send_handshake(*s.child);

  SidecarHandles handles;
  handles.child = std::make_shared<EngineChild>();
  handles.child->stopper = s.child->stopper();
  handles.child->handle = std::move(s.child);
  handles.events = std::move(s.events);
  handles.buffer = std::make_shared<Locked<OutputBuffer>>();
  slot = std::move(handles);
  co_return ok_status();
}

}  // namespace qm::engine
